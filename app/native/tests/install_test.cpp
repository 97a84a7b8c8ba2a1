/*
 * Checks the installation of releases, from the progress rule for downloads up to the placed
 * bundles. A command test puts an archive or package into the folder of a loopback server,
 * delivers install_release through a TestShell, and compares the answer, the progress events, the
 * recorded tool calls and the files left on disk. Tests of the archive step call install_zip_task
 * directly, some with file operations that pause or fail at a chosen point. The installed services
 * and the refusal of archive steps while quitting are process-wide, so a test that changes them
 * needs them put back before the next one runs.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "install_fixture.hpp"
#include "mirl/app/commands.hpp"
#include "mirl/app/install.hpp"
#include "mirl/app/installer.hpp"
#include "mirl/app/records.hpp"
#include "mirl/app/tray.hpp"
#include "mirl/core/error.hpp"
#include "mirl/core/install/package.hpp"
#include "mirl/core/scan.hpp"
#include "mirl/macos/system.hpp"
#include "mirl/shell/testing/test_shell.hpp"
#include "test_server.hpp"

namespace mirl::app {
namespace {

namespace fs = std::filesystem;
using macos::test::read_file;
using macos::test::write_file;
using shell::CommandAnswer;
using shell::testing::TestShell;

// ---- The progress rule, chunk by chunk.

struct ProgressCase {
  const char* what;
  std::uint64_t total;
  std::vector<std::uint64_t> chunks;
  // The received count after each chunk that emits.
  std::vector<std::uint64_t> emitted;
};

TEST(DownloadProgress, EmitsAfterMoreThanTheStepOrAtTheTotal) {
  // An event needs a gap of more than 262,144 bytes since the last event, or a count equal to the
  // total. In the fourth case 262,145 emits, the next chunk makes 524,289 with a gap of exactly
  // 262,144 and stays silent, and one more byte gives 524,290 with a gap of 262,145. A count that
  // jumps past the total, as from 5 to 11 with a total of 10, does not count as reaching it.
  const std::vector<ProgressCase> cases = {
      {"exactly the step, total elsewhere", 1'000'000, {262'144}, {}},
      {"exactly the step, total reached", 262'144, {262'144}, {262'144}},
      {"one byte over the step", 1'000'000, {262'145}, {262'145}},
      {"step counted from the last event", 1'000'000, {262'145, 262'144, 1}, {262'145, 524'290}},
      {"small chunk reaching the total", 300'010, {262'145, 10, 37'855}, {262'145, 300'010}},
      {"small chunks add up", 1'000'000, {100'000, 100'000, 62'144, 1}, {262'145}},
      {"no total: only the step", 0, {200'000, 200'000, 10}, {400'000}},
      {"past the total: only the step", 10, {5, 6, 262'144}, {262'155}},
      {"total reached again after more", 100, {100, 262'145}, {100, 262'245}},
  };
  for (const auto& c : cases) {
    DownloadProgress progress(c.total);
    std::vector<std::uint64_t> emitted;
    for (const auto chunk : c.chunks) {
      if (progress.add(chunk)) emitted.push_back(progress.received());
    }
    EXPECT_EQ(emitted, c.emitted) << c.what;
  }
}

TEST(PlainFileName, RefusesWhatIsNotOneName) {
  // The explicit lengths keep the NUL bytes in the strings; built from a plain literal, the sixth
  // name would end after "a" and be a valid one.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3),
                                                   std::string(1, '\0')}) {
    EXPECT_FALSE(plain_file_name(name)) << name;
  }
  // Three dots are an ordinary name, unlike "." and "..", and a backslash is not taken as a
  // separator.
  for (const std::string name : {"quorrel", "...", ".hidden", "a b", "é", "a\\b"}) {
    EXPECT_TRUE(plain_file_name(name)) << name;
  }
}

TEST(DownloadRefused, NamesTheStatusAndItsStandardPhrase) {
  EXPECT_EQ(download_refused_text(404),
            "Téléchargement refusé (404 Not Found). Le lien a peut-être expiré : réessaie.");
  EXPECT_EQ(download_refused_text(599),
            "Téléchargement refusé (599 <unknown status code>). Le lien a peut-être expiré : réessaie.");
}

// ---- The command against a loopback release server.

}  // namespace
}  // namespace mirl::app

namespace mirl::shell {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// CommandAnswer; that is why the anonymous namespace is closed above and opened again below.
void PrintTo(const CommandAnswer& answer, std::ostream* out) {
  *out << (answer.ok ? "ok " : "error ") << answer.body;
}
}  // namespace mirl::shell

namespace mirl::app {
namespace {

struct ProgressEvent {
  std::string product_id;
  std::string phase;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool operator==(const ProgressEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProgressEvent& e) {
  return out << e.product_id << ":" << e.phase << ":" << e.received << "/" << e.total;
}

// Writes the file, making its folder first.
void put(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  write_file(path, data);
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(read_file(path), data) << path;
}

// Incompressible bytes, so the archive is about as large as its content.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string bundle_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

class InstallRelease : public test::InstallSandbox {
 protected:
  InstallRelease()
      : files_(dir_ / "files"),
        server_log_(dir_ / "requests.log"),
        server_(serve()),
        shell_(builder(), context()) {}

  static shell::Context context() {
    shell::Context context;
    context.info.name = "Kestrune Mirl";
    // Has to equal the identifier in downloads(), or the tests would look for packages in a folder
    // that the commands do not use.
    context.info.identifier = kIdentifier;
    return context;
  }

  std::vector<std::string> serve() {
    // Runs while server_ is being initialized, so the folder exists before the server starts on
    // it. It may use files_ and server_log_ because they are declared earlier.
    fs::create_directories(files_);
    return {"--root", files_.string(), "--log", server_log_.string()};
  }

  shell::Builder builder() {
    shell::Builder b;
    b.commands([this](shell::CommandRequest& request, shell::App& app) {
      return dispatch(command_table(), runtime_, request, app);
    });
    return b;
  }

  // Makes files/<archive> with the real zip tool from the given files, and answers its
  // SHA-256.
  std::string make_zip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
    // The source folder belongs to the archive name and is not emptied. A second call with the
    // same name overwrites equal paths and lets zip update the existing archive, so files from the
    // first call that the second does not list stay in it.
    const fs::path source = dir_ / ("src-" + archive);
    for (const auto& [path, data] : entries) {
      fs::create_directories((source / path).parent_path());
      write_file(source / path, data);
    }
    // The cd makes entry names relative to the source folder, so that the bundles lie at the top
    // of the archive, as in Quorrel.vst3/Contents.
    const std::string command =
        "cd '" + source.string() + "' && zip -qrX '" + (files_ / archive).string() + "' .";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return core::install::sha256_file(files_ / archive).value();
  }

  // A product archive: its VST3 and Audio Unit bundles, the VST3 one carrying `payload`.
  std::string make_product(const std::string& archive, const std::string& name, const std::string& version,
                           const std::string& payload) {
    return make_zip(archive, {{name + ".vst3/Contents/Info.plist", bundle_plist(version)},
                              {name + ".vst3/Contents/x86_64-linux/" + name + ".so", payload},
                              {name + ".component/Contents/Info.plist", bundle_plist(version)}});
  }

  Json args(const std::string& product_id, const std::string& name, const std::string& path,
            const std::string& sha256, std::uint64_t size) {
    // The version sent is 2.1.0 whatever the archive contains. A test can thus see that the
    // answered version comes from the installed bundle: with a 3.0.0 archive the answer says
    // 3.0.0.
    return Json{{"product_id", product_id}, {"name", name}, {"url", server_.url(path)},
                {"sha256", sha256}, {"size_bytes", size}, {"version", "2.1.0"}};
  }

  CommandAnswer install(const Json& install_args) {
    const std::string id = std::to_string(++next_id_);
    shell_.deliver_command(id, "install_release", compact(Json{{"args", install_args}}));
    auto answer = shell_.wait_answer(id, std::chrono::seconds(100));
    EXPECT_TRUE(answer) << "no answer";
    // After a timeout the test has already failed; the empty answer lets it go on without reading
    // a missing value.
    return answer.value_or(CommandAnswer{});
  }

  std::vector<ProgressEvent> events() const {
    // Events pile up in the shell across installations, so tests that run several cases call
    // clear_emitted() first to see one case alone.
    std::vector<ProgressEvent> out;
    for (const auto& e : shell_.emitted()) {
      if (e.name != "install-progress") continue;
      const Json p = Json::parse(e.payload);
      out.push_back({p["product_id"], p["phase"], p["received"], p["total"]});
    }
    return out;
  }

  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.phase);
    return out;
  }

  // Every "download" event follows the rule; answers how many there were.
  std::size_t check_download_events(const std::string& product_id, std::uint64_t total) const {
    // The gap is measured from the last event and not from multiples of the step. A count that
    // reaches the total may follow any gap, which covers the final short piece.
    std::uint64_t last = 0;
    std::size_t count = 0;
    for (const auto& e : events()) {
      if (e.phase != "download") continue;
      ++count;
      EXPECT_EQ(e.product_id, product_id);
      EXPECT_EQ(e.total, total);
      EXPECT_TRUE(e.received - last > kProgressStep || e.received == total) << e << " after " << last;
      last = e.received;
    }
    return count;
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(server_log_));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  // The error code turns a missing folder into an empty list, so an empty result does not show
  // that the folder exists. Sorting is needed because directory order is unspecified.
  std::vector<std::string> downloads_content() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(downloads(), ec)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }

  fs::path vst3() const { return home_ / "Library/Audio/Plug-Ins/VST3"; }
  fs::path components() const { return home_ / "Library/Audio/Plug-Ins/Components"; }

  static std::string error_text(const core::Error& error) { return error.message(); }

  // Members are initialized in this order whatever the constructor's list says: the paths before
  // server_, which is started with them, and runtime_ before shell_, whose command handler uses
  // it. On destruction shell_ goes before runtime_, so the handler does not outlive what it refers
  // to.
  fs::path files_;
  fs::path server_log_;
  http::test::TestServer server_;
  Runtime runtime_{2, 4};
  TestShell shell_;
  int next_id_ = 0;
};

struct ArchiveCase {
  const char* what;
  const char* query;       // how the server sends the file
  std::optional<std::string> kind;
  std::uint64_t size_bytes;  // kFileSize stands for the file's size
  bool expect_length_total;  // total is the file's size, else size_bytes
};

TEST_F(InstallRelease, InstallsAnArchiveWithProgressAndAnswersTheFreshScan) {
  const std::string payload = noise(1'300'000, 1);
  const std::string sha = make_product("quorrel.zip", "Quorrel", "2.1.0", payload);
  const std::uint64_t size = fs::file_size(files_ / "quorrel.zip");
  // The first case gives 5 bytes as the release's size, and the length announced by the server has
  // to win. "Installer" with a capital and "app" both take the archive route, unlike the
  // lower-case "installer" of the package tests.
  const std::vector<ArchiveCase> cases = {
      {"announced length", "", std::nullopt, 5, true},
      {"chunked, size from the release", "?length=0&chunk=70000", std::nullopt, size, false},
      {"chunked, no size at all", "?length=0&chunk=100000", std::nullopt, 0, false},
      {"kind in another case", "", "Installer", 0, true},
      {"another kind", "?chunk=262144", "app", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell_.clear_emitted();
    // Fresh plug-in folders and no record of an earlier killall run: otherwise a case could pass
    // on what the case before it left.
    fs::remove_all(home_ / "Library");
    fs::remove(tools_.killall.string() + ".args");
    Json a = args("quorrel", "Quorrel", std::string("/files/quorrel.zip") + c.query, sha, c.size_bytes);
    if (c.kind) a["kind"] = *c.kind;

    const CommandAnswer answer = install(a);
    ASSERT_TRUE(answer.ok) << answer.body;

    EXPECT_EQ(read_file(vst3() / "Quorrel.vst3/Contents/x86_64-linux/Quorrel.so"), payload);
    EXPECT_TRUE(fs::is_directory(components() / "Quorrel.component"));
    EXPECT_EQ(answer.body, installed_product_json(core::scan_product("Quorrel")));
    EXPECT_EQ(Json::parse(answer.body)["version"], "2.1.0");

    const std::uint64_t total = c.expect_length_total ? size : c.size_bytes;
    const std::size_t downloads_sent = check_download_events("quorrel", total);
    // A step needs more than 262,144 bytes, so some 1.3 million bytes give at most four steps and
    // perhaps one event for the total. Pieces that overshoot a step reduce the number, hence a
    // minimum and no exact count.
    EXPECT_GE(downloads_sent, 3U);  // about 1.3 MB in steps of a quarter MiB
    auto all = events();
    ASSERT_GE(all.size(), 2U);
    // These two events repeat the total as the received count. With no size known both read 0/0,
    // although the whole archive was received.
    EXPECT_EQ(all[all.size() - 2], (ProgressEvent{"quorrel", "install", total, total}));
    EXPECT_EQ(all.back(), (ProgressEvent{"quorrel", "done", total, total}));
    // Without a known size the last download event falls wherever the last step was passed, so it
    // is checked only when the total is the real size.
    if (total == size) {
      EXPECT_EQ(all[all.size() - 3], (ProgressEvent{"quorrel", "download", size, size}));
    }

    EXPECT_EQ(downloads_content(), std::vector<std::string>{}) << "package and staging folder removed";
    EXPECT_EQ(recorded_args(tools_.killall), (std::vector<std::string>{"-9", "AudioComponentRegistrar"}));
    EXPECT_FALSE(was_run(tools_.pkgutil));
  }
}

TEST_F(InstallRelease, ReplacesAnEarlierDownloadAndTheInstalledCopy) {
  const std::string sha = make_product("quorrel.zip", "Quorrel", "3.0.0", "new");
  // Larger than the new archive, so writing over it without truncating would leave a tail and fail
  // the checksum.
  put(downloads() / "quorrel.zip", std::string(5'000'000, 'x'));
  put(vst3() / "Quorrel.vst3/Contents/x86_64-linux/Quorrel.so", "old");
  // Not in the new bundle: it would survive if the new files were merged into the old folder.
  put(vst3() / "Quorrel.vst3/Contents/stale", "old");

  const CommandAnswer answer = install(args("quorrel", "Quorrel", "/files/quorrel.zip", sha, 0));
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(read_file(vst3() / "Quorrel.vst3/Contents/x86_64-linux/Quorrel.so"), "new");
  EXPECT_FALSE(fs::exists(vst3() / "Quorrel.vst3/Contents/stale"));
  EXPECT_EQ(Json::parse(answer.body)["version"], "3.0.0");
  EXPECT_EQ(downloads_content(), std::vector<std::string>{});
}

TEST_F(InstallRelease, RefusedStatusesCreateNoFile) {
  for (const auto& [code, text] : std::vector<std::pair<int, std::string>>{
           {404, "Téléchargement refusé (404 Not Found). Le lien a peut-être expiré : réessaie."},
           {403, "Téléchargement refusé (403 Forbidden). Le lien a peut-être expiré : réessaie."},
           {302, "Téléchargement refusé (302 Found). Le lien a peut-être expiré : réessaie."},
           {599, "Téléchargement refusé (599 <unknown status code>). Le lien a peut-être expiré : réessaie."}}) {
    const CommandAnswer answer = install(args("quorrel", "Quorrel", "/status/" + std::to_string(code), "00", 10));
    EXPECT_EQ(answer, (CommandAnswer{false, text}));
  }
  // A missing file on the server is refused the same way.
  EXPECT_EQ(install(args("quorrel", "Quorrel", "/files/none.zip", "00", 10)).body,
            "Téléchargement refusé (404 Not Found). Le lien a peut-être expiré : réessaie.");
  // Checked apart from the list, which is empty for a missing folder too: the downloads folder is
  // made even when the status is refused, the package file is not.
  EXPECT_TRUE(fs::is_directory(downloads()));
  EXPECT_EQ(downloads_content(), std::vector<std::string>{});
  EXPECT_EQ(events(), std::vector<ProgressEvent>{});
}

TEST_F(InstallRelease, RefusesAProductIdThatIsNotAPlainFileName) {
  make_product("quorrel.zip", "Quorrel", "1.0.0", "x");
  // The length 9 keeps the NUL and the x after it; without it the last entry would be the valid
  // name quorrel.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../quorrel", "a/b", std::string("quorrel\0x", 9)}) {
    const CommandAnswer answer = install(args(id, "Quorrel", "/files/quorrel.zip", "00", 1));
    EXPECT_EQ(answer, (CommandAnswer{false, std::string(kBadProductIdText)})) << id;
  }
  // The fixture leaves the cache folder uncreated, so its absence shows that the id is judged
  // before any folder is made.
  EXPECT_FALSE(fs::exists(cache_)) << "nothing created";
  EXPECT_EQ(requests(), std::vector<std::string>{}) << "nothing downloaded";
  EXPECT_EQ(events(), std::vector<ProgressEvent>{});
}

TEST_F(InstallRelease, FailedChecksAndPlacementsRemoveThePackageAndTheStagingFolder) {
  const std::string sha = make_product("quorrel.zip", "Quorrel", "1.0.0", "x");
  const std::string readme_sha = make_zip("readme.zip", {{"README.txt", "no plug-in here"}});
  make_zip("only-au.zip", {{"Quorrel.component/Contents/Info.plist", bundle_plist("1.0.0")}});

  struct Case {
    const char* what;
    std::string path;
    std::string sha256;
    std::string error;
  };
  // The second case sends the correct digest of a different archive; the third passes the checksum
  // and fails only because the archive holds no plug-in.
  const std::vector<Case> cases = {
      {"digest mismatch", "/files/quorrel.zip", std::string(64, '0'), error_text(core::Error::checksum())},
      {"the digest of another file", "/files/readme.zip", sha,
       error_text(core::Error::checksum())},
      {"no plug-in", "/files/readme.zip", readme_sha, error_text(core::Error::no_plugin())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell_.clear_emitted();
    const CommandAnswer answer = install(args("quorrel", "Quorrel", c.path, c.sha256, 0));
    EXPECT_EQ(answer, (CommandAnswer{false, c.error}));
    // The install event goes out before the checksum is judged, so a mismatch ends on it too.
    EXPECT_EQ(phases().back(), "install") << "no done";
    EXPECT_EQ(downloads_content(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(vst3() / "Quorrel.vst3"));
    EXPECT_FALSE(was_run(tools_.killall));
  }
}

TEST_F(InstallRelease, UnwritableVst3FolderAsksForAPrivilegedPlacementWhichFails) {
  const std::string sha = make_product("quorrel.zip", "Quorrel", "1.0.0", "x");
  // A file where the folder should be: no one can write into it, not even root.
  fs::create_directories(vst3().parent_path());
  write_file(vst3(), "not a folder");
  ASSERT_TRUE(fs::is_regular_file(vst3()));
  const CommandAnswer answer = install(args("quorrel", "Quorrel", "/files/quorrel.zip", sha, 0));
  EXPECT_EQ(answer, (CommandAnswer{false, "Autorisation administrateur : uniquement sous Windows."}));
  EXPECT_EQ(downloads_content(), std::vector<std::string>{}) << "staging folder and package removed";
  // The Audio Unit's own folder could have been written, so its absence shows that one half of the
  // product is not placed when the other half fails.
  EXPECT_FALSE(fs::exists(components() / "Quorrel.component"));
  EXPECT_EQ(phases().back(), "install");
}

TEST_F(InstallRelease, ABodyCutShortGoesToTheChecksumStep) {
  const std::string sha = make_product("quorrel.zip", "Quorrel", "1.0.0", noise(400'000, 2));
  const auto size = fs::file_size(files_ / "quorrel.zip");
  const CommandAnswer answer = install(args("quorrel", "Quorrel", "/cut/quorrel.zip?sent=300000", sha, 0));
  EXPECT_EQ(answer, (CommandAnswer{false, error_text(core::Error::checksum())})) << "the checksum step judges it";
  EXPECT_EQ(downloads_content(), std::vector<std::string>{}) << "package removed after the checksum step";
  // The 300,000 bytes sent hold one step of more than 262,144, and the rest is too small for a
  // second, so there is a single download event. The install event still reports the full
  // announced size.
  EXPECT_EQ(phases(), (std::vector<std::string>{"download", "install"}));
  EXPECT_EQ(events().back(), (ProgressEvent{"quorrel", "install", size, size}));
}

TEST_F(InstallRelease, NeverWritesMoreThanExpected) {
  // An endless body: the first `size_bytes` bytes are written, then the checksum judges them.
  const std::string payload = noise(300'000, 4);
  const std::string sha = make_product("quorrel.zip", "Quorrel", "1.0.0", payload);
  const auto size = fs::file_size(files_ / "quorrel.zip");
  const CommandAnswer good = install(args("quorrel", "Quorrel", "/endless/quorrel.zip", sha, size));
  ASSERT_TRUE(good.ok) << good.body;
  EXPECT_EQ(read_file(vst3() / "Quorrel.vst3/Contents/x86_64-linux/Quorrel.so"), payload);
  EXPECT_EQ(events().back(), (ProgressEvent{"quorrel", "done", size, size}));

  shell_.clear_emitted();
  // One byte less than the archive: the package on disk lacks its last byte and cannot match the
  // digest.
  const CommandAnswer short_size = install(args("quorrel", "Quorrel", "/endless/quorrel.zip", sha, size - 1));
  EXPECT_EQ(short_size, (CommandAnswer{false, error_text(core::Error::checksum())}));
  EXPECT_EQ(events().back(), (ProgressEvent{"quorrel", "install", size - 1, size - 1}));
  EXPECT_EQ(downloads_content(), std::vector<std::string>{});
}

TEST_F(InstallRelease, ADownloadThatBarelyMovesFails) {
  // Two bytes a second, against a limit of 1 KiB a second over one second.
  Services slow = services();
  slow.limits.low_speed_time = std::chrono::seconds(1);
  install_services(slow);
  const std::string sha = make_product("quorrel.zip", "Quorrel", "1.0.0", noise(100'000, 3));
  const CommandAnswer answer = install(args("quorrel", "Quorrel", "/trickle/quorrel.zip", sha, 0));
  EXPECT_EQ(answer, (CommandAnswer{false, "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds"}));
  EXPECT_EQ(phases(), std::vector<std::string>{});
}

TEST_F(InstallRelease, AStalledServerFailsWithTheClientsTimeOut) {
  Services quick = services();
  quick.limits.low_speed_time = std::chrono::seconds(2);
  install_services(quick);
  const std::string sha = make_product("quorrel.zip", "Quorrel", "1.0.0", noise(100'000, 3));
  const CommandAnswer answer = install(args("quorrel", "Quorrel", "/stall/quorrel.zip?sent=5000", sha, 0));
  EXPECT_EQ(answer, (CommandAnswer{false, "Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds"}));
  // A broken transfer leaves its partial file. The next download of the same product replaces it,
  // and clear_leftovers() removes it at start-up.
  EXPECT_EQ(fs::file_size(downloads() / "quorrel.zip"), 5'000U);
  EXPECT_EQ(events(), std::vector<ProgressEvent>{});
}

TEST_F(InstallRelease, AnUnusableAddressFailsWithTheClientsText) {
  Json a = args("quorrel", "Quorrel", "/files/x", "00", 0);
  a["url"] = "ftp://127.0.0.1/quorrel.zip";
  const CommandAnswer answer = install(a);
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.body.empty());
  EXPECT_EQ(downloads_content(), std::vector<std::string>{});
}

// An ops wrapper that holds the first rename (the first bundle being placed) until released.
class HeldOps final : public core::install::FileOps {
 public:
  // The first call marks itself held, wakes wait_held() and sleeps until release(); held_ stays
  // set, so later renames pass straight through. The inner scope gives up the lock before the real
  // rename.
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    {
      std::unique_lock lock(mutex_);
      if (!held_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
    }
    return FileOps::rename(from, to);
  }
  // Returns at once if the rename is already held, but waits without limit if none comes, so the
  // step must get as far as its placement.
  void wait_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(InstallRelease, ArchiveStepsOfTwoProductsRunOneAfterTheOther) {
  const std::string quorrel_sha = make_product("quorrel.zip", "Quorrel", "1.0.0", "quorrel");
  const std::string vessa_sha = make_product("vessa.zip", "Vessa", "4.0.0", "vessa");
  fs::create_directories(downloads());
  fs::copy_file(files_ / "quorrel.zip", downloads() / "quorrel.zip");

  // Quorrel's archive step, held in the middle of its placement.
  HeldOps ops;
  TextStatus quorrel;
  std::thread first([&] {
    quorrel = install_zip_task(downloads() / "quorrel.zip", quorrel_sha, downloads(), core::install_target(),
                               "1.0.0", ops);
  });
  // From here to join() the test uses EXPECT and no ASSERT: an early return would destroy a
  // joinable thread, which ends the whole program.
  ops.wait_held();
  // The folder is named after the process, so two archive steps in one process would share it;
  // this is why they have to take turns.
  const fs::path staging = core::install::staging_folder(downloads());
  // Read before the command is delivered. The loop below ends when the count changes, that is,
  // once Vessa's step is known to wait, with no guess about how long its download takes.
  const auto waits_before = archive_step_waits();

  // Vessa's installation downloads meanwhile and then waits for the archive step.
  const std::string id = "vessa-install";
  shell_.deliver_command(id, "install_release",
                         compact(Json{{"args", args("vessa", "Vessa", "/files/vessa.zip", vessa_sha, 0)}}));
  while (archive_step_waits() == waits_before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fs::exists(downloads() / "vessa.zip")) << "downloaded while the other placed";
  EXPECT_FALSE(shell_.answer(id));
  EXPECT_FALSE(fs::exists(staging / "Vessa.vst3")) << "the shared staging folder is Quorrel's alone";
  // The held rename is the first, so the Audio Unit bundle has not left the staging folder yet.
  EXPECT_TRUE(fs::exists(staging / "Quorrel.component"));

  ops.release();
  first.join();
  EXPECT_TRUE(quorrel.has_value()) << quorrel.error();
  const auto answer = shell_.wait_answer(id, std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->body;
  EXPECT_EQ(read_file(vst3() / "Quorrel.vst3/Contents/x86_64-linux/Quorrel.so"), "quorrel");
  EXPECT_EQ(read_file(vst3() / "Vessa.vst3/Contents/x86_64-linux/Vessa.so"), "vessa");
  EXPECT_TRUE(fs::is_directory(components() / "Quorrel.component"));
  EXPECT_TRUE(fs::is_directory(components() / "Vessa.component"));
  EXPECT_FALSE(fs::exists(staging));
}

// Quit from the tray while an archive step runs: the application says that it finishes the
// installation (its window shown), starts no other archive step, and ends with status 0 once
// the running step has ended, so that the process never ends in the middle of a placement.
TEST_F(InstallRelease, QuitFromTheTrayEndsOnceTheRunningArchiveStepHasEnded) {
  const std::string sha = make_product("quorrel.zip", "Quorrel", "1.0.0", "quorrel");
  fs::create_directories(downloads());
  fs::copy_file(files_ / "quorrel.zip", downloads() / "quorrel.zip");
  shell_.add_window("main");
  ASSERT_TRUE(shell_.test_window("main")->hide());
  HeldOps ops;
  TextStatus placed;
  std::thread step([&] {
    placed = install_zip_task(downloads() / "quorrel.zip", sha, downloads(), core::install_target(), "1.0.0", ops);
  });
  ops.wait_held();

  const shell::testing::EmittedEvent told{"", "tray", "\"quit\""};
  tray::on_tray_menu_event(shell_, "quit");
  EXPECT_TRUE(shell_.test_window("main")->is_visible());
  EXPECT_EQ(shell_.emitted(), std::vector{told});
  EXPECT_FALSE(shell_.exit_code()) << "quit while a placement runs";
  // A second Quit says it again; another installation's archive step is refused at once.
  tray::on_tray_menu_event(shell_, "quit");
  EXPECT_EQ(shell_.emitted(), (std::vector{told, told}));
  // No vessa.zip was put in the downloads folder; the expected text is still the quitting one, so
  // the refusal comes before the package is opened.
  auto other = std::async(std::launch::async, [&] {
    return install_zip_task(downloads() / "vessa.zip", sha, downloads(), core::install_target(), "1.0.0");
  });
  // The first step is still held, so a result within the limit shows that the second was refused
  // and did not queue.
  EXPECT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waits for the running step";
  EXPECT_FALSE(shell_.exit_code());

  ops.release();
  step.join();
  EXPECT_TRUE(placed.has_value());
  EXPECT_EQ(other.get(), std::unexpected(std::string(kQuittingText)));
  // The exit may come a little after the step's thread has ended; the loop allows about ten
  // seconds for it.
  for (int i = 0; i < 2000 && !shell_.exit_code(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_EQ(read_file(vst3() / "Quorrel.vst3/Contents/x86_64-linux/Quorrel.so"), "quorrel");

  // The process is ending: no archive step starts any more.
  fs::copy_file(files_ / "quorrel.zip", downloads() / "quorrel.zip", fs::copy_options::overwrite_existing);
  EXPECT_EQ(install_zip_task(downloads() / "quorrel.zip", sha, downloads(), core::install_target(), "1.0.0"),
            std::unexpected(std::string(kQuittingText)));
  EXPECT_FALSE(fs::exists(core::install::staging_folder(downloads())));
  // The refusal is state of the process, so without this call later archive steps in the same test
  // program would be refused as well.
  reopen_archive_steps();
  EXPECT_TRUE(install_zip_task(downloads() / "quorrel.zip", sha, downloads(), core::install_target(), "1.0.0"));
}

// The system refuses to throw away the installed copies that an installation replaced (each
// stays under its backup name): the installation is done all the same, and neither the
// removal of another product nor the next start brings the older version back.
TEST_F(InstallRelease, AnInstallationWhoseOldCopiesStayIsNotUndoneLater) {
  // Refuses to remove a backup or to move it away, while renaming a bundle to its backup name
  // still works, since rename looks at the source alone. The placement therefore goes through and
  // only its clean-up fails.
  struct StuckBackups final : core::install::FileOps {
    static bool backup(const fs::path& p) { return p.filename().string().ends_with(".kestrune-old"); }
    std::error_code remove_all(const fs::path& p) override {
      return backup(p) ? std::error_code(EACCES, std::system_category()) : FileOps::remove_all(p);
    }
    std::error_code rename(const fs::path& a, const fs::path& b) override {
      return backup(a) ? std::error_code(EACCES, std::system_category()) : FileOps::rename(a, b);
    }
  } stuck;
  const auto place = [&](const std::string& version, core::install::FileOps& ops) {
    const std::string sha = make_product("quorrel.zip", "Quorrel", version, "quorrel " + version);
    fs::create_directories(downloads());
    fs::copy_file(files_ / "quorrel.zip", downloads() / "quorrel.zip", fs::copy_options::overwrite_existing);
    EXPECT_TRUE(install_zip_task(downloads() / "quorrel.zip", sha, downloads(), core::install_target(), version, ops));
  };
  // Both bundles are compared with 3.0.0, the later version, so this can be called only after the
  // second placement.
  const auto placed_version = [&] {
    EXPECT_EQ(read_file(vst3() / "Quorrel.vst3/Contents/Info.plist"), bundle_plist("3.0.0"));
    EXPECT_EQ(read_file(components() / "Quorrel.component/Contents/Info.plist"), bundle_plist("3.0.0"));
  };
  place("2.0.0", core::install::FileOps::system());
  place("3.0.0", stuck);
  // Without a backup left behind, the checks that follow would prove nothing.
  ASSERT_TRUE(fs::exists(vst3() / ".Quorrel.vst3.kestrune-old"));
  placed_version();

  shell_.deliver_command("u", "uninstall_product", R"({"productId":"vessa","name":"Vessa"})");
  const auto answer = shell_.wait_answer("u", std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->body;
  placed_version();
  // This call does not use the refusing operations, so the backups can go now; they have to be
  // thrown away, not restored over 3.0.0.
  clear_leftovers(shell_);
  placed_version();
  EXPECT_FALSE(fs::exists(vst3() / ".Quorrel.vst3.kestrune-old"));
  EXPECT_FALSE(fs::exists(components() / ".Quorrel.component.kestrune-old"));
}

// Start-up removes what earlier runs left: a placement that never finished is put back in
// order, staging folders of processes that are gone and downloaded packages go; a staging
// folder of a process that runs stays.
TEST_F(InstallRelease, StartUpClearsWhatEarlierRunsLeft) {
  // A child that exits and is reaped gives a process id that no longer runs; unreaped, it would
  // still exist as a zombie. The child leaves by _exit so that it does not run the test program's
  // exit handlers.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const auto put = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    write_file(path, text);
  };
  fs::create_directories(downloads() / ("staging-" + std::to_string(gone)) / "Foo.vst3");
  fs::create_directories(downloads() / ("staging-" + std::to_string(::getpid())) / "Foo.vst3");
  put(downloads() / "quorrel.zip", "partial");
  put(downloads() / "suite.pkg", "partial");
  put(downloads() / "notes.txt", "keep");
  // A folder stays even with a package's extension, and notes.txt stays because its name is not
  // that of a package.
  fs::create_directories(downloads() / "folder.zip");
  put(vst3() / ".Foo.vst3.kestrune-old/Contents/Info.plist", "old");
  // With a backup beside it, this bundle counts as unfinished and the backup takes its place, so
  // "old" is expected back.
  put(vst3() / "Foo.vst3/Contents/Info.plist", "part");
  // A new copy with neither a bundle nor a backup beside it is simply dropped.
  put(components() / ".Foo.component.kestrune-new/Contents/Info.plist", "new");

  clear_leftovers(shell_);
  EXPECT_EQ(downloads_content(),
            (std::vector<std::string>{"folder.zip", "notes.txt", "staging-" + std::to_string(::getpid())}));
  EXPECT_EQ(read_file(vst3() / "Foo.vst3/Contents/Info.plist"), "old");
  EXPECT_FALSE(fs::exists(vst3() / ".Foo.vst3.kestrune-old"));
  EXPECT_TRUE(fs::is_empty(components()));

  // Each archive step removes them as well.
  fs::create_directories(downloads() / ("staging-" + std::to_string(gone)) / "Foo.vst3");
  const std::string sha = make_product("quorrel.zip", "Quorrel", "1.0.0", "quorrel");
  // The copy has no overwrite option and works because the partial quorrel.zip was cleared above.
  fs::copy_file(files_ / "quorrel.zip", downloads() / "quorrel.zip");
  EXPECT_TRUE(install_zip_task(downloads() / "quorrel.zip", sha, downloads(), core::install_target(), "1.0.0"));
  EXPECT_FALSE(fs::exists(downloads() / ("staging-" + std::to_string(gone))));
}

// ---- Installer packages through the command.

TEST_F(InstallRelease, InstallerPackagesGoThroughTheSignatureCheckAndTheAdministratorPrompt) {
  write_file(files_ / "lumen.pkg", "xar!" + noise(20'000, 4));
  const std::string sha = core::install::sha256_file(files_ / "lumen.pkg").value();
  const fs::path package = downloads() / "lumen.pkg";

  struct Case {
    const char* what;
    std::string sha256;
    std::string report;
    int report_status;
    // What osascript writes to its error stream; it decides between the text for a cancelled
    // prompt and the one for a failed installation.
    std::string script_err;
    int script_status;
    std::optional<std::string> error;  // none: success
    bool script_runs;
  };
  const std::string signed_report = signature_report(test::kTeamId);
  const std::string not_signed = "Le paquet de Lumen Studio n'est pas signé par Kestrune Audio : installation annulée.";
  // A good report with a failing status is refused, and so is the right team on an Application
  // certificate. A cancelled prompt is recognised in either spelling and in capitals. In the
  // failure text the surrounding spaces and line breaks are trimmed, so the installer's message
  // follows the sentence after a single space.
  const std::vector<Case> cases = {
      {"signed and installed", sha, signed_report, 0, "", 0, std::nullopt, true},
      {"another team", sha, signature_report("ZZZZZZZZZZ"), 0, "", 0, not_signed, false},
      {"team without parentheses", sha,
       std::string("   1. Developer ID Installer: Kestrune Audio ") + test::kTeamId + "\n", 0, "", 0, not_signed,
       false},
      {"pkgutil fails", sha, signed_report, 1, "", 0, not_signed, false},
      {"not an installer certificate", sha,
       std::string("   1. Developer ID Application: Kestrune Audio (") + test::kTeamId + ")\n", 0, "", 0,
       not_signed, false},
      {"prompt cancelled", sha, signed_report, 0, "0:105: execution error: User canceled. (-128)\n", 1,
       "Installation annulée : rien n'a été modifié.", true},
      {"cancel in capitals", sha, signed_report, 0, "CANCELLED by the user\n", 1,
       "Installation annulée : rien n'a été modifié.", true},
      {"installer failed", sha, signed_report, 0, "\n  installer: Error - the package is damaged.  \n", 1,
       "L'installation de Lumen Studio a échoué. installer: Error - the package is damaged.", true},
      {"digest mismatch", std::string(64, 'a'), signed_report, 0, "", 0, error_text(core::Error::checksum()),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell_.clear_emitted();
    // Removes the records of the previous case; was_run() would otherwise report its calls.
    for (const auto& tool : {tools_.pkgutil, tools_.osascript}) fs::remove(tool.string() + ".args");
    answer(tools_.pkgutil, c.report, "", c.report_status);
    answer(tools_.osascript, "", c.script_err, c.script_status);
    Json a = args("lumen", "Lumen Studio", "/files/lumen.pkg", c.sha256, 0);
    a["kind"] = "installer";

    const CommandAnswer result = install(a);
    if (c.error) {
      EXPECT_EQ(result, (CommandAnswer{false, *c.error}));
      EXPECT_EQ(phases().back(), "install");
    } else {
      // The fake osascript installs nothing, so the scan finds no bundle and the version is null.
      EXPECT_EQ(result, (CommandAnswer{true, R"({"version":null,"bundles":[],"has_legacy_system_copy":false})"}));
      EXPECT_EQ(phases().back(), "done");
    }
    // The checksum comes first: a package with the wrong digest does not reach pkgutil.
    EXPECT_EQ(was_run(tools_.pkgutil), c.sha256 == sha);
    if (was_run(tools_.pkgutil)) {
      EXPECT_EQ(recorded_args(tools_.pkgutil), (std::vector<std::string>{"--check-signature", package.string()}));
    }
    EXPECT_EQ(was_run(tools_.osascript), c.script_runs);
    if (c.script_runs) {
      EXPECT_EQ(recorded_args(tools_.osascript),
                (std::vector<std::string>{"-e", macos::System::installer_script(package, "Lumen Studio")}));
    }
    EXPECT_EQ(downloads_content(), std::vector<std::string>{});
    EXPECT_FALSE(was_run(tools_.killall)) << "no Audio Unit refresh for an application";
  }
}

TEST_F(InstallRelease, AMissingToolFailsWithTheSystemsText) {
  write_file(files_ / "lumen.pkg", "xar!");
  const std::string sha = core::install::sha256_file(files_ / "lumen.pkg").value();
  // The services keep the tool's path, so the failure appears only when the command tries to start
  // it; the package is removed all the same.
  fs::remove(tools_.pkgutil);
  Json a = args("lumen", "Lumen", "/files/lumen.pkg", sha, 0);
  a["kind"] = "installer";
  EXPECT_EQ(install(a), (CommandAnswer{false, "No such file or directory (os error 2)"}));
  EXPECT_EQ(downloads_content(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mirl::app
