/*
 * Holds one command's id, name and arguments and passes its first answer to the responder. Both ok
 * and error go through answer, which turns later answers down.
 */
#include "mirl/shell/command.hpp"

#include "text.hpp"

namespace mirl::shell {

CommandRequest::CommandRequest(std::string id, std::string command, std::string args_json,
                               Responder responder)
    : id_(std::move(id)),
      command_(std::move(command)),
      args_(args_json.empty() ? std::string("{}") : std::move(args_json)),
      state_(std::make_shared<State>()) {
  state_->responder = std::move(responder);
}

bool CommandRequest::answer(CommandAnswer answer) {
  // The exchange is atomic, so when two threads answer at once, one gets false. A missing state
  // counts as answered.
  if (!state_ || state_->answered.exchange(true)) return false;
  if (state_->responder) state_->responder(std::move(answer));
  return true;
}

bool CommandRequest::ok(std::string result_json) {
  if (!detail::valid_json(result_json)) {
    return answer({false, "the command's result is not valid JSON"});
  }
  return answer({true, std::move(result_json)});
}

bool CommandRequest::error(std::string text) { return answer({false, std::move(text)}); }

bool CommandRequest::answered() const noexcept { return !state_ || state_->answered.load(); }

}  // namespace mirl::shell
