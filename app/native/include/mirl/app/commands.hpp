#pragma once

// The command table and its dispatcher: the page reaches native code only through the
// named commands of this table. The table includes the commands; they see only call.hpp.

#include <span>
#include <string_view>
#include <variant>

#include "mirl/app/call.hpp"
#include "mirl/app/runtime.hpp"
#include "mirl/shell/app.hpp"
#include "mirl/shell/command.hpp"

namespace mirl::app {

struct Command {
  // Matched byte for byte, whole name.
  std::string_view name;
  std::variant<SyncBody, AsyncBody> body;

  bool is_async() const noexcept { return std::holds_alternative<AsyncBody>(body); }
};

// The commands whose bodies are built, fixed for the life of the process. A name that is not
// here is answered by the shell's command-not-found error.
std::span<const Command> command_table();

// Handles one request with `table`: false when the name is not in it (the shell then
// answers that the command was not found); otherwise true, and the request is answered
// exactly once: now for a synchronous command, from its task for an asynchronous one (unless
// its body leaves it unanswered). A body that throws is answered with the failure's text (err).
bool dispatch(std::span<const Command> table, Runtime& runtime, shell::CommandRequest& request,
              shell::App& app);

// The shell's command handler: dispatch with command_table() and Runtime::process().
bool dispatch_command(shell::CommandRequest& request, shell::App& app);

// The answer of one outcome: its result as JSON, or its error text as a JSON string.
void answer(shell::CommandRequest& request, Outcome outcome);

}  // namespace mirl::app
