#pragma once

#include <memory>

#include "mirl/updater/transport.hpp"

namespace mirl::updater {

// The transport of the application: the project's HTTP client with its default settings
// (certificates verified against the system's trust store, redirects followed).
std::shared_ptr<Transport> http_transport();

}  // namespace mirl::updater
