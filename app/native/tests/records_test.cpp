/*
 * Pins the exact JSON text that records and events send to the page, and the text shown for
 * failures. Records are built in memory and written out, so member order, nulls and escapes are
 * compared byte for byte. The events go through a test shell that records what was emitted, and
 * the failure cases pass different error types to one conversion.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirl/app/err.hpp"
#include "mirl/app/events.hpp"
#include "mirl/app/records.hpp"
#include "mirl/shell/testing/test_shell.hpp"

namespace mirl::app {
namespace {

using shell::testing::EmittedEvent;
using shell::testing::TestShell;

// Two bytes that can never occur in UTF-8, followed by a plain x. The x also ends the hexadecimal
// escape, as it is not a hexadecimal digit.
const std::string kBadUtf8 = "/Users/a/\xFF\xFEx";

// Absent optional values are written as null, not dropped, so the page always finds the same
// members.
TEST(Records, WrittenCompactInTheirMemberOrder) {
  const InstalledProduct product{
      "1.1.0",
      {{core::Format::Vst3, core::Scope::User, "/u/VST3/Foo.vst3", "1.2.0"},
       {core::Format::Au, core::Scope::System, "/s/Components/Foo.component", std::nullopt}},
      true};
  const std::string product_json =
      R"({"version":"1.1.0","bundles":[{"format":"vst3","scope":"user","path":"/u/VST3/Foo.vst3","version":"1.2.0"},)"
      R"({"format":"au","scope":"system","path":"/s/Components/Foo.component","version":null}],"has_legacy_system_copy":true})";
  // The product is written by two routes, through LocalState and directly, and both must give the
  // same text.
  EXPECT_EQ(compact(to_json(LocalState::of(product))), product_json);
  EXPECT_EQ(installed_product_json(product), product_json);
  EXPECT_EQ(compact(to_json(LocalState{})), R"({"version":null,"bundles":[],"has_legacy_system_copy":false})");

  EXPECT_EQ(compact(to_json(ExternalState{true, "1.0.8", std::nullopt})),
            R"({"installed":true,"version":"1.0.8","latest":null})");
  EXPECT_EQ(compact(to_json(InstallLocation{"macos", "/h/VST3", std::nullopt, true})),
            R"({"platform":"macos","vst3":"/h/VST3","au":null,"custom":true})");
  EXPECT_EQ(compact(to_json(InstallLocation{"macos", "/h/VST3", "/h/Components", false})),
            R"({"platform":"macos","vst3":"/h/VST3","au":"/h/Components","custom":false})");
  // The value is 2^64 - 1. It would come out changed if the number passed through a signed or
  // floating-point type on the way.
  EXPECT_EQ(compact(to_json(Progress{"p1", Phase::Install, 18446744073709551615ULL, 7})),
            R"({"product_id":"p1","phase":"install","received":18446744073709551615,"total":7})");
  EXPECT_EQ(compact(to_json(UpdateProgress{5, std::nullopt})), R"({"received":5,"total":null})");
  EXPECT_EQ(compact(to_json(UpdateProgress{5, 9})), R"({"received":5,"total":9})");
}

// One replacement character stands for each bad byte, so the two bytes become two U+FFFD and the x
// after them survives. Writing such a path must not fail.
TEST(Records, PathsThatAreNotUtf8) {
  // Folders and scan states carry U+FFFD in place of the bad bytes...
  EXPECT_EQ(compact(to_json(InstallLocation{"macos", kBadUtf8, std::nullopt, false})),
            "{\"platform\":\"macos\",\"vst3\":\"/Users/a/\xEF\xBF\xBD\xEF\xBF\xBDx\",\"au\":null,\"custom\":false}");
  const InstalledProduct product{std::nullopt, {{core::Format::Vst3, core::Scope::Custom, kBadUtf8, std::nullopt}}, false};
  EXPECT_NE(compact(to_json(LocalState::of(product))).find("\xEF\xBF\xBD"), std::string::npos);
  // ...and so does the product answer of an install or removal: the scan's own form.
  EXPECT_EQ(installed_product_json(product), compact(to_json(LocalState::of(product))));
  EXPECT_EQ(installed_product_json(product),
            "{\"version\":null,\"bundles\":[{\"format\":\"vst3\",\"scope\":\"custom\",\"path\":"
            "\"/Users/a/\xEF\xBF\xBD\xEF\xBF\xBDx\",\"version\":null}],\"has_legacy_system_copy\":false}");
}

// The quotes in the path are escaped while the ö stays as its two UTF-8 bytes. The bundles keep
// the order given: user, system, custom, not grouped by format or scope.
TEST(Records, InstalledProductInFieldOrderWithItsTextsEscaped) {
  InstalledProduct product;
  EXPECT_EQ(installed_product_json(product), R"({"version":null,"bundles":[],"has_legacy_system_copy":false})");
  product.version = "1.1.0";
  product.has_legacy_system_copy = true;
  product.bundles = {
      {core::Format::Vst3, core::Scope::User, "/h/Library/Audio/Plug-Ins/VST3/F\xC3\xB6 \"o\".vst3", "1.2.0"},
      {core::Format::Au, core::Scope::System, "/Library/Audio/Plug-Ins/Components/Foo.component", std::nullopt},
      {core::Format::Vst3, core::Scope::Custom, "/c/Foo.vst3", "1.1.0"}};
  EXPECT_EQ(installed_product_json(product),
            R"({"version":"1.1.0","bundles":[)"
            "{\"format\":\"vst3\",\"scope\":\"user\",\"path\":\"/h/Library/Audio/Plug-Ins/VST3/F\xC3\xB6 \\\"o\\\".vst3\",\"version\":\"1.2.0\"},"
            R"({"format":"au","scope":"system","path":"/Library/Audio/Plug-Ins/Components/Foo.component","version":null},)"
            R"({"format":"vst3","scope":"custom","path":"/c/Foo.vst3","version":"1.1.0"}],)"
            R"("has_legacy_system_copy":true})");
}

// Payloads are JSON texts, so a plain string arrives with its own quotes and an event without data
// carries null. The empty first member goes with events sent to no particular window.
TEST(Events, EachIsEmittedWithItsPayloadAndFailuresAreIgnored) {
  TestShell shell;
  // A remote text with quotes and markup reaches the page only as a JSON string.
  const std::string remote = "https://pay.example/return?x=\"</script><b>";
  emit_install_progress(shell, {"p1", Phase::Download, 10, 20});
  emit_update_progress(shell, {3, std::nullopt});
  emit_tray(shell, "updates");
  emit_checkout_returned(shell, remote);
  emit_checkout_closed(shell);
  EXPECT_EQ(shell.emitted(),
            (std::vector<EmittedEvent>{
                {"", "install-progress", R"({"product_id":"p1","phase":"download","received":10,"total":20})"},
                {"", "mirl-update-progress", R"({"received":3,"total":null})"},
                {"", "tray", R"("updates")"},
                {"", "checkout-returned", R"("https://pay.example/return?x=\"</script><b>")"},
                {"", "checkout-closed", "null"},
            }));
  // Native listeners see the same payloads.
  std::vector<std::string> heard;
  shell.listen("tray", [&](const shell::Event& e) { heard.push_back(e.payload); });
  // From here the emission to the page fails. The call must still return normally, and the native
  // listener must still hear the event.
  shell.fail_emit("page gone");
  emit_tray(shell, "settings");
  EXPECT_EQ(heard, std::vector<std::string>{R"("settings")"});
}

// Each kind of failure has its own source of text, and the conversion adds no prefix to it.
TEST(Err, DisplaysEachFailureUnchanged) {
  EXPECT_EQ(err(core::Error::checksum()), core::Error::checksum().message());
  EXPECT_EQ(err(shell::Error("the shell's text")), "the shell's text");
  EXPECT_EQ(err(std::runtime_error("reader text")), "reader text");
  const std::string no_such = core::Error::io(ENOENT).message();
  // Fixes the form of the system text once, with ENOENT as number 2. The comparisons below then
  // rely on it.
  EXPECT_NE(no_such.find("(os error 2)"), std::string::npos);
  // The system and generic categories give the same text for the same error number.
  EXPECT_EQ(err(std::error_code(ENOENT, std::system_category())), no_such);
  // A file-system failure shows the system's text alone, without its paths.
  EXPECT_EQ(err(std::filesystem::filesystem_error("copy", "/a", "/b",
                                                  std::error_code(ENOENT, std::generic_category()))),
            no_such);
  // A captured exception is unwrapped to its message. A thrown value that is no standard
  // exception, such as 42, has no text to show and gets a fixed one.
  EXPECT_EQ(err(std::make_exception_ptr(std::logic_error("x"))), "x");
  EXPECT_EQ(err(std::make_exception_ptr(42)), "unknown failure");
}

}  // namespace
}  // namespace mirl::app
