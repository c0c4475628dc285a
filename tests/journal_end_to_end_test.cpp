// The built programs together: vived journals what it installs, and vkt
// undoes it in any order, also after either program was killed part-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "platform/file_system.h"
#include "support/game_folder.h"

namespace vived::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kJournalUnwritableStart[] = "vived: the undo journal cannot be written (";

struct Outcome {
  int status = -1;  // the wait status
  std::string out;
  std::string err;
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs a program in the working folder with no terminal (a key read gives
// -1 at once, which answers a replace question with yes), its output
// collected outside the game folder. With killAfter, SIGKILL comes then.
Outcome runProgram(const std::vector<std::string>& arguments,
                   std::optional<std::chrono::microseconds> killAfter = std::nullopt) {
  const fs::path outPath =
      fs::temp_directory_path() / ("vived-e2e-out-" + std::to_string(getpid()));
  const fs::path errPath =
      fs::temp_directory_path() / ("vived-e2e-err-" + std::to_string(getpid()));
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (killAfter) {
    std::this_thread::sleep_for(*killAfter);
    kill(child, SIGKILL);
  }
  Outcome run;
  waitpid(child, &run.status, 0);
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

Outcome vived(const std::string& archive, std::optional<std::chrono::microseconds> killAfter = {}) {
  return runProgram({VIVED_PROGRAM, archive}, killAfter);
}

Outcome vkt(std::vector<std::string> arguments,
            std::optional<std::chrono::microseconds> killAfter = {}) {
  arguments.insert(arguments.begin(), VKT_PROGRAM);
  return runProgram(arguments, killAfter);
}

// Every file below the game folder with its bytes, the journal's folder and
// the archives aside.
std::map<std::string, std::string> snapshot(const GameFolder& game) {
  std::map<std::string, std::string> files;
  for (const std::string& name : game.contentTree()) {
    if (name.ends_with('/') || name.ends_with(".vkt")) continue;
    files[name] = *game.read(name);
  }
  return files;
}

// The ids vkt history lists.
std::vector<std::string> installationIds() {
  std::vector<std::string> ids;
  std::istringstream lines(vkt({"history"}).out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos) {
      ids.push_back(first);
    }
  }
  return ids;
}

std::string numbered(const std::string& stem, int i) {
  return stem + std::to_string(i) + ".dat";
}

TEST(JournalEndToEnd, OverlappingInstallationsUndoneFirstToLastRestoreEveryByte) {
  GameFolder game;
  game.write("shared.dat", "the game's shared file");
  game.write("only_two.dat", "the game's second file");
  game.write("gone.dat", "deleted by the first");
  const std::map<std::string, std::string> original = snapshot(game);
  const std::vector<std::string> originalTree = game.contentTree();
  game.write("one.vkt", ArchiveBuilder()
                            .add("shared.dat", "shared by one")
                            .add("new/deep/one.dat", "made by one")
                            .add("gone.dat", "", deleteFile)
                            .bytes());
  game.write("two.vkt", ArchiveBuilder()
                            .add("shared.dat", "shared by two")
                            .add("only_two.dat", "two's version")
                            .add(".VIVED/journal.db", "must never land")
                            .bytes());

  ASSERT_EQ(vived("one.vkt").exitCode(), 255);
  const Outcome second = vived("two.vkt");
  EXPECT_NE(
      second.out.find(
          "Can't extract .VIVED/journal.db from VKT because its path is in vived's own folder\n"),
      std::string::npos)
      << second.out;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(game.read("shared.dat"), "shared by two");
  EXPECT_FALSE(game.exists("gone.dat"));

  const Outcome history = vkt({"history"});
  EXPECT_EQ(history.exitCode(), 0) << history.err;
  EXPECT_LT(history.out.find("two.vkt"), history.out.find("one.vkt")) << history.out;
  ASSERT_EQ(installationIds(), (std::vector<std::string>{"2", "1"}));

  // The first goes while the second, which replaced the same file, stays.
  const Outcome first = vkt({"undo", "1"});
  EXPECT_EQ(first.exitCode(), 0) << first.out << first.err;
  EXPECT_EQ(game.read("shared.dat"), "shared by two");
  EXPECT_EQ(game.read("only_two.dat"), "two's version");
  EXPECT_EQ(game.read("gone.dat"), "deleted by the first");
  EXPECT_FALSE(game.exists("new"));

  // Undoing the second then brings back the game's file, not the first's.
  const Outcome last = vkt({"undo", "2"});
  EXPECT_EQ(last.exitCode(), 0) << last.out << last.err;
  EXPECT_EQ(snapshot(game), original);
  std::vector<std::string> tree = game.contentTree();
  std::erase_if(tree, [](const std::string& name) { return name.ends_with(".vkt"); });
  EXPECT_EQ(tree, originalTree);
}

// The game finds names in any casing, and so do installs and undos: the
// journal keeps files by the names they have on disk.
TEST(JournalEndToEnd, FilesNamedInAnotherCasingAreBackedUpAndRestoredUnderTheirOwnNames) {
  GameFolder game;
  game.write("Maps/Old.txt", "the game's old text");
  game.write("Maps/Keep.dat", "the game's keep");
  const std::map<std::string, std::string> original = snapshot(game);
  const std::vector<std::string> originalTree = game.contentTree();
  game.write("one.vkt", ArchiveBuilder()
                            .add("MAPS/old.TXT", "", deleteFile)
                            .add("maps/keep.DAT", "one's keep")
                            .add("maps/NEW.dat", "one's new")
                            .bytes());
  game.write("two.vkt", ArchiveBuilder().add("MAPS/Keep.DAT", "two's keep").bytes());

  ASSERT_EQ(vived("one.vkt").exitCode(), 255);
  EXPECT_FALSE(game.exists("Maps/Old.txt"));
  EXPECT_EQ(game.read("Maps/Keep.dat"), "one's keep");
  EXPECT_EQ(game.read("Maps/NEW.dat"), "one's new");
  ASSERT_EQ(vived("two.vkt").exitCode(), 255);
  EXPECT_EQ(game.read("Maps/Keep.dat"), "two's keep");

  // The first goes while the second, which replaced the same file under
  // another spelling, stays in place.
  const Outcome first = vkt({"undo", "1"});
  EXPECT_EQ(first.exitCode(), 0) << first.out << first.err;
  EXPECT_EQ(game.read("Maps/Old.txt"), "the game's old text");
  EXPECT_EQ(game.read("Maps/Keep.dat"), "two's keep");
  EXPECT_FALSE(game.exists("Maps/NEW.dat"));

  const Outcome second = vkt({"undo", "2"});
  EXPECT_EQ(second.exitCode(), 0) << second.out << second.err;
  EXPECT_EQ(snapshot(game), original);
  std::vector<std::string> tree = game.contentTree();
  std::erase_if(tree, [](const std::string& name) { return name.ends_with(".vkt"); });
  EXPECT_EQ(tree, originalTree);
}

TEST(JournalEndToEnd, AGamePatchBetweenInstallAndUndoIsKeptUntilForced) {
  GameFolder game;
  game.write("data/maps/lake.dat", "the old lake map");
  game.write("addon.vkt", ArchiveBuilder().add("data/maps/lake.dat", "the add-on's map").bytes());
  vived("addon.vkt");
  game.write("data/maps/lake.dat", "the patched lake map");

  const Outcome kept = vkt({"undo", "1"});
  EXPECT_EQ(kept.exitCode(), 1) << kept.out << kept.err;
  EXPECT_EQ(game.read("data/maps/lake.dat"), "the patched lake map");
  EXPECT_NE(kept.out.find(".vived/backup/"), std::string::npos) << kept.out;
  EXPECT_NE(vkt({"verify"}).out.find("changed"), std::string::npos);

  const Outcome forced = vkt({"undo", "--force", "1"});
  EXPECT_EQ(forced.exitCode(), 0) << forced.out << forced.err;
  EXPECT_EQ(game.read("data/maps/lake.dat"), "the old lake map");
}

TEST(JournalEndToEnd, AJournalThatCannotBeWrittenCostsOneLineOnStandardError) {
  const std::string archive = ArchiveBuilder()
                                  .add("data/maps/lake.dat", "the add-on's map")
                                  .add("new.dat", "new")
                                  .add("old.dat", "", deleteFile)
                                  .bytes();
  auto install = [&archive](GameFolder& game) {
    game.write("data/maps/lake.dat", "the old lake map");
    game.write("old.dat", "old");
    game.write("addon.vkt", archive);
    return vived("addon.vkt");
  };
  GameFolder journaled;
  const Outcome withJournal = install(journaled);
  EXPECT_EQ(withJournal.err, "");
  EXPECT_TRUE(journaled.isFolder(".vived"));
  const std::map<std::string, std::string> expected = snapshot(journaled);
  const std::string expectedOut = withJournal.out;
  const int expectedStatus = withJournal.status;

  GameFolder blocked;
  blocked.write(".vived", "a file where the journal's folder goes");
  const Outcome without = install(blocked);
  EXPECT_EQ(without.out, expectedOut);
  EXPECT_EQ(without.status, expectedStatus);
  EXPECT_TRUE(without.err.starts_with(kJournalUnwritableStart)) << without.err;
  EXPECT_EQ(std::count(without.err.begin(), without.err.end(), '\n'), 1) << without.err;
  std::map<std::string, std::string> after = snapshot(blocked);
  after.erase(".vived");
  EXPECT_EQ(after, expected);
}

// A many-file archive that replaces, creates and deletes.
class KilledRuns : public ::testing::Test {
 protected:
  static constexpr int kFiles = 150;

  KilledRuns() {
    ArchiveBuilder builder;
    for (int i = 0; i < kFiles; ++i) {
      builder.add(numbered("game/", i), std::string(4096, static_cast<char>('a' + i % 26)) +
                                            "add-on " + std::to_string(i));
      builder.add(numbered("made/", i), "made " + std::to_string(i));
      if (i % 10 == 0) builder.add(numbered("doomed/", i), "", deleteFile);
    }
    game.write("many.vkt", builder.bytes());
    archive = builder.bytes();
    for (int i = 0; i < kFiles; ++i) {
      game.write(numbered("game/", i), "original " + std::to_string(i));
      if (i % 10 == 0) game.write(numbered("doomed/", i), "doomed original " + std::to_string(i));
    }
    original = snapshot(game);
  }

  std::chrono::microseconds timed(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  // Undoes every installation recorded, then forced what was kept (an
  // interrupted installation's own last files may be unknown to the
  // journal), then forgets it. Tells whether one was interrupted.
  bool undoEverything() {
    const bool interrupted = vkt({"history"}).out.find("interrupted") != std::string::npos;
    for (const std::string& id : installationIds()) {
      vkt({"undo", id});
      vkt({"undo", "--force", id});
      EXPECT_EQ(vkt({"forget", id}).exitCode(), 0);
    }
    return interrupted;
  }

  // Every original holds its bytes again. Created files whose record a kill
  // cut off may stay behind, with the archive's bytes, as may the
  // temporary files of a killed installer.
  void expectNoOriginalLost(const std::string& label) {
    const std::map<std::string, std::string> now = snapshot(game);
    for (const auto& [name, bytes] : original) {
      const auto found = now.find(name);
      ASSERT_NE(found, now.end()) << label << ": " << name << " is lost";
      EXPECT_EQ(found->second, bytes) << label << ": " << name;
    }
    for (const auto& [name, bytes] : now) {
      if (original.count(name) != 0 || name.find(platform::kTemporaryMark) != std::string::npos) {
        continue;
      }
      EXPECT_TRUE(name.starts_with("made/")) << label << ": " << name << " left behind";
    }
  }

  GameFolder game;
  std::string archive;
  std::map<std::string, std::string> original;
};

TEST_F(KilledRuns, AnInstallationKilledAtAnyMomentIsUndoneWithoutLosingAnOriginal) {
  const auto run = timed([] { vived("many.vkt"); });
  undoEverything();
  expectNoOriginalLost("undisturbed");
  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> moment(0, run.count());
  int interrupted = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    vived("many.vkt", std::chrono::microseconds(moment(random)));
    if (undoEverything()) ++interrupted;
    expectNoOriginalLost("install killed, attempt " + std::to_string(attempt));
  }
  std::printf("[ figures ] installations killed: 10, caught part-way: %d\n", interrupted);
}

TEST_F(KilledRuns, AnUndoKilledAtAnyMomentFinishesWhenRunAgain) {
  vived("many.vkt");
  std::string id = installationIds().front();
  const auto run = timed([&id] { vkt({"undo", id}); });
  expectNoOriginalLost("undisturbed");
  std::mt19937 random(1215);
  std::uniform_int_distribution<long> moment(0, run.count());
  int interrupted = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string label = "undo killed, attempt " + std::to_string(attempt);
    vived("many.vkt");
    id = installationIds().front();
    vkt({"undo", id}, std::chrono::microseconds(moment(random)));
    if (vkt({"history"}).out.find("undo interrupted") != std::string::npos) ++interrupted;
    const Outcome again = vkt({"undo", id});
    EXPECT_EQ(again.exitCode(), 0) << label << "\n" << again.out << again.err;
    expectNoOriginalLost(label);
    EXPECT_EQ(snapshot(game).size(), original.size()) << label;
  }
  std::printf("[ figures ] undos killed: 10, caught part-way: %d\n", interrupted);
}

}  // namespace
}  // namespace vived::testing
