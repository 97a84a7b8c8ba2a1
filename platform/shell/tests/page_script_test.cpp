// The page-world script at work: it runs in Node with a bare document (an event target),
// and native messages reach it through the same delivery script the windows run.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "mirl/shell/app.hpp"
#include "bridge.hpp"
#include "text.hpp"

#ifndef MIRL_NODE_EXECUTABLE
// The empty default lets this file compile where no Node was configured; the test then skips
// itself.
#define MIRL_NODE_EXECUTABLE ""
#endif

namespace mirl::shell {
namespace {

namespace fs = std::filesystem;

// Runs a script in Node; answers its standard output and error, and its exit status.
struct NodeRun {
  std::string output;
  int status = -1;
};

// Writes the script to a temporary file named after the process id and the running test, so test
// processes running side by side don't overwrite each other's file. If the pipe can't be opened,
// status keeps its -1, which the caller's check for 0 turns into a failure.
NodeRun run_node(const std::string& script) {
  const fs::path file = fs::temp_directory_path() /
                        ("mirl-page-script-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".js");
  {
    // The block closes the stream before Node starts; otherwise part of the script could still sit
    // in the buffer.
    std::ofstream out(file, std::ios::binary);
    out << script;
  }
  const std::string command = "'" + std::string(MIRL_NODE_EXECUTABLE) + "' '" + file.string() + "' 2>&1";
  NodeRun run;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
    // This is the raw wait status, not an exit code: 0 means a normal exit with code 0, while an
    // exit code of 1 reads as 256 on Linux.
    run.status = ::pclose(pipe);
  }
  fs::remove(file);
  return run;
}

// A JS function that hands one native event to the page, as a window does.
std::string event(std::string_view name, std::string_view payload_json) {
  return "() => { " + detail::deliver_script(detail::event_message(name, payload_json)) + " }";
}

// Wraps one address in a JSON array, since the page's listeners spread the payload as a list.
std::string links(std::string_view address) { return "[" + detail::json_string(address) + "]"; }

TEST(PageScript, DeepLinksBeforeAnyListenerWaitForTheFirstOneInOrder) {
  if (std::string(MIRL_NODE_EXECUTABLE).empty()) GTEST_SKIP() << "no Node to run the page script";
  detail::BridgeInfo info;
  info.name = "Kestrune Mirl";
  info.version = "0.2.46";
  info.identifier = "com.kestrune.mirl";
  // Node has no window or document, so the global object plays both window and top, as if the page
  // were the topmost frame.
  std::string script = R"JS('use strict';
globalThis.window = globalThis;
globalThis.top = globalThis;
globalThis.document = new EventTarget();
)JS" + detail::page_script(info);
  // Each sender is a function literal, so its delivery runs when the scenario calls it, not when
  // the script loads.
  script += "\nconst send = {\n";
  for (const char* name : {"one", "two", "three", "four", "five"}) {
    script += "  " + std::string(name) + ": " + event(kDeepLinkEvent, links(std::string("kestrunemirl://auth?code=") + name)) + ",\n";
  }
  script += "  tray: " + event("tray", R"("updates")") + ",\n};\n";
  script += "const deepLinkEvent = " + detail::json_string(kDeepLinkEvent) + ";\n";
  script += R"JS(
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
(async () => {
  const mirl = window.__MIRL__;
  const got = [];
  // Two links and a tray event, each in its own task, before anything listens.
  send.one();
  await tick();
  send.tray();
  send.two();
  await tick();
  // The page subscribes; a link that arrives right then comes after the waiting ones.
  const subscribing = mirl.deepLinks.onOpen((urls) => got.push(['first', ...urls]));
  send.three();
  const stop = await subscribing;
  await tick();
  // Nothing listens again for a while: the next link waits for the next listener.
  stop();
  send.four();
  await tick();
  await mirl.listen(deepLinkEvent, (e) => got.push(['second', ...e.payload]));
  await tick();
  send.five();
  // Other events are not kept for a later listener.
  let trays = 0;
  await mirl.listen('tray', () => trays++);
  await tick();
  console.log(JSON.stringify({ got, trays }));
})().catch((err) => console.log(JSON.stringify({ error: String(err) })));
)JS";
  const NodeRun run = run_node(script);
  ASSERT_EQ(run.status, 0) << run.output;
  const auto answer = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << run.output;
  // Link three is sent while onOpen is still pending, yet must follow one and two; four falls
  // between stop and the next listen, so the second listener gets it. The tray event came before
  // its listener, so the count stays 0.
  const auto expected = nlohmann::json::parse(R"({
    "got": [
      ["first", "kestrunemirl://auth?code=one"],
      ["first", "kestrunemirl://auth?code=two"],
      ["first", "kestrunemirl://auth?code=three"],
      ["second", "kestrunemirl://auth?code=four"],
      ["second", "kestrunemirl://auth?code=five"]
    ],
    "trays": 0
  })");
  EXPECT_EQ(answer, expected) << run.output;
}

}  // namespace
}  // namespace mirl::shell
