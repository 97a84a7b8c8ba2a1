// Fuzz entry point: the bytes as a ZIP package, unpacked into a staging folder two levels
// below the fuzz folder (work/outer/staging). Whether the extraction succeeds or not,
// nothing may exist outside the staging folder afterwards (see zip_check.hpp).

#include <cstdint>

#include "fuzz_input.hpp"
#include "zip_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirl::fuzz::extract_and_check(mirl::fuzz::bytes(data, size));
  return 0;
}
