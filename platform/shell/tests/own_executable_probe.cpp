// Prints what the shell resolves as the application's own executable and the command line a
// restart would use, one per line; exits 1 when it cannot resolve it.
#include <iostream>

#include "mirl/shell/executable.hpp"

int main() {
  const auto own = mirl::shell::own_executable();
  if (!own) {
    std::cerr << own.error().text() << "\n";
    return 1;
  }
  std::cout << own->string() << "\n";
  for (const auto& argument : mirl::shell::restart_arguments(*own)) std::cout << argument << "\n";
  return 0;
}
