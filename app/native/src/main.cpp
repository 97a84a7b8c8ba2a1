#include "mirl/app/startup.hpp"
#ifdef MIRL_HAS_ELEVATE
#include "mirl/app/elevate.hpp"
#endif

int main() {
#ifdef MIRL_HAS_ELEVATE
  if (const auto status = mirl::app::elevated_main()) return *status;
#endif
  mirl::app::run();
}
