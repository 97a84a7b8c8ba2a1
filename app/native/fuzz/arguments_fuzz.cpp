// Fuzz entry point: the bytes as the JSON text of a command's arguments, as the page sends
// them, read by every reader the commands use. Nothing throws; every refusal has a text; a
// document that reads is written back as compact JSON that reads the same.

#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "mirl/app/arguments.hpp"
#include "mirl/app/records.hpp"

namespace {

using mirl::fuzz::check;
namespace app = mirl::app;

// A refusal names what is wrong. (Its text may quote bytes of the input that are not UTF-8;
// the shell's JSON writer replaces them on the way to the page.)
template <class T>
void check_read(const app::Read<T>& read) {
  if (!read) check(!read.error().empty(), "a refusal without a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = mirl::fuzz::bytes(data, size);
  const app::Arguments args("fuzz_command", text);
  check_read(args.text("name"));
  check_read(args.optional_text("version"));
  check_read(args.boolean("enabled"));
  check_read(args.unsigned64("size_bytes"));
  check_read(args.record("args", app::read_install_args));
  check_read(args.list("products", app::read_product_ref));
  check_read(args.list("items", app::read_external_ref));

  const auto document = app::JsonDocument::parse(text);
  check_read(document);
  if (document) {
    const std::string written = app::compact(document->root);
    const auto again = app::JsonDocument::parse(written);
    check(again.has_value(), "the compact form does not read: " + written);
    check(again->root == document->root, "the compact form reads differently");
    check(app::compact(again->root) == written, "the compact form is not stable");
  }
  return 0;
}
