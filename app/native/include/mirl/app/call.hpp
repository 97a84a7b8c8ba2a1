#pragma once

// What a command body receives and answers: the types every command module shares with the
// command table, which includes the commands (never the other way round).

#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "mirl/app/arguments.hpp"
#include "mirl/app/err.hpp"
#include "mirl/app/runtime.hpp"
#include "mirl/app/services.hpp"
#include "mirl/shell/app.hpp"

namespace mirl::app {

// What a command answers: its result as compact JSON text, or its one error text.
using Outcome = std::expected<std::string, std::string>;

// The answer of a command without a result.
inline Outcome null_result() { return std::string("null"); }

// What a command body receives. A body reads all its arguments first (each reader answers
// the shell's argument error, which the body returns as it is) and only then acts.
struct CommandCall {
  Arguments args;
  shell::App& app;
  Runtime& runtime;
  // The services installed when the request arrived, held for the whole call.
  std::shared_ptr<const Services> services;
  // Set by an asynchronous body whose request must stay unanswered (the application is
  // restarting): the dispatcher then drops its outcome.
  bool leave_unanswered = false;
};

// Runs inside the dispatcher on the main thread.
using SyncBody = Outcome (*)(CommandCall& call);
// Runs as a coroutine on the worker pool; long blocking work goes to
// call.runtime.run_blocking.
using AsyncBody = asio::awaitable<Outcome> (*)(CommandCall& call);

}  // namespace mirl::app
