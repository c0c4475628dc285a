// The built program killed at random moments while it replaces a large file:
// the target always holds its old or its new bytes, never a mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "archive/archive_builder.h"
#include "support/game_folder.h"
#include "support/zip_maker.h"

namespace vived::testing {
namespace {

constexpr std::size_t kSize = 12 * 1024 * 1024;

// Runs the program with no terminal at all, so that every key read gives -1
// at once: on addon.vkt, or on the name typed in the file typed.txt when
// typed is set. Signals it after delay when signalNumber is set.
int runProgram(int signalNumber, std::chrono::microseconds delay, bool typed = false) {
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal
    int devNull = open("/dev/null", O_RDWR);
    dup2(typed ? open("typed.txt", O_RDONLY) : devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    if (typed) {
      execl(VIVED_PROGRAM, VIVED_PROGRAM, static_cast<char*>(nullptr));
    } else {
      execl(VIVED_PROGRAM, VIVED_PROGRAM, "addon.vkt", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  if (signalNumber != 0) {
    std::this_thread::sleep_for(delay);
    kill(child, signalNumber);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

class CrashConsistency : public ::testing::Test {
 protected:
  CrashConsistency() : oldBytes(kSize, 'o'), newBytes(kSize, 'n') {
    oldBytes.replace(kSize / 2, 5, "OLD!!");
    newBytes.replace(kSize / 2, 5, "NEW!!");
    game.write("addon.vkt",
               ArchiveBuilder().add("data/big.dat", newBytes).add("after.dat", "x").bytes());
  }

  void resetTarget() {
    game.write("data/big.dat", oldBytes);
    std::remove("after.dat");
  }

  // How long an undisturbed run takes, to spread the kills over it.
  std::chrono::microseconds measureRun() {
    resetTarget();
    const auto start = std::chrono::steady_clock::now();
    const int status = runProgram(0, {});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(game.read("data/big.dat"), newBytes);
    return std::chrono::duration_cast<std::chrono::microseconds>(took);
  }

  void expectOldOrNew(const std::string& label) {
    const std::optional<std::string> now = game.read("data/big.dat");
    ASSERT_TRUE(now.has_value()) << label;
    EXPECT_TRUE(*now == oldBytes || *now == newBytes) << label << ": the target holds a mix";
  }

  GameFolder game;
  std::string oldBytes;
  std::string newBytes;
};

TEST_F(CrashConsistency, KilledOutrightTheTargetIsOldOrNew) {
  const auto run = measureRun();
  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> moment(0, run.count() * 5 / 4);
  for (int attempt = 0; attempt < 25; ++attempt) {
    resetTarget();
    runProgram(SIGKILL, std::chrono::microseconds(moment(random)));
    expectOldOrNew("SIGKILL attempt " + std::to_string(attempt));
  }
  std::printf("[ figures ] runs killed outright while replacing a file: 25\n");
}

TEST_F(CrashConsistency, InterruptedTheTargetIsOldOrNewAndNoTemporaryFileStays) {
  const auto run = measureRun();
  std::mt19937 random(1215);
  std::uniform_int_distribution<long> moment(0, run.count() * 5 / 4);
  for (int attempt = 0; attempt < 20; ++attempt) {
    resetTarget();
    const int signalNumber = attempt % 2 == 0 ? SIGINT : SIGTERM;
    const int status = runProgram(signalNumber, std::chrono::microseconds(moment(random)));
    const std::string label =
        "signal " + std::to_string(signalNumber) + " attempt " + std::to_string(attempt);
    expectOldOrNew(label);
    EXPECT_FALSE(holdsTemporaryFile(game.tree())) << label;
    if (WIFSIGNALED(status)) {
      // Signalled before the program set up its handlers: nothing started.
      EXPECT_EQ(WTERMSIG(status), signalNumber) << label;
      EXPECT_EQ(game.read("data/big.dat"), oldBytes) << label;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << label;
    // 255: the run had already ended with a key read of -1.
    EXPECT_TRUE(WEXITSTATUS(status) == 128 + signalNumber || WEXITSTATUS(status) == 255) << label;
  }
  std::printf("[ figures ] runs interrupted while replacing a file: 20\n");
}

TEST(CrashConsistencyOfContainers, InterruptedUnzippingLeavesNoPartialCopy) {
  GameFolder game;
  game.write("typed.txt", "bundle.zip\n");
  game.write("pack.vkt", "a file of the member's name, never touched");
  // Random bytes inflate slowly enough to be caught part-way.
  std::string member = ArchiveBuilder().add("x.dat", std::string(16, 'x')).bytes();
  {
    std::mt19937 random(7);
    while (member.size() < 48u * 1024 * 1024) member.push_back(static_cast<char>(random()));
    ASSERT_TRUE(testing::ZipMaker()
                    .add("mods/pack.vkt", member, testing::kDeflated, std::nullopt, 1)
                    .writeTo((game.path() / "bundle.zip").string()));
  }
  const auto start = std::chrono::steady_clock::now();
  runProgram(0, {}, true);
  const long run = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
  EXPECT_EQ(game.read("x.dat"), std::string(16, 'x'));
  EXPECT_EQ(game.read("pack.vkt"), "a file of the member's name, never touched");
  std::mt19937 random(42);
  std::uniform_int_distribution<long> moment(0, run);
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::remove("x.dat");
    game.write("pack.vkt", "old");
    runProgram(SIGINT, std::chrono::microseconds(moment(random)), true);
    const std::string label = "attempt " + std::to_string(attempt);
    EXPECT_FALSE(holdsTemporaryFile(game.tree())) << label;
    // Stopped at any moment: no copy of the member stays, and the file
    // under the member's name is never the member's copy.
    EXPECT_EQ(game.read("pack.vkt"), "old") << label;
  }
}

// The bytes of the new file number i.
std::string newFileBytes(int i) {
  std::string bytes;
  for (int n = 0; n <= i % 40; ++n) bytes += "file " + std::to_string(i) + ";";
  return bytes;
}

std::string newFilePath(int i) {
  return "new/d" + std::to_string(i % 23) + "/f" + std::to_string(i) + ".dat";
}

// Many new files written by four threads, a large replacement among them:
// whenever the program is killed or interrupted, the replaced file holds its
// old or its new bytes, every new file is whole or absent, and after an
// interruption no temporary file stays.
TEST(CrashConsistencyWithWorkers, EveryFileIsWholeOrAbsent) {
  constexpr int kNewFiles = 3000;
  GameFolder game;
  const std::string oldBytes(2 * 1024 * 1024, 'o');
  const std::string newBytes(2 * 1024 * 1024, 'n');
  ArchiveBuilder archive;
  for (int i = 0; i < kNewFiles; ++i) {
    archive.add(newFilePath(i), newFileBytes(i));
    if (i == kNewFiles / 2) archive.add("data/big.dat", newBytes);
  }
  game.write("addon.vkt", archive.bytes());
  setenv("VIVED_JOBS", "4", 1);
  const auto reset = [&] {
    std::filesystem::remove_all(game.path() / "new");
    game.write("data/big.dat", oldBytes);
  };
  reset();
  const auto start = std::chrono::steady_clock::now();
  runProgram(0, {});
  const long run = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
  ASSERT_EQ(game.read(newFilePath(kNewFiles - 1)), newFileBytes(kNewFiles - 1));
  std::mt19937 random(1216);
  std::uniform_int_distribution<long> moment(0, run);
  const int signals[] = {SIGKILL, SIGINT, SIGTERM};
  for (int attempt = 0; attempt < 9; ++attempt) {
    reset();
    const int signalNumber = signals[attempt % 3];
    runProgram(signalNumber, std::chrono::microseconds(moment(random)));
    const std::string label =
        "signal " + std::to_string(signalNumber) + " attempt " + std::to_string(attempt);
    const std::optional<std::string> big = game.read("data/big.dat");
    EXPECT_TRUE(big == oldBytes || big == newBytes) << label;
    for (int i = 0; i < kNewFiles; ++i) {
      const std::optional<std::string> bytes = game.read(newFilePath(i));
      EXPECT_TRUE(!bytes || *bytes == newFileBytes(i)) << label << ": " << newFilePath(i);
    }
    // A kill leaves the replacement's named temporary file, as it always did.
    if (signalNumber != SIGKILL) {
      EXPECT_FALSE(holdsTemporaryFile(game.tree())) << label;
    }
  }
  unsetenv("VIVED_JOBS");
}

}  // namespace
}  // namespace vived::testing
