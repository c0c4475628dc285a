// New files written on worker threads: on disk, what is printed, the files
// and their bytes are those of an install that writes them one by one.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "archive/installer.h"
#include "archive/new_file_pool.h"
#include "container/container_reporter.h"
#include "journal/journaling_file_system.h"
#include "support/game_folder.h"
#include "support/scripted_console.h"

namespace vived {
namespace {

using testing::GameFolder;
using testing::ScriptedConsole;

struct Installed {
  std::string output;
  std::vector<std::string> tree;
  std::vector<std::string> contents;  // each file of the tree, in its order
};

// Sets the count of workers for one scope.
class Workers {
 public:
  explicit Workers(unsigned count) : previous_(newFileWorkers()) { setNewFileWorkers(count); }
  ~Workers() { setNewFileWorkers(previous_); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

 private:
  unsigned previous_;
};

// How an install runs: with the journal, or under a limit of the size of
// the files written (as a full disk would fail them).
struct RunOptions {
  bool journaled = false;
  long fileSizeLimit = 0;
};

#ifndef _WIN32
// Writes past the limit fail (EFBIG) while this lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long bytes) {
    if (bytes <= 0) return;
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit limit = previous_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    EXPECT_TRUE(set_);
  }
  ~FileSizeLimit() {
    if (set_) setrlimit(RLIMIT_FSIZE, &previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit previous_ {};
  bool set_ = false;
};
#endif

// Installs archive in a fresh game folder that prepare sets up, through a
// file system of its own (so no name is remembered from another run).
Installed installWith(unsigned workers, const ArchiveBuilder& archive, const std::string& keys,
                      const std::function<void(GameFolder&)>& prepare = {},
                      RunOptions options = {}) {
  GameFolder game;
  if (prepare) prepare(game);
  game.write("addon.vkt", archive.bytes());
  ScriptedConsole console(keys);
  {
#ifndef _WIN32
    FileSizeLimit limit(options.fileSizeLimit);
#endif
    const bool journaled = options.journaled;
    Workers count(workers);
    ConsoleReporter reporter(console);
    if (journaled) {
      std::unique_ptr<journal::InstallFileSystem> files = journal::openInstallFileSystem(std::cerr);
      std::unique_ptr<InstallObserver> observer = files->observe(reporter);
      installArchive("addon.vkt", *files, *observer);
      files->closeJournal();
    } else {
      std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
      installArchive("addon.vkt", *files, reporter);
    }
  }
  Installed installed{console.output(), game.contentTree(), {}};
  for (const std::string& name : installed.tree) {
    installed.contents.push_back(name.back() == '/' ? "" : game.read(name).value_or("?"));
  }
  EXPECT_FALSE(testing::holdsTemporaryFile(installed.tree));
  return installed;
}

void expectSame(const Installed& one, const Installed& many) {
  EXPECT_EQ(one.output, many.output);
  EXPECT_EQ(one.tree, many.tree);
  EXPECT_EQ(one.contents, many.contents);
}

// New files over many folders, each in another folder than the one before,
// with entries that depend on earlier ones among them.
ArchiveBuilder mixedArchive() {
  ArchiveBuilder archive;
  for (int i = 0; i < 400; ++i) {
    archive.add(
        "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat",
        std::string(static_cast<std::size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26)));
    switch (i) {
      case 50:  // the same name in another case: a replacement, asked about
        archive.add("D3/F10.DAT", "replaced");
        break;
      case 100:  // a file written just before, deleted
        archive.add("d2/F100.dat", "", deleteFile);
        break;
      case 150:  // written only where a file is: the one just written
        archive.add("d3/f150.dat", "condition held", requireFile);
        archive.add("d3/none.dat", "never", requireFile);
        break;
      case 200:  // a file where a folder is wanted, and a folder where a file is
        archive.add("plain", "a file").add("plain/inside.dat", "no folder");
        archive.add("folder/x.dat", "x").add("FOLDER", "not a file");
        break;
      case 250:  // larger than a worker takes
        archive.add("d5/large.dat", std::string(NewFilePool::kLargestFile + 1, 'L'));
        break;
      default:
        break;
    }
  }
  return archive;
}

TEST(NewFileWorkers, OutputAndFilesAreThoseOfOneWorker) {
  const ArchiveBuilder archive = mixedArchive();
  const Installed one = installWith(1, archive, "y");
  const Installed four = installWith(4, archive, "y");
  expectSame(one, four);
  EXPECT_NE(one.output.find("d3/none.dat"), std::string::npos);  // the condition was told
  EXPECT_EQ(one.contents.size(), four.contents.size());
}

TEST(NewFileWorkers, JournaledInstallIsThatOfOneWorker) {
  const ArchiveBuilder archive = mixedArchive();
  const RunOptions journaled{true, 0};
  expectSame(installWith(1, archive, "y", {}, journaled),
             installWith(4, archive, "y", {}, journaled));
}

TEST(NewFileWorkers, FilesAlreadyThereAreAskedAboutInTurn) {
  ArchiveBuilder archive;
  for (int i = 0; i < 60; ++i) archive.add("n/" + std::to_string(i) + ".dat", "new");
  archive.add("old/kept.dat", "new bytes").add("n/after.dat", "after");
  const auto prepare = [](GameFolder& game) { game.write("OLD/Kept.dat", "old bytes"); };
  const Installed one = installWith(1, archive, "n", prepare);
  const Installed four = installWith(4, archive, "n", prepare);
  expectSame(one, four);
  EXPECT_NE(four.output.find("FILE ALREADY EXISTS"), std::string::npos);
}

#ifndef _WIN32
// A file-size limit makes writes past it fail, as a full disk would: the
// failure is told at its entry's place, and the files after it are written.
TEST(NewFileWorkers, AFailedWriteIsToldAtItsEntrysPlace) {
  ArchiveBuilder archive;
  for (int i = 0; i < 30; ++i) {
    archive.add("w/" + std::to_string(i) + ".dat",
                std::string(i == 12 ? 9000 : 100, static_cast<char>('0' + i % 10)));
  }
  std::vector<Installed> runs;
  for (unsigned workers : {1U, 4U})
    runs.push_back(installWith(workers, archive, "", {}, {false, 4096}));
  expectSame(runs[0], runs[1]);
  const std::string& output = runs[1].output;
  const std::size_t failed = output.find("Can't extract w/12.dat");
  ASSERT_NE(failed, std::string::npos) << output;
  EXPECT_LT(output.find("w/11.dat"), failed);
  EXPECT_GT(output.find("w/13.dat"), failed);
  // The archive, the folders and every file but the one.
  EXPECT_EQ(runs[1].tree.size(), 1u + 2u + 29u) << ::testing::PrintToString(runs[1].tree);
  EXPECT_EQ(std::count(runs[1].tree.begin(), runs[1].tree.end(), "w/12.dat"), 0);
}
#endif

// A staged file that only names its target and takes its bytes.
class NamedStagedFile : public platform::StagedFile {
 public:
  explicit NamedStagedFile(std::string target) : target_(std::move(target)) {}
  const std::string& target() const override { return target_; }
  bool replacesExisting() const override { return false; }
  platform::Status write(const char*, std::size_t) override { return {}; }
  platform::CopyResult copyFrom(platform::ReadableFile&, std::int64_t,
                                const platform::CopyProgress&) override {
    return platform::CopyResult::copied;
  }
  platform::Status finish() override { return {}; }
  platform::CommitResult commit() override { return platform::CommitResult::committed; }
  void discard() override {}

 private:
  std::string target_;
};

// A file in flight holds its name, and its folders' names, in every letter
// case the game takes; the name on disk counts, not the entry's bytes in the
// add-on's code page. Names that differ in more than letter case do not wait.
TEST(NewFileWorkers, AFileInFlightHoldsItsNameInAnyLetterCase) {
  struct Case {
    const char* given;   // the entry's name, in its code page
    const char* onDisk;  // decoded
    std::vector<const char*> held;
    std::vector<const char*> free;
  };
  const Case cases[] = {
      {"Data\\Maps/lake.dat",
       "Data\\Maps/lake.dat",
       {"./data//maps/./Lake.DAT", "DATA/maps/LAKE.DAT/x"},
       {"data/maps/lake.da", "data/maps"}},
      {"\xc9t\xe9.txt",
       "\u00c9t\u00e9.txt",
       {"\u00e9T\u00c9.TXT"},
       {"ete.txt", "\u00c8t\u00e8.txt"}},
      {"\xc6\xf3\xea/a",
       "\u0416\u0443\u043a/a",
       {"\u0436\u0423\u041a/A/b"},
       {"\u0436\u0443\u043a\u0438/a"}},
      {"\x82\x60\x82\x61", "\uff21\uff22", {"\uff41\uff42"}, {"\uff41\uff43", "ab"}},
      {"\xce\xa3.txt", "\u03a3.txt", {"\u03c3.TXT"}, {"\u03c2.txt", "\u0436.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDisk);
    NewFilePool pool(1);
    pool.add(std::make_unique<NamedStagedFile>(c.onDisk), {'x'},
             {c.given, c.given, NewFileOutcome::committed}, [](const NewFileDone&) {});
    for (const char* path : c.held) EXPECT_TRUE(pool.sharesAName(path)) << path;
    for (const char* path : c.free) EXPECT_FALSE(pool.sharesAName(path)) << path;
    std::vector<std::string> told;
    pool.drain([&told](const NewFileDone& done) { told.push_back(done.path); });
    EXPECT_EQ(told, std::vector<std::string>{c.given});
    EXPECT_FALSE(pool.sharesAName(c.onDisk));
  }
}

}  // namespace
}  // namespace vived
