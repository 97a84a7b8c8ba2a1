/*
 * Collects the hooks and options of a shell in a Builder through chained calls. Each call stores
 * its setting and appends a step name to steps_, which thus keeps the call order.
 */
#include "mirl/shell/shell.hpp"

namespace mirl::shell {

// Calling a setter twice replaces the stored value but leaves two entries in steps_.
Builder& Builder::single_instance(SecondInstanceHook hook) {
  second_instance_ = std::move(hook);
  steps_.emplace_back("single_instance");
  return *this;
}

Builder& Builder::opener(bool page_script) {
  opener_ = true;
  opener_page_script_ = page_script;
  steps_.emplace_back("opener");
  return *this;
}

Builder& Builder::deep_links() {
  deep_links_ = true;
  steps_.emplace_back("deep_links");
  return *this;
}

Builder& Builder::commands(CommandHandler handler) {
  commands_ = std::move(handler);
  steps_.emplace_back("commands");
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  steps_.emplace_back("setup");
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  steps_.emplace_back("window_event");
  return *this;
}

Builder& Builder::on_quit_request(QuitRequestHook hook) {
  quit_request_ = std::move(hook);
  steps_.emplace_back("quit_request");
  return *this;
}

}  // namespace mirl::shell
