// The built programs together: vived journals what it installs, and vkt
// undoes it in any order, also after either program was killed part-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "common/game_paths.h"
#include "platform/file_system.h"
#include "pty_session.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/zip_maker.h"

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

// A program started in the working folder with no terminal (a key read
// gives -1 at once, which answers a replace question with yes), its output
// collected outside the game folder.
class Started {
 public:
  explicit Started(const std::vector<std::string>& arguments) {
    static int count = 0;
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++count);
    outPath_ = fs::temp_directory_path() / ("vived-e2e-out-" + tag);
    errPath_ = fs::temp_directory_path() / ("vived-e2e-err-" + tag);
    child_ = fork();
    if (child_ == 0) {
      setsid();
      dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      dup2(open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
      dup2(open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      std::vector<char*> argv;
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (!reaped_) {
      ::kill(child_, SIGKILL);
      finish();
    }
  }

  void kill(int signalNumber) { ::kill(child_, signalNumber); }
  // What it has written on standard error so far.
  std::string errSoFar() const { return slurp(errPath_); }
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) != child_) return true;
    exited_ = true;
    run_.status = status;
    return false;
  }

  Outcome finish() {
    if (!reaped_) {
      if (!exited_) waitpid(child_, &run_.status, 0);
      exited_ = true;
      reaped_ = true;
      run_.out = slurp(outPath_);
      run_.err = slurp(errPath_);
      fs::remove(outPath_);
      fs::remove(errPath_);
    }
    return run_;
  }

 private:
  pid_t child_ = -1;
  fs::path outPath_;
  fs::path errPath_;
  bool exited_ = false;
  bool reaped_ = false;
  Outcome run_;
};

// Runs a program to its end; with killAfter, SIGKILL comes then.
Outcome runProgram(const std::vector<std::string>& arguments,
                   std::optional<std::chrono::microseconds> killAfter = std::nullopt) {
  Started started(arguments);
  if (killAfter) {
    std::this_thread::sleep_for(*killAfter);
    started.kill(SIGKILL);
  }
  return started.finish();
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

// The installation records what it wrote, so content decides where the
// file's identity does not: a file written again with the same bytes (as a
// copy of the whole folder is) is the add-on's, and undo keeps a same-size
// edit whose time was put back.
TEST(JournalEndToEnd, InstalledFilesAreToldByTheirBytes) {
  GameFolder game;
  game.write("data/edited.dat", "the game's own bytes");
  game.write("addon.vkt", ArchiveBuilder()
                              .add("data/copied.dat", "the add-on's new file")
                              .add("data/edited.dat", "the add-on's bytes!!")
                              .bytes());
  ASSERT_EQ(vkt({"install", "--replace=always", "addon.vkt"}).exitCode(), 0);

  // Written again: another file, another time, the same bytes.
  const std::string copied = *game.read("data/copied.dat");
  ASSERT_TRUE(fs::remove(game.path() / "data/copied.dat"));
  game.write("data/copied.dat", copied);
  // Edited in place to the same size, its time put back.
  const fs::path edited = game.path() / "data/edited.dat";
  const auto stamp = fs::last_write_time(edited);
  {
    std::fstream file(edited, std::ios::in | std::ios::out | std::ios::binary);
    file.write("the player's bytes!!", 20);
  }
  fs::last_write_time(edited, stamp);

  // verify trusts an unchanged identity, and reads the bytes of the rest:
  // the edit moved the status-change time, which is part of the identity.
  const Outcome verified = vkt({"verify"});
  EXPECT_NE(verified.out.find("1 as installed, 1 changed since\n"), std::string::npos)
      << verified.out;
  const Outcome undone = vkt({"undo", "1"});
  EXPECT_EQ(undone.exitCode(), 1) << undone.out << undone.err;
  EXPECT_FALSE(game.exists("data/copied.dat")) << undone.out;
  EXPECT_EQ(game.read("data/edited.dat"), "the player's bytes!!");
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

// The names that one tree has and the other has not, the journal's
// folder aside; empty when none, and the first few otherwise.
std::string differences(const std::vector<std::string>& now,
                        const std::vector<std::string>& before) {
  std::string found;
  int shown = 0;
  auto note = [&](const std::vector<std::string>& one, const std::vector<std::string>& other,
                  const char* mark) {
    for (const std::string& name : one) {
      if (name.starts_with(".vived/") || std::binary_search(other.begin(), other.end(), name)) {
        continue;
      }
      if (++shown <= 8) found += mark + name + "\n";
    }
  };
  note(now, before, "+");
  note(before, now, "-");
  return found;
}

// A folder on another file system than the game folder's (/dev/shm where it
// is one), removed with all it holds when it goes; none where there is no
// such file system.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const GameFolder& game)
      : path_(fs::path("/dev/shm") / ("vived-e2e-other-disk-" + std::to_string(getpid()))) {
    std::error_code error;
    fs::create_directories(path_, error);
    struct stat here = {};
    struct stat there = {};
    available_ = !error && stat(game.path().c_str(), &here) == 0 &&
                 stat(path_.c_str(), &there) == 0 && here.st_dev != there.st_dev;
  }
  ~OtherFileSystem() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;

  bool available() const { return available_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool available_ = false;
};

// A folder of the game folder that leads to another file system (a link
// to another disk): backups there are copies, and undo brings them back.
TEST(JournalEndToEnd, AFolderOnAnotherFileSystemKeepsItsOriginals) {
  GameFolder game;
  const OtherFileSystem other(game);
  if (!other.available()) GTEST_SKIP() << "no other file system at /dev/shm";
  const fs::path& elsewhere = other.path();
  fs::create_directory_symlink(elsewhere, game.path() / "mods");
  game.write("mods/m.txt", "the player's m");
  game.write("mods/d.txt", "the player's d");
  game.write("data/a.dat", "the game's a");
  const std::map<std::string, std::string> original = {{"mods/m.txt", "the player's m"},
                                                       {"mods/d.txt", "the player's d"},
                                                       {"data/a.dat", "the game's a"}};
  game.write("addon.vkt", ArchiveBuilder()
                              .add("mods/m.txt", "the add-on's m")
                              .add("mods/d.txt", "", deleteFile)
                              .add("mods/n.txt", "the add-on's n")
                              .add("data/a.dat", "the add-on's a")
                              .bytes());

  const Outcome installed = vived("addon.vkt");
  EXPECT_EQ(installed.exitCode(), 255) << installed.out;
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(game.read("mods/m.txt"), "the add-on's m");
  EXPECT_FALSE(game.exists("mods/d.txt"));
  EXPECT_EQ(vkt({"verify"}).exitCode(), 0);

  const Outcome undone = vkt({"undo", "1"});
  EXPECT_EQ(undone.exitCode(), 0) << undone.out << undone.err;
  for (const auto& [name, bytes] : original) EXPECT_EQ(game.read(name), bytes) << name;
  EXPECT_FALSE(game.exists("mods/n.txt"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(elsewhere))
    left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"d.txt", "m.txt"}));
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Symbolic links that an add-on deletes (to a file, to a folder, leading
// nowhere, and one in a folder on another file system, which the backups
// make again from its text) are kept as themselves and never followed.
// (An absolute link is kept too, but never put back: see the crafted
// journals' tests.)
// Undo puts back each link with its text, the link to a folder once the
// folder that the add-on made in its place is gone; forget drops the kept
// links and leaves what they lead to.
TEST(JournalEndToEnd, LinksAnAddOnDeletesAreKeptAsLinksAndComeBackWithTheirText) {
  for (const char* then : {"undo", "forget"}) {
    SCOPED_TRACE(then);
    GameFolder game;
    const OtherFileSystem other(game);
    game.write("real/file.txt", "a file that a link leads to");
    game.write("real/folder/inside.txt", "in a folder that a link leads to");
    std::map<std::string, std::string> links = {{"data/to-file.txt", "../real/file.txt"},
                                                {"mods", "real/folder"},
                                                {"data/dangling", "nowhere/gone.txt"}};
    if (other.available()) {
      fs::create_directory_symlink(other.path(), game.path() / "far");
      links["far/link"] = "../a name there";
    }
    ArchiveBuilder addOn;
    for (const auto& [path, text] : links) {
      fs::create_directories((game.path() / path).parent_path());
      fs::create_symlink(text, game.path() / path);
      addOn.add(path, "", deleteFile);
    }
    addOn.add("mods/added.txt", "the add-on's, where the link was");
    game.write("addon.vkt", addOn.bytes());
    auto expectTargetsUntouched = [&game] {
      EXPECT_EQ(game.read("real/file.txt"), "a file that a link leads to");
      EXPECT_EQ(namesIn(game.path() / "real/folder"), std::vector<std::string>{"inside.txt"});
      EXPECT_EQ(game.read("real/folder/inside.txt"), "in a folder that a link leads to");
    };

    const Outcome installed = vived("addon.vkt");
    EXPECT_EQ(installed.exitCode(), 255) << installed.out << installed.err;
    EXPECT_EQ(installed.err, "");
    for (const auto& [path, text] : links) {
      EXPECT_FALSE(fs::is_symlink(game.path() / path)) << path;
    }
    EXPECT_EQ(game.read("mods/added.txt"), "the add-on's, where the link was");
    expectTargetsUntouched();
    if (other.available()) {
      EXPECT_EQ(namesIn(other.path()), std::vector<std::string>{});
    }
    const Outcome verified = vkt({"verify"});
    EXPECT_EQ(verified.exitCode(), 0) << verified.out << verified.err;
    const Outcome history = vkt({"history", "--json"});
    EXPECT_NE(history.out.find("\"deleted\":" + std::to_string(links.size())), std::string::npos)
        << history.out;

    const Outcome after = vkt({then, "1"});
    EXPECT_EQ(after.exitCode(), 0) << after.out << after.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(game.path() / ".vived/backup/1")));
    expectTargetsUntouched();
    if (std::string(then) == "forget") {
      for (const auto& [path, text] : links) {
        EXPECT_FALSE(fs::is_symlink(game.path() / path)) << path;
      }
      if (other.available()) {
        EXPECT_EQ(namesIn(other.path()), std::vector<std::string>{});
      }
      continue;
    }
    for (const auto& [path, text] : links) {
      ASSERT_TRUE(fs::is_symlink(game.path() / path)) << path << "\n" << after.out;
      EXPECT_EQ(fs::read_symlink(game.path() / path).string(), text) << path;
    }
    EXPECT_EQ(namesIn(game.path() / "mods"), std::vector<std::string>{"inside.txt"});
    if (other.available()) {
      EXPECT_EQ(namesIn(other.path()), std::vector<std::string>{"link"});
    }
    const Outcome undone = vkt({"verify"});
    EXPECT_EQ(undone.exitCode(), 0) << undone.out << undone.err;
  }
}

// --- One writer at a time ----------------------------------------------------

constexpr char kAnotherWriter[] =
    "Another installation is running in this game folder; waiting for it to end (Ctrl-C to give "
    "up)\n";

// The journal's folder holds one database file once no program has it open.
void expectJournalClosed(const GameFolder& game) {
  EXPECT_TRUE(game.exists(".vived/journal.db"));
  EXPECT_FALSE(game.exists(".vived/journal.db-wal"));
  EXPECT_FALSE(game.exists(".vived/journal.db-shm"));
}

std::string archiveOf(const std::string& stem, int files, const std::string& content) {
  ArchiveBuilder builder;
  for (int i = 0; i < files; ++i) builder.add(numbered(stem, i), content + std::to_string(i));
  return builder.bytes();
}

// Polls until the condition holds or five seconds pass.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(WriterLock, ASecondWriterWaitsForTheFirstOrEndsAtOnceWithNoWait) {
  GameFolder game;
  game.write("data/a.dat", "the game's a");
  game.write("addon.vkt", ArchiveBuilder().add("data/a.dat", "the add-on's a").bytes());
  ASSERT_EQ(vkt({"install", "--replace=always", "addon.vkt"}).exitCode(), 0);
  game.write("second.vkt", ArchiveBuilder().add("data/b.dat", "the second's b").bytes());

  platform::LockOutcome outcome = platform::LockOutcome::failed;
  auto held = testing::workingFolder().lockFile(".vived/lock", false, outcome);
  ASSERT_EQ(outcome, platform::LockOutcome::held);

  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"install", "--no-wait", "--replace=always", "second.vkt"},
        std::vector<std::string>{"undo", "--no-wait", "1"},
        std::vector<std::string>{"forget", "--no-wait", "1"}}) {
    const Outcome refused = vkt(command);
    EXPECT_EQ(refused.exitCode(), 2) << command[0];
    EXPECT_EQ(refused.err, kAnotherWriter) << command[0];
    EXPECT_EQ(refused.out, "") << command[0];
  }
  EXPECT_FALSE(game.exists("data/b.dat"));
  EXPECT_EQ(game.read("data/a.dat"), "the add-on's a");
  // Readers take no lock.
  const Outcome history = vkt({"history"});
  EXPECT_EQ(history.exitCode(), 0) << history.err;
  EXPECT_EQ(installationIds(), (std::vector<std::string>{"1"}));

  Started waiting({VIVED_PROGRAM, "second.vkt"});
  ASSERT_TRUE(eventually([&] { return waiting.errSoFar() == kAnotherWriter; }))
      << waiting.errSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(waiting.running());
  EXPECT_FALSE(game.exists("data/b.dat"));
  held.reset();
  const Outcome done = waiting.finish();
  EXPECT_EQ(done.exitCode(), 255) << done.out;
  EXPECT_EQ(done.err, kAnotherWriter);  // once
  EXPECT_EQ(game.read("data/b.dat"), "the second's b");
  EXPECT_EQ(installationIds(), (std::vector<std::string>{"2", "1"}));
  expectJournalClosed(game);
}

// Two programs started together, in each order of undo and install, end as
// if one had run after the other: every run is recorded whole and undoing
// everything that is left brings back the game's own files.
TEST(WriterLock, WritersStartedTogetherEndAsIfOneRanAfterTheOther) {
  struct Case {
    const char* name;
    bool installFirst;  // one installation is in place before the two start
    std::vector<std::string> first;
    std::vector<std::string> second;
  };
  const Case cases[] = {
      {"two installs in a folder without a journal",
       false,
       {VKT_PROGRAM, "install", "--replace=always", "one.vkt"},
       {VIVED_PROGRAM, "two.vkt"}},
      {"an install during an undo",
       true,
       {VKT_PROGRAM, "undo", "1"},
       {VKT_PROGRAM, "install", "--replace=always", "two.vkt"}},
      {"an undo during an install",
       true,
       {VKT_PROGRAM, "install", "--replace=always", "two.vkt"},
       {VKT_PROGRAM, "undo", "1"}},
  };
  constexpr int kFiles = 100;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    GameFolder game;
    for (int i = 0; i < kFiles; i += 2) game.write(numbered("data/f", i), "the game's file");
    const std::map<std::string, std::string> original = snapshot(game);
    game.write("one.vkt", archiveOf("data/f", kFiles, "one's "));
    game.write("two.vkt", archiveOf("data/f", kFiles, "two's "));
    if (test.installFirst) {
      ASSERT_EQ(vkt({"install", "--replace=always", "one.vkt"}).exitCode(), 0);
    }

    Started first(test.first);
    Started second(test.second);
    const Outcome firstDone = first.finish();
    const Outcome secondDone = second.finish();
    for (const Outcome* done : {&firstDone, &secondDone}) {
      EXPECT_TRUE(done->exitCode() == 0 || done->exitCode() == 255) << done->out << done->err;
      EXPECT_TRUE(done->err.empty() || done->err == kAnotherWriter) << done->err;
    }
    expectJournalClosed(game);
    const std::string history = vkt({"history"}).out;
    EXPECT_EQ(history.find("interrupted"), std::string::npos) << history;

    // Whatever is in place holds the bytes of one archive whole.
    const std::string sample = *game.read(numbered("data/f", 1));
    const std::string writer = sample.substr(0, sample.find(' ') + 1);
    if (sample != "the game's file") {
      for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(game.read(numbered("data/f", i)), writer + std::to_string(i)) << i;
      }
    }
    for (const std::string& id : installationIds()) {
      const Outcome undone = vkt({"undo", id});
      EXPECT_EQ(undone.exitCode(), 0) << id << undone.out << undone.err;
    }
    EXPECT_EQ(snapshot(game), original);
    expectJournalClosed(game);
  }
}

TEST(WriterLock, VivedClosesTheJournalAndReleasesTheLockBeforeItsFinalKey) {
  GameFolder game;
  game.write("data/a.dat", "the game's a");
  game.write("addon.vkt", ArchiveBuilder().add("data/a.dat", "the add-on's a").bytes());
  game.write("second.vkt", ArchiveBuilder().add("data/b.dat", "the second's b").bytes());

  PtySession session(VIVED_PROGRAM, {.arguments = {"addon.vkt"}});
  ASSERT_TRUE(session.started());
  // At the replace question the journal is open and the lock held: readers
  // read what earlier runs recorded, writers wait.
  ASSERT_TRUE(session.waitForText("- Do you want to replace the current file"));
  EXPECT_EQ(vkt({"history"}).exitCode(), 0);
  EXPECT_EQ(vkt({"verify"}).exitCode(), 0);
  EXPECT_EQ(vkt({"install", "--no-wait", "--replace=always", "second.vkt"}).exitCode(), 2);
  ASSERT_TRUE(session.type("y"));
  ASSERT_TRUE(session.waitForKeyMode());
  ASSERT_TRUE(session.waitForText("enjoy!"));
  expectJournalClosed(game);
  const Outcome second = vkt({"install", "--no-wait", "--replace=always", "second.vkt"});
  EXPECT_EQ(second.exitCode(), 0) << second.err;
  EXPECT_EQ(installationIds(), (std::vector<std::string>{"2", "1"}));
  ASSERT_TRUE(session.type("q"));
  const std::optional<int> status = session.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 'q');
  expectJournalClosed(game);
}

// vived killed outright while it installs a container's member, at a
// replace question: the player's own file of the member's name keeps its
// bytes, no copy of the member stays, and an undo leaves the folder as it
// was, a copy that an earlier killed run left behind removed too.
TEST(KilledContainerRuns, APlayersFileOfTheMembersNameAndNoCopyOfTheMemberStay) {
  GameFolder game;
  game.write("pack.vkt", "the player's own pack.vkt");
  game.write("Weather_Part2.VKT", "the player's own Weather_Part2.VKT");
  game.write("data/a.dat", "the game's a");
  const std::string member = ArchiveBuilder()
                                 .add("data/new.dat", "the add-on's new file")
                                 .add("data/a.dat", "the add-on's a")
                                 .bytes();
  ASSERT_TRUE(ZipMaker()
                  .add("weather_part2.vkt", ArchiveBuilder().add("data/w.dat", "w").bytes())
                  .add("mods/pack.vkt", member)
                  .writeTo((game.path() / "bundle.zip").string()));
  const auto contents = [&game] {
    std::map<std::string, std::string> found;
    for (const std::string& name : game.contentTree()) {
      found[name] = name.ends_with('/') ? "folder" : *game.read(name);
    }
    return found;
  };
  const std::map<std::string, std::string> before = contents();

  PtySession session(VIVED_PROGRAM, {});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitForText("containing a VKT file"));
  ASSERT_TRUE(session.type("bundle.zip\n"));
  // The first member is installed whole; the second has its copy unzipped
  // and its new file made, and asks before it replaces data/a.dat.
  ASSERT_TRUE(session.waitForText("- Do you want to replace the current file"));
  ASSERT_TRUE(session.sendSignal(SIGKILL));
  ASSERT_TRUE(session.waitForExit());
  EXPECT_EQ(game.read("pack.vkt"), "the player's own pack.vkt");
  EXPECT_EQ(game.read("Weather_Part2.VKT"), "the player's own Weather_Part2.VKT");
  EXPECT_EQ(game.read("data/w.dat"), "w");
  EXPECT_FALSE(holdsTemporaryFile(game.tree())) << differences(game.tree(), {});

  // Where the system names every file it writes, a killed run leaves its
  // copy under a name of the program's own.
  const std::string left = std::string(kMemberCopyMark) + "0123456789abcdef-1";
  game.write(left, member);
  for (const std::string id : {"2", "1"}) {
    const Outcome undone = vkt({"undo", id});
    EXPECT_EQ(undone.exitCode(), 0) << id << "\n" << undone.out << undone.err;
  }
  EXPECT_EQ(contents(), before);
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

// After a kill at any moment, a plain undo knows the add-on's own files,
// new and replacing, and leaves the folder exactly as it was: no file, no
// folder and no temporary of the killed run stays, and nothing is kept.
TEST_F(KilledRuns, AKilledInstallationIsUndoneWholeWithoutForce) {
  const std::vector<std::string> tree = game.tree();
  const auto run = timed([] { vived("many.vkt"); });
  ASSERT_EQ(vkt({"undo", "1"}).exitCode(), 0);
  std::mt19937 random(20261216);
  std::uniform_int_distribution<long> moment(run.count() / 10, run.count());
  std::string last = "1";
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string label = "install killed, attempt " + std::to_string(attempt);
    vived("many.vkt", std::chrono::microseconds(moment(random)));
    const std::string id = installationIds().front();
    if (id == last) {
      // Killed before it recorded anything: then it changed nothing either.
      EXPECT_EQ(differences(game.tree(), tree), "") << label;
      continue;
    }
    last = id;
    const Outcome undone = vkt({"undo", id});
    EXPECT_EQ(undone.exitCode(), 0) << label << "\n" << undone.out << undone.err;
    EXPECT_NE(undone.out.find("Installation " + id + " is undone\n"), std::string::npos)
        << label << "\n"
        << undone.out;
    EXPECT_EQ(differences(game.tree(), tree), "") << label;
    if (::testing::Test::HasFailure()) break;
  }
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
