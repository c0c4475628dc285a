// Runs the Windows build under Wine on a pseudo-terminal and checks the bytes
// that reach the terminal: names that Windows reserves must never open a
// device, so nothing of an add-on's payload may show up there. Runs when
// VIVED_WINDOWS_PROGRAM names the built vived.exe (scripts/test-windows.sh
// sets it, with WINEPREFIX); skipped otherwise.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_builder.h"
#include "pty_session.h"
#include "support/game_folder.h"

namespace vived::testing {
namespace {

constexpr char kWine[] = "/usr/lib/wine/wine64";
// Bytes of an add-on that must never reach the terminal.
constexpr char kPayload[] = "DEVICEPAYLOAD";

// The Wine console draws text with cursor moves: a blank comes out as
// "ESC [ K ESC [ 1 C", and each character between cursor hiding and showing.
std::string plainText(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') continue;
    if (raw[i] != '\x1b') {
      text.push_back(raw[i]);
      continue;
    }
    std::size_t end = i + 1;
    if (end < raw.size() && raw[end] == '[') ++end;
    while (end < raw.size() && !(raw[end] >= '@' && raw[end] <= '~')) ++end;
    if (raw.compare(i, end - i + 1, "\x1b[1C") == 0) text.push_back(' ');
    i = end;
  }
  return text;
}

// Waits until the console shows text, however Wine drew it.
bool waitForShown(PtySession& session, const std::string& text) {
  return session.waitForOutput([&](const std::string&) {
    return plainText(session.rawOutput()).find(text) != std::string::npos;
  });
}

class WineConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* program = std::getenv("VIVED_WINDOWS_PROGRAM");
    if (program == nullptr || access(kWine, X_OK) != 0) {
      GTEST_SKIP() << "VIVED_WINDOWS_PROGRAM is not set, or Wine is missing";
    }
    program_ = program;
  }

  // Runs the program with arguments, types typed once its first output came
  // (or nothing), and presses q once the run waits for its final key.
  struct Run {
    std::string text;
    std::optional<int> status;
  };
  Run run(std::vector<std::string> arguments, const std::string& typed = "",
          const std::string& finalKey = "q") {
    arguments.insert(arguments.begin(), program_);
    PtySession session(kWine, {.arguments = arguments});
    EXPECT_TRUE(session.started());
    session.waitForText("VIVED");
    if (!typed.empty()) {
      session.waitForText("containing");
      session.type(typed);
    }
    // The final key, or the key after a refusal.
    session.waitForText("key");
    usleep(500 * 1000);
    session.type(finalKey);
    const std::optional<int> status = session.waitForExit();
    Run result{plainText(session.rawOutput()), std::nullopt};
    if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
    return result;
  }

  std::string program_;
  GameFolder game_;
};

bool writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& members) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  for (const auto& [name, data] : members) {
    zip_fileinfo info{};
    ok = ok &&
         zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                               0) == ZIP_OK &&
         zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

TEST_F(WineConsoleTest, EntryPathsOfDevicesReachNoDevice) {
  ArchiveBuilder archive;
  for (const char* path : {"con", "CON.txt", "data/con.dat", "conout$", "aux", "com1"}) {
    archive.add(path, kPayload);
  }
  game_.write("pack.vkt", archive.bytes());
  const Run result = run({"pack.vkt"});
  EXPECT_EQ(result.text.find(kPayload), std::string::npos) << result.text;
  EXPECT_NE(result.text.find("Can't extract data/con.dat from VKT because Windows reserves"),
            std::string::npos)
      << result.text;
  EXPECT_EQ(result.status, 'q');
}

TEST_F(WineConsoleTest, MembersOfDeviceNamesReachNoDevice) {
  const std::string member = ArchiveBuilder().description(kPayload).add("x.txt", kPayload).bytes();
  ASSERT_TRUE(writeZip("bundle.zip",
                       {{"con.vkt", member}, {"mods/Con.Vkt", member}, {"CONOUT$.vkt", member}}));
  const Run result = run({}, "bundle.zip\r");
  EXPECT_EQ(result.text.find(kPayload), std::string::npos) << result.text;
  EXPECT_NE(result.text.find("error opening CONOUT$.vkt"), std::string::npos) << result.text;
  EXPECT_EQ(result.status, 'q');
  EXPECT_FALSE(game_.exists("x.txt"));
}

TEST_F(WineConsoleTest, TypedAndGivenNamesOfDevicesAreNeverOpened) {
  for (const std::string name : {"aux.zip", "con.vkt", "conin$.vkt"}) {
    const Run typed = run({}, name + "\r");
    EXPECT_NE(typed.text.find("Error : Cannot find the specified file : " + name),
              std::string::npos)
        << typed.text;
    EXPECT_EQ(typed.status, 1) << name;
  }
  const Run given = run({"con.vkt"});
  EXPECT_NE(given.text.find("Couldn't open VKT file con.vkt"), std::string::npos) << given.text;
  EXPECT_EQ(given.status, 'q');
}

// A character key is a byte, never taken for "no console input" (255).
TEST_F(WineConsoleTest, CharacterKeysAreBytes) {
  game_.write("pack.vkt", ArchiveBuilder().bytes());
  const Run result = run({"pack.vkt"}, "", "\xC3\xA9");
  ASSERT_TRUE(result.status.has_value()) << result.text;
  EXPECT_GT(*result.status, 127);
  EXPECT_LT(*result.status, 255);
}

// Runs a command line through the shell in the game folder; its exit status
// and what it wrote on standard error.
std::pair<int, std::string> runCommand(const std::string& line) {
  const std::string errFile = "/tmp/vived-wine-lock-err-" + std::to_string(getpid());
  const int status = std::system((line + " </dev/null >/dev/null 2>" + errFile).c_str());
  std::string err;
  if (FILE* in = std::fopen(errFile.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
      err.append(buffer, got);
    }
    std::fclose(in);
  }
  std::remove(errFile.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// One writer at a time in a game folder, whichever build holds it: the
// Windows build under Wine is kept out by the Linux build and the other way
// round, and by another Windows program.
TEST_F(WineConsoleTest, TheWriterLockKeepsEveryProgramApart) {
  game_.write("data/a.dat", "the game's a");
  game_.write("one.vkt", ArchiveBuilder().add("data/a.dat", "one's a").bytes());
  game_.write("two.vkt", ArchiveBuilder().add("data/b.dat", "two's b").bytes());
  const std::string windowsVkt = program_.substr(0, program_.find_last_of('/') + 1) + "vkt.exe";
  const std::string waiting =
      "Another installation is running in this game folder; waiting for it to end (Ctrl-C to give "
      "up)";
  const std::string linuxInstall =
      std::string(VKT_PROGRAM) + " install --no-wait --replace=always two.vkt";
  const std::string windowsInstall =
      std::string(kWine) + " " + windowsVkt + " install --no-wait --replace=always two.vkt";

  // Each holder stops at the replace question, holding the lock.
  const std::vector<std::string> holders[] = {{VIVED_PROGRAM, "one.vkt"},
                                              {kWine, program_, "one.vkt"}};
  for (const std::vector<std::string>& holderLine : holders) {
    SCOPED_TRACE(holderLine.front());
    PtySession holder(holderLine.front(),
                      {.arguments = {holderLine.begin() + 1, holderLine.end()}});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(waitForShown(holder, "Do you want to replace")) << plainText(holder.rawOutput());
    for (const std::string& waiter : {linuxInstall, windowsInstall}) {
      const auto [status, err] = runCommand(waiter);
      EXPECT_EQ(status, 2) << waiter;
      EXPECT_NE(err.find(waiting), std::string::npos) << waiter << "\n" << err;
    }
    EXPECT_FALSE(game_.exists("data/b.dat"));
    ASSERT_TRUE(holder.type("n"));
    ASSERT_TRUE(waitForShown(holder, "enjoy!")) << plainText(holder.rawOutput());
    usleep(500 * 1000);
    holder.type("q");
    EXPECT_TRUE(holder.waitForExit());
  }
  // Once no one holds it, the Windows build takes it.
  const auto [status, err] = runCommand(windowsInstall);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(game_.read("data/b.dat"), "two's b");
}

}  // namespace
}  // namespace vived::testing
