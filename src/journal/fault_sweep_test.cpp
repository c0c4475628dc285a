// Faults by count: an install, an undo and a forget of a small add-on, with
// the 1st, 2nd, ... Nth call to the file system failing, or the program
// stopping there as a kill would stop it, for every N up to the last call
// the step makes. After each, the step is undone or run again, and every
// original must be back with nothing of the program's own left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "archive/installer.h"
#include "container/container_reporter.h"
#include "journal/journal.h"
#include "journal/journaling_file_system.h"
#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/game_folder.h"
#include "support/scripted_console.h"

namespace vived::journal {
namespace {

using testing::CallFaults;
using testing::FaultyFileSystem;
using testing::GameFolder;

// The add-on replaces a file, deletes one, and makes a file in a new folder
// and one beside the originals.
std::string addOn() {
  return ArchiveBuilder()
      .add("data/a.txt", "add-on a")
      .add("data/b.txt", "", deleteFile)
      .add("data/new/c.txt", "add-on c")
      .add("d.txt", "add-on d")
      .bytes();
}

void writeOriginals(GameFolder& game) {
  game.write("data/a.txt", "original a");
  game.write("data/b.txt", "original b");
  game.write("data/keep.txt", "original keep");
  game.write("addon.vkt", addOn());
}

// Every file and folder of the game folder but the journal's, with bytes.
std::map<std::string, std::string> snapshot(const GameFolder& game) {
  std::map<std::string, std::string> files;
  for (const std::string& name : game.contentTree()) {
    files[name] = name.back() == '/' ? "" : game.read(name).value_or("<unreadable>");
  }
  return files;
}

// The system's file systems, each with calls counted below it.
platform::OnDiskLayer countedBy(const std::shared_ptr<CallFaults>& calls) {
  return [calls](std::unique_ptr<platform::FileSystem> system) {
    return std::unique_ptr<platform::FileSystem>(
        std::make_unique<FaultyFileSystem>(std::move(system), calls));
  };
}

std::unique_ptr<platform::FileSystem> countedFolder(const std::shared_ptr<CallFaults>& calls) {
  return platform::openFileSystem(".", countedBy(calls));
}

// Installs the add-on as the program does, every replacement confirmed;
// what the journal says of its failures goes to err.
void install(const std::shared_ptr<CallFaults>& calls, std::ostream& err) {
  std::unique_ptr<InstallFileSystem> files = openInstallFileSystem(err, countedBy(calls));
  testing::ScriptedConsole console(std::string(8, 'y'));
  ConsoleReporter reporter(console);
  const std::unique_ptr<InstallObserver> observer = files->observe(reporter);
  installArchive("addon.vkt", *files, *observer);
  files->closeJournal();
}

// As vkt undo does it: what a killed installation noted ahead is undone
// with the rest.
void undo(const std::shared_ptr<CallFaults>& calls, std::int64_t installation) {
  std::string problem;
  std::unique_ptr<Journal> journal = Journal::openExisting(countedFolder(calls), problem);
  if (!journal) return;
  journal->recoverAhead();
  journal->undo(installation, false);
}

void forget(const std::shared_ptr<CallFaults>& calls, std::int64_t installation) {
  std::string problem;
  std::unique_ptr<Journal> journal = Journal::openExisting(countedFolder(calls), problem);
  if (journal) journal->forget(installation);
}

std::shared_ptr<CallFaults> noFaults() {
  return std::make_shared<CallFaults>();
}

// Undoes every installation the journal holds, newest first, without
// faults; none when it cannot be read.
std::optional<UndoReport> undoEverything() {
  std::string problem;
  std::unique_ptr<Journal> journal = Journal::openExisting(problem);
  if (!journal) return UndoReport{};
  journal->recoverAhead();
  const auto history = journal->history();
  if (!history) return std::nullopt;
  UndoReport all;
  for (const InstallationSummary& installation : *history) {
    if (!installation.canUndo()) continue;
    UndoReport report = journal->undo(installation.id, false);
    all.events.insert(all.events.end(), report.events.begin(), report.events.end());
  }
  return all;
}

std::string describe(const UndoReport& report) {
  std::string text;
  for (const UndoEvent& event : report.events) {
    text += std::to_string(static_cast<int>(event.step)) + " " + event.path + "\n";
  }
  return text;
}

enum class Fault { fail, stop };

// Runs step with its call numbered n failing (fail) or ending the process
// (stop, in a child process); false when the step made fewer calls than n,
// so that the sweep is over. faulted: the name of the call that failed.
bool runFaulted(Fault fault, std::int64_t n,
                const std::function<void(const std::shared_ptr<CallFaults>&)>& step,
                std::string& faulted) {
  auto calls = std::make_shared<CallFaults>();
  if (fault == Fault::fail) {
    calls->failAt = n;
    // A look that fails tells of a file that is not there, or of none
    // where one is: the sweep fails the calls that change the disk.
    calls->looksCount = false;
    step(calls);
    faulted = calls->faulted();
    return calls->calls() >= n;
  }
#ifdef _WIN32
  return false;
#else
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    calls->stopAt = n;
    calls->stop = [] { _exit(0); };
    step(calls);
    _exit(3);  // ran to its end: n is past the last call
  }
  int status = 0;
  waitpid(child, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 3);
#endif
}

// Sweeps n from 1 until the step runs to its end, each time in a new game
// folder that prepare sets up; check runs after each. Gives the number of
// calls the step makes.
std::int64_t sweep(Fault fault, const std::function<void(GameFolder&)>& prepare,
                   const std::function<void(const std::shared_ptr<CallFaults>&)>& step,
                   const std::function<void(GameFolder&, const std::string& label)>& check) {
  for (std::int64_t n = 1; n < 10000; ++n) {
    GameFolder game;
    prepare(game);
    std::string faulted;  // the call's name, where known
    if (!runFaulted(fault, n, step, faulted)) return n - 1;
    check(game, (fault == Fault::fail ? "failed at call " : "stopped at call ") +
                    std::to_string(n) + " " + faulted);
    if (::testing::Test::HasFailure()) return n;
  }
  ADD_FAILURE() << "the step never ran to its end";
  return 0;
}

// Every original back with its bytes, and nothing else: no file or folder
// of the add-on, and no temporary file, in the journal's folder neither.
void expectOriginalsOnly(GameFolder& game, const std::map<std::string, std::string>& originals,
                         const std::string& label, const std::string& told) {
  EXPECT_EQ(snapshot(game), originals) << label << "\n" << told;
  EXPECT_FALSE(testing::holdsTemporaryFile(game.tree())) << label;
}

void installed(GameFolder& game) {
  writeOriginals(game);
  std::ostringstream err;
  install(noFaults(), err);
  ASSERT_EQ(err.str(), "");
}

class JournalFaultSweep : public ::testing::TestWithParam<Fault> {
 protected:
  JournalFaultSweep() {
#ifndef _WIN32
    // Many small game folders, each flushed many times: in memory where the
    // system has such a folder, so that a sweep takes seconds.
    const char* before = std::getenv("TMPDIR");
    if (before != nullptr) previousTemp_ = before;
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
#endif
  }
  ~JournalFaultSweep() override {
#ifndef _WIN32
    if (previousTemp_) {
      setenv("TMPDIR", previousTemp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
#endif
  }

  void SetUp() override {
#ifdef _WIN32
    if (GetParam() == Fault::stop) GTEST_SKIP() << "a stop needs a child process (fork)";
#endif
    GameFolder game;
    writeOriginals(game);
    originals_ = snapshot(game);
  }

  const char* doing() const {
    return GetParam() == Fault::fail ? "failing" : "stopping";
  }

  std::map<std::string, std::string> originals_;
  std::optional<std::string> previousTemp_;
};

// Whatever call of the install fails or stops, an undo of what the journal
// holds gives every original back and leaves nothing behind; where the
// journal itself could not go on, it says so, and nothing of the program's
// own is left.
TEST_P(JournalFaultSweep, AnInstallCutShortIsUndoneToTheOriginals) {
  int journalBroken = 0;
  int temporariesLeft = 0;
  std::string told;  // what the journal said of its failures (a stop says nothing)
  const std::int64_t calls = sweep(
      GetParam(), writeOriginals,
      [&told](const std::shared_ptr<CallFaults>& faults) {
        std::ostringstream err;
        install(faults, err);
        told = err.str();
      },
      [&](GameFolder& game, const std::string& label) {
        const std::string err = std::move(told);
        told.clear();
        const std::optional<UndoReport> undone = undoEverything();
        ASSERT_TRUE(undone) << label;
        if (GetParam() == Fault::stop) {
          // A kill between staging a file and recording it leaves its
          // temporary file, which nothing names: the one thing allowed.
          std::map<std::string, std::string> now = snapshot(game);
          std::erase_if(now, [&](const auto& entry) {
            const bool left = entry.first.find(platform::kTemporaryMark) != std::string::npos;
            if (left) ++temporariesLeft;
            return left;
          });
          EXPECT_EQ(now, originals_) << label << "\n" << describe(*undone);
          return;
        }
        if (!err.empty()) {
          // The install went on without a journal, as it said: what it
          // replaced after that is its own, but nothing of the program's.
          ++journalBroken;
          EXPECT_FALSE(testing::holdsTemporaryFile(game.tree())) << label;
          return;
        }
        expectOriginalsOnly(game, originals_, label, describe(*undone));
      });
  std::printf(
      "[ sweep ] install, %s at each of its %lld calls: %d left the journal unwritable, %d a "
      "temporary file\n",
      doing(), static_cast<long long>(calls), journalBroken, temporariesLeft);
  EXPECT_GT(calls, 10);
}

// Whatever call of an undo fails or stops, the undo run again finishes it;
// a folder of the add-on's that it could not remove goes with the forget.
TEST_P(JournalFaultSweep, AnUndoCutShortFinishesWhenRunAgain) {
  const std::int64_t calls = sweep(
      GetParam(), installed, [](const std::shared_ptr<CallFaults>& faults) { undo(faults, 1); },
      [&](GameFolder& game, const std::string& label) {
        std::string problem;
        const std::unique_ptr<Journal> journal = Journal::openExisting(problem);
        ASSERT_TRUE(journal) << label << ": " << problem;
        journal->recoverAhead();
        const UndoReport again = journal->undo(1, false);
        EXPECT_FALSE(again.keptSomething()) << label << "\n" << describe(again);
        // A folder it could not remove goes with the next undo, of any
        // installation: the add-on's installed and undone once more.
        std::ostringstream err;
        install(noFaults(), err);
        undo(noFaults(), 2);
        expectOriginalsOnly(game, originals_, label, describe(again));
      });
  std::printf("[ sweep ] undo, %s at each of its %lld calls\n", doing(),
              static_cast<long long>(calls));
  EXPECT_GT(calls, 5);
}

// Whatever call of a forget fails or stops, the add-on's files stay as
// installed, and a forget run again removes every backup and leaves nothing
// of the program's own.
TEST_P(JournalFaultSweep, AForgetCutShortFinishesWhenRunAgain) {
  std::map<std::string, std::string> installedFiles;
  {
    GameFolder game;
    installed(game);
    installedFiles = snapshot(game);
  }
  const std::int64_t calls = sweep(
      GetParam(), installed, [](const std::shared_ptr<CallFaults>& faults) { forget(faults, 1); },
      [&](GameFolder& game, const std::string& label) {
        EXPECT_EQ(snapshot(game), installedFiles) << label;
        std::string problem;
        const std::unique_ptr<Journal> journal = Journal::openExisting(problem);
        ASSERT_TRUE(journal) << label << ": " << problem;
        const ForgetResult again = journal->forget(1);
        EXPECT_TRUE(again == ForgetResult::forgotten || again == ForgetResult::notFound) << label;
        EXPECT_FALSE(game.exists(".vived/backup/1")) << label;
        EXPECT_EQ(snapshot(game), installedFiles) << label;
        EXPECT_FALSE(testing::holdsTemporaryFile(game.tree())) << label;
      });
  std::printf("[ sweep ] forget, %s at each of its %lld calls\n", doing(),
              static_cast<long long>(calls));
  EXPECT_GT(calls, 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, JournalFaultSweep, ::testing::Values(Fault::fail, Fault::stop),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                           return std::string(param.param == Fault::fail ? "Failing" : "Stopping");
                         });

}  // namespace
}  // namespace vived::journal
