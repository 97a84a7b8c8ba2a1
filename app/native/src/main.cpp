// The application's entry point. The demo and test builds have their own (local_main.cpp),
// chosen by CMake.
#include "mirl/app/elevate.hpp"
#include "mirl/app/startup.hpp"

int main() {
  // The privileged helper performs its one operation and never starts the application.
  if (const auto status = mirl::app::elevated_main()) return *status;
  mirl::app::run();
}
