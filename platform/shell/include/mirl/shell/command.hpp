#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace mirl::shell {

// The one answer of a command request: a JSON result, or an error text.
struct CommandAnswer {
  bool ok = false;
  // JSON text of the result when ok; the error text otherwise.
  std::string body;
  bool operator==(const CommandAnswer&) const = default;
};

// A command the page invoked: {id, command, args}. Answered exactly once, from any thread;
// later answers are dropped. Move-only, so an asynchronous command can take it into a task.
// A request dropped unanswered is never answered.
class CommandRequest {
 public:
  using Responder = std::function<void(CommandAnswer)>;

  CommandRequest(std::string id, std::string command, std::string args_json, Responder responder);
  CommandRequest(CommandRequest&&) noexcept = default;
  CommandRequest& operator=(CommandRequest&&) noexcept = default;
  CommandRequest(const CommandRequest&) = delete;
  CommandRequest& operator=(const CommandRequest&) = delete;
  ~CommandRequest() = default;

  const std::string& id() const noexcept { return id_; }
  const std::string& command() const noexcept { return command_; }
  // The argument object as JSON text ("{}" when the page gave none).
  const std::string& args() const noexcept { return args_; }

  // Answers with a JSON result. A text that is not valid JSON is answered as an error instead.
  // Returns false when the request was already answered (or moved from).
  bool ok(std::string result_json);
  // Answers with an error text.
  bool error(std::string text);
  bool answered() const noexcept;

 private:
  struct State {
    Responder responder;
    std::atomic<bool> answered{false};
  };
  bool answer(CommandAnswer answer);

  std::string id_;
  std::string command_;
  std::string args_;
  std::shared_ptr<State> state_;
};

class App;

// Handles a command request. Returns true when the command is one of its own (it then answers
// now or later); false when it is not, and the shell answers command_not_found_text. Called
// on the main thread.
using CommandHandler = std::function<bool(CommandRequest& request, App& app)>;

}  // namespace mirl::shell
