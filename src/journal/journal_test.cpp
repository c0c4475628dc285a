// The journal through its recording API, as the installer drives it, and
// undo in every order.
#include "journal/journal.h"

#include "journal/database.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/installer.h"
#include "common/game_paths.h"
#include "platform/file_system_layer.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/game_folder.h"
#include "support/installs.h"

namespace vived::journal {
namespace {

// The system's file system as one without hard links, so that the copy
// the journal then makes can be tested anywhere.
class NoHardLinks final : public platform::FileSystemLayer {
 public:
  NoHardLinks() : FileSystemLayer(platform::openFileSystem(".")) {}
  platform::LinkResult hardLink(const std::string&, const std::string&) override {
    return platform::LinkResult::noHardLinks;
  }
};

// While it lives, the journals that the test opens see no hard links.
class WithoutHardLinks {
 public:
  explicit WithoutHardLinks(bool& without) : without_(without) { without_ = true; }
  ~WithoutHardLinks() { without_ = false; }
  WithoutHardLinks(const WithoutHardLinks&) = delete;
  WithoutHardLinks& operator=(const WithoutHardLinks&) = delete;

 private:
  bool& without_;
};

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Writes a file the way the installer does: announced to the journal, written
// beside its target and renamed over it, then reported written. commitFirst:
// the journal is committed before the rename, as the installer's batches do.
bool installFile(Journal& journal, const std::string& path, const std::string& content,
                 bool commitFirst = true) {
  platform::FileSystem& files = testing::workingFolder();
  const bool exists = fileExists(files, path);
  if (exists) {
    journal.beforeReplace(path);
  } else {
    journal.beforeCreate(path);
  }
  std::unique_ptr<platform::StagedFile> file = files.stage(path, !exists);
  if (!file) {
    createFolders(files, path);
    file = files.stage(path, !exists);
  }
  if (!file || !file->write(content.data(), content.size())) {
    journal.writeAbandoned(path);
    return false;
  }
  if (commitFirst) journal.commit();
  if (file->commit() != platform::CommitResult::committed) {
    journal.writeAbandoned(path);
    return false;
  }
  journal.afterWrite(path);
  return true;
}

std::unique_ptr<Journal> openJournal(bool withoutHardLinks = false) {
  std::string problem;
  auto journal = withoutHardLinks
                     ? Journal::openForInstalling(std::make_unique<NoHardLinks>(), problem)
                     : Journal::openForInstalling(problem);
  EXPECT_TRUE(journal) << problem;
  return journal;
}

// Every file below the folder with its bytes, and every folder (ending in
// '/'), .vived aside.
std::map<std::string, std::string> snapshot(const ScratchFolder& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& entry : folder.tree()) {
    if (entry.rfind(".vived", 0) == 0) continue;
    if (entry.back() == '/') {
      files[entry] = "";
    } else {
      files[entry] = folder.read(entry).value_or("<unreadable>");
    }
  }
  return files;
}

// --- The randomised model ---------------------------------------------------

// What a path holds in the model: bytes, or nothing.
using Content = std::optional<std::string>;

struct ModelInstallation {
  std::int64_t id = 0;
  bool inPlace = true;
  std::map<std::string, Content> wrote;  // the path's state after this installation changed it
};

class JournalModel {
 public:
  JournalModel(std::uint32_t seed, ScratchFolder& folder) : random_(seed), folder_(folder) {}

  void makeOriginals() {
    for (const std::string& path : paths_) {
      if (chance(0.5)) {
        folder_.write(path, "original " + path);
        originals_[path] = "original " + path;
      } else {
        originals_[path] = std::nullopt;
      }
    }
  }

  void install() {
    auto journal = openJournal();
    ASSERT_TRUE(journal);
    ASSERT_TRUE(
        journal->beginInstallation("pack" + std::to_string(installations_.size()) + ".vkt",
                                   1700000000 + static_cast<std::int64_t>(installations_.size())));
    ModelInstallation installation;
    const int entries = 1 + pick(7);
    const bool commitEachFile = chance(0.5);
    for (int i = 0; i < entries; ++i) {
      const std::string& path =
          paths_[static_cast<std::size_t>(pick(static_cast<int>(paths_.size())))];
      const bool exists = fileExists(testing::workingFolder(), path);
      if (chance(0.25)) {
        const DeleteResult result = journal->deleteWithBackup(path);
        ASSERT_EQ(result, exists ? DeleteResult::deleted : DeleteResult::missing) << path;
        // Found or not, the path is left without a file: an undo of an
        // earlier installation keeps it so while this one is in place.
        installation.wrote[path] = std::nullopt;
        continue;
      }
      if (exists && chance(0.3)) {
        journal->passed(path, Passed::skipped);  // the user answered no
        continue;
      }
      const std::string content = "v" + std::to_string(++version_) + " " + path +
                                  std::string(static_cast<std::size_t>(pick(40)), 'x');
      ASSERT_TRUE(installFile(*journal, path, content, commitEachFile)) << path;
      installation.wrote[path] = content;
    }
    journal->endInstallation();
    ASSERT_FALSE(journal->takeProblem());
    installation.id = static_cast<std::int64_t>(installations_.size()) + 1;
    installations_.push_back(installation);
  }

  void undo(std::int64_t id) {
    auto journal = openJournal();
    ASSERT_TRUE(journal);
    const UndoReport report = journal->undo(id, false);
    ASSERT_EQ(report.result, UndoResult::done) << "installation " << id;
    EXPECT_FALSE(report.keptSomething()) << "installation " << id;
    installations_[static_cast<std::size_t>(id - 1)].inPlace = false;
  }

  // Every path holds what the latest installation in place wrote there, or
  // its original.
  void check(const std::string& when) const {
    for (const std::string& path : paths_) {
      Content expected = originals_.at(path);
      for (const ModelInstallation& installation : installations_) {
        const auto wrote = installation.wrote.find(path);
        if (installation.inPlace && wrote != installation.wrote.end()) expected = wrote->second;
      }
      const Content actual = folder_.isFolder(path) ? Content("<folder>") : folder_.read(path);
      ASSERT_EQ(actual, expected) << path << " " << when;
    }
  }

  std::vector<std::int64_t> inPlace() const {
    std::vector<std::int64_t> ids;
    for (const ModelInstallation& installation : installations_) {
      if (installation.inPlace) ids.push_back(installation.id);
    }
    return ids;
  }

  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  std::size_t installed() const { return installations_.size(); }

 private:
  std::mt19937 random_;
  ScratchFolder& folder_;
  const std::vector<std::string> paths_ = {"a.dat",         "b.dat",           "data/c.dat",
                                           "data/d.dat",    "data/deep/e.dat", "maps/f.map",
                                           "maps/sub/g.map"};
  std::map<std::string, Content> originals_;
  std::vector<ModelInstallation> installations_;
  int version_ = 0;
};

TEST(JournalModelTest, OverlappingInstallationsUndoneInRandomOrders) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchFolder folder;
    JournalModel model(seed, folder);
    model.makeOriginals();
    const auto original = snapshot(folder);
    // Installs and undos interleaved, then the rest undone in a random order.
    while (model.installed() < 6) {
      const auto inPlace = model.inPlace();
      if (!inPlace.empty() && model.chance(0.3)) {
        const std::int64_t id =
            inPlace[static_cast<std::size_t>(model.pick(static_cast<int>(inPlace.size())))];
        ASSERT_NO_FATAL_FAILURE(model.undo(id));
        ASSERT_NO_FATAL_FAILURE(model.check("after undoing " + std::to_string(id)));
      } else {
        ASSERT_NO_FATAL_FAILURE(model.install());
        ASSERT_NO_FATAL_FAILURE(
            model.check("after installing " + std::to_string(model.installed())));
      }
    }
    for (auto left = model.inPlace(); !left.empty(); left = model.inPlace()) {
      const std::int64_t id =
          left[static_cast<std::size_t>(model.pick(static_cast<int>(left.size())))];
      ASSERT_NO_FATAL_FAILURE(model.undo(id));
      ASSERT_NO_FATAL_FAILURE(model.check("after undoing " + std::to_string(id)));
    }
    EXPECT_EQ(snapshot(folder), original);
  }
}

// --- Fixed cases --------------------------------------------------------------

class JournalTest : public ::testing::Test {
 protected:
  std::int64_t installOne(
      const std::vector<std::pair<std::string, std::optional<std::string>>>& entries) {
    auto journal = openJournal(withoutHardLinks_);
    EXPECT_TRUE(journal->beginInstallation("pack.vkt", 1700000000));
    for (const auto& [path, content] : entries) {
      if (content) {
        EXPECT_TRUE(installFile(*journal, path, *content));
      } else {
        journal->deleteWithBackup(path);
      }
    }
    journal->endInstallation();
    return ++installed_;
  }

  UndoReport undo(std::int64_t id, bool force = false) {
    return openJournal(withoutHardLinks_)->undo(id, force);
  }

  // Rewrites a file in place, as a game patch would, with another size so
  // that the change shows whatever the clock's resolution.
  void patch(const std::string& path, const std::string& content) { folder_.write(path, content); }

  ScratchFolder folder_;
  std::int64_t installed_ = 0;
  bool withoutHardLinks_ = false;  // see WithoutHardLinks
};

TEST_F(JournalTest, AGamePatchBetweenInstallAndUndoIsKeptUnlessForced) {
  folder_.write("data/x.dat", "original");
  folder_.write("data/y.dat", "other original");
  const std::int64_t id = installOne({{"data/x.dat", "add-on"}, {"data/y.dat", "add-on y"}});
  patch("data/x.dat", "patched by the game");

  UndoReport report = undo(id);
  ASSERT_EQ(report.result, UndoResult::done);
  EXPECT_TRUE(report.keptSomething());
  EXPECT_EQ(folder_.read("data/x.dat"), "patched by the game");
  EXPECT_EQ(folder_.read("data/y.dat"), "other original");
  const auto kept =
      std::find_if(report.events.begin(), report.events.end(),
                   [](const UndoEvent& e) { return e.step == UndoStep::keptChanged; });
  ASSERT_NE(kept, report.events.end());
  EXPECT_EQ(kept->path, "data/x.dat");
  EXPECT_EQ(folder_.read(kept->backup), "original");  // the backup is kept and shown

  report = undo(id, true);
  EXPECT_FALSE(report.keptSomething());
  EXPECT_EQ(folder_.read("data/x.dat"), "original");
  ASSERT_EQ(report.events.size(), 1u);
  EXPECT_EQ(report.events[0].step, UndoStep::forced);
  EXPECT_EQ(folder_.read(report.events[0].backup), "patched by the game");
  EXPECT_EQ(undo(id).result, UndoResult::alreadyUndone);
}

TEST_F(JournalTest, APatchBetweenTwoInstallationsStopsTheHandOver) {
  folder_.write("x.dat", "original");
  const std::int64_t first = installOne({{"x.dat", "first"}});
  patch("x.dat", "patched in between");
  const std::int64_t second = installOne({{"x.dat", "second"}});

  UndoReport report = undo(first);
  EXPECT_TRUE(report.keptSomething());
  EXPECT_EQ(folder_.read("x.dat"), "second");
  // Undoing the second still brings back the patched file it replaced.
  report = undo(second);
  EXPECT_FALSE(report.keptSomething());
  EXPECT_EQ(folder_.read("x.dat"), "patched in between");
}

TEST_F(JournalTest, AFileCreatedAndChangedSinceIsKeptOrMovedAside) {
  const std::int64_t id = installOne({{"new/x.dat", "add-on"}});
  patch("new/x.dat", "the player's own version");
  UndoReport report = undo(id);
  EXPECT_TRUE(report.keptSomething());
  EXPECT_EQ(folder_.read("new/x.dat"), "the player's own version");
  report = undo(id, true);
  EXPECT_FALSE(folder_.exists("new/x.dat"));
  EXPECT_FALSE(folder_.exists("new"));
  ASSERT_FALSE(report.events.empty());
  EXPECT_EQ(report.events[0].step, UndoStep::forcedRemoval);
  EXPECT_EQ(folder_.read(report.events[0].backup), "the player's own version");
}

TEST_F(JournalTest, FoldersGoOnlyOnceEmptyAndOnlyThoseTheInstallationMade) {
  folder_.write("old/keep.dat", "original");
  const std::int64_t first = installOne({{"old/new/a.dat", "a"}, {"fresh/deep/b.dat", "b"}});
  const std::int64_t second = installOne({{"fresh/deep/c.dat", "c"}});
  undo(first);
  EXPECT_TRUE(folder_.isFolder("fresh/deep"));  // c.dat is still there
  EXPECT_FALSE(folder_.exists("old/new"));
  EXPECT_TRUE(folder_.isFolder("old"));
  undo(second);
  EXPECT_FALSE(folder_.exists("fresh"));
  EXPECT_EQ(folder_.read("old/keep.dat"), "original");
}

TEST_F(JournalTest, APathWrittenAgainInOneInstallationIsRecordedOnce) {
  folder_.write("a.dat", "original a");
  const std::int64_t first = installOne({{"b.dat", "b"}});
  // Each write is committed before the next, so the later ones find the
  // first record in the database, not in memory.
  const std::int64_t second = installOne({{"a.dat", "one"},
                                          {"c.dat", "c"},
                                          {"a.dat", std::nullopt},
                                          {"c.dat", "c again"},
                                          {"a.dat", "two"},
                                          {"b.dat", "b again"}});
  const auto backups = std::distance(fs::directory_iterator(".vived/backup/2"), {});
  EXPECT_EQ(backups, 2) << "a.dat and b.dat, once each";
  const UndoReport report = undo(second);
  EXPECT_FALSE(report.keptSomething());
  EXPECT_EQ(folder_.read("a.dat"), "original a");
  EXPECT_EQ(folder_.read("b.dat"), "b");
  EXPECT_FALSE(folder_.exists("c.dat"));
  undo(first);
  EXPECT_FALSE(folder_.exists("b.dat"));
}

TEST_F(JournalTest, RowsThatSpellTheirKeyOutMatchRowsThatLeaveItToThePath) {
  // Journals made before a key equal to the path was stored empty spell every
  // key out; a later installation over the same file must still be found.
  folder_.write("data/a.dat", "original");
  const std::int64_t first = installOne({{"data/a.dat", "first"}});
  {
    Database db;
    ASSERT_TRUE(db.open(kDatabase, false));
    ASSERT_TRUE(db.execute("UPDATE changes SET key = path WHERE key = ''"));
  }
  const std::int64_t second = installOne({{"data/a.dat", "second"}});
  EXPECT_FALSE(undo(first).keptSomething());
  EXPECT_EQ(folder_.read("data/a.dat"), "second") << "the later installation stays";
  EXPECT_FALSE(undo(second).keptSomething());
  EXPECT_EQ(folder_.read("data/a.dat"), "original");
}

TEST_F(JournalTest, AnInterruptedUndoRunsAgainToTheEnd) {
  folder_.write("a.dat", "original a");
  folder_.write("b.dat", "original b");
  const std::int64_t id = installOne({{"a.dat", "new a"}, {"b.dat", "new b"}, {"c.dat", "new c"}});
  // The first restore happened, and the process died before recording it:
  // the backup was renamed over the file.
  fs::rename(".vived/backup/1/1", "a.dat");
  const UndoReport report = undo(id);
  EXPECT_FALSE(report.keptSomething());
  EXPECT_EQ(folder_.read("a.dat"), "original a");
  EXPECT_EQ(folder_.read("b.dat"), "original b");
  EXPECT_FALSE(folder_.exists("c.dat"));
}

TEST_F(JournalTest, AWriteThatNeverHappenedLeavesNothingToUndo) {
  folder_.write("a.dat", "original");
  auto journal = openJournal();
  journal->beginInstallation("pack.vkt", 1700000000);
  journal->beforeReplace("a.dat");
  journal->beforeCreate("b.dat");
  journal->commit();
  journal.reset();  // the process ends here, with the installation interrupted
  EXPECT_EQ(openJournal()->history()->at(0).state, InstallationState::interrupted);
  const UndoReport report = undo(1);
  EXPECT_FALSE(report.keptSomething());
  EXPECT_EQ(folder_.read("a.dat"), "original");
  EXPECT_FALSE(folder_.exists(".vived/backup/1/1"));  // the backup of a file never replaced
  EXPECT_FALSE(folder_.exists("b.dat"));
}

// The copies of container members that killed runs left in the game folder
// go when a writer next opens the journal; this run's own copies, a link of
// such a name and files elsewhere stay.
TEST_F(JournalTest, AWriterRemovesTheMemberCopiesThatKilledRunsLeft) {
  const std::string left = std::string(kMemberCopyMark) + "0123456789abcdef-0";
  const std::string leftStaged = left + ".vived-tmp-99-1";
  const std::string own = nextMemberCopyName();
  folder_.write(left, "a copy a killed run left");
  folder_.write(leftStaged, "a copy a killed run left, still staged");
  folder_.write(own, "this run's copy, in use");
  folder_.write("data/" + left, "not the game folder's own");
  folder_.write("vived-tmp-memberless.txt", "not a member's copy");
#ifndef _WIN32
  const std::string link = std::string(kMemberCopyMark) + "fedcba9876543210-3";
  fs::create_symlink(own, link);
#endif

  ASSERT_TRUE(openJournal());

  EXPECT_FALSE(folder_.exists(left));
  EXPECT_FALSE(folder_.exists(leftStaged));
  EXPECT_EQ(folder_.read(own), "this run's copy, in use");
  EXPECT_TRUE(folder_.exists("data/" + left));
  EXPECT_TRUE(folder_.exists("vived-tmp-memberless.txt"));
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(link));
#endif
}

TEST_F(JournalTest, DeletedFilesGoIntoTheBackupFolderAndComeBack) {
  folder_.write("data/gone.dat", "original");
  folder_.makeFolder("data/folder");
  auto journal = openJournal();
  journal->beginInstallation("pack.vkt", 1700000000);
  EXPECT_EQ(journal->deleteWithBackup("data/gone.dat"), DeleteResult::deleted);
  EXPECT_EQ(journal->deleteWithBackup("data/none.dat"), DeleteResult::missing);
  EXPECT_EQ(journal->deleteWithBackup("data/folder"), DeleteResult::failed);
  journal->endInstallation();
  EXPECT_FALSE(folder_.exists("data/gone.dat"));
  EXPECT_TRUE(folder_.isFolder("data/folder"));
  const auto history = openJournal()->history();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->at(0).deleted, 1);
  EXPECT_EQ(history->at(0).created + history->at(0).replaced, 0);
  undo(1);
  EXPECT_EQ(folder_.read("data/gone.dat"), "original");
}

TEST_F(JournalTest, BackupsAreHardLinksCostingNoCopy) {
  folder_.write("a.dat", "original");
  const auto before = testing::workingFolder().fileIdentity("a.dat");
  installOne({{"a.dat", "new"}});
  const auto backup = testing::workingFolder().fileIdentity(".vived/backup/1/1");
  ASSERT_TRUE(before && backup);
  EXPECT_EQ(backup->inode, before->inode);
}

TEST_F(JournalTest, VerifyTellsChangedFromUnchanged) {
  folder_.write("a.dat", "original");
  installOne({{"a.dat", "one"}, {"b.dat", "two"}, {"c.dat", "three"}});
  installOne({{"a.dat", "one again"}});
  patch("b.dat", "changed b");
  fs::remove("c.dat");
  const auto files = openJournal()->verify();
  ASSERT_TRUE(files);
  std::map<std::string, std::pair<std::int64_t, FileState>> states;
  for (const VerifiedFile& file : *files) states[file.path] = {file.installation, file.state};
  EXPECT_EQ(states["a.dat"], std::make_pair(std::int64_t{2}, FileState::unchanged));
  EXPECT_EQ(states["b.dat"], std::make_pair(std::int64_t{1}, FileState::changed));
  EXPECT_EQ(states["c.dat"], std::make_pair(std::int64_t{1}, FileState::missing));
}

// A file announced, given up (its folder was missing) and announced again
// leaves a gap among the changes waiting for the next batch: what is written
// after it must still be recorded against its own change.
TEST_F(JournalTest, WritesAfterAnAnnouncementGivenUpAreRecordedAsTheirOwn) {
  auto journal = openJournal();
  journal->beginInstallation("pack.vkt", 1700000000);
  ASSERT_TRUE(installFile(*journal, "a.dat", "a", false));
  journal->beforeCreate("new/b.dat");
  journal->writeAbandoned("new/b.dat");
  ASSERT_TRUE(installFile(*journal, "new/b.dat", "b", false));
  ASSERT_TRUE(installFile(*journal, "c.dat", "c", false));
  journal->endInstallation();
  const auto files = journal->verify();
  ASSERT_TRUE(files);
  std::map<std::string, FileState> states;
  for (const VerifiedFile& file : *files) states[file.path] = file.state;
  EXPECT_EQ(states, (std::map<std::string, FileState>{{"a.dat", FileState::unchanged},
                                                      {"c.dat", FileState::unchanged},
                                                      {"new/b.dat", FileState::unchanged}}));
}

TEST_F(JournalTest, FilesRecordedTogetherAreEachRecordedAsTheirOwn) {
  // More files than the journal writes in one statement, and some over, with
  // a replaced file and paths whose key is not their spelling among them:
  // each row must hold its own file's path and identity.
  folder_.write("old/f7.dat", "original 7");
  auto journal = openJournal();
  journal->beginInstallation("pack.vkt", 1700000000);
  std::map<std::string, FileState> expected;
  for (int i = 0; i < 70; ++i) {
    const char* folder = i % 10 == 5 ? "Cap/F" : i % 2 ? "old/f" : "new/f";
    const std::string path = folder + std::to_string(i) + ".dat";
    ASSERT_TRUE(
        installFile(*journal, path, "v" + std::string(static_cast<std::size_t>(i), 'x'), false));
    expected[path] = FileState::unchanged;
  }
  journal->endInstallation();
  const auto files = journal->verify();
  ASSERT_TRUE(files);
  std::map<std::string, FileState> states;
  for (const VerifiedFile& file : *files) states[file.path] = file.state;
  EXPECT_EQ(states, expected);
  journal.reset();
  EXPECT_FALSE(undo(1).keptSomething());
  EXPECT_EQ(snapshot(folder_),
            (std::map<std::string, std::string>{{"old/", ""}, {"old/f7.dat", "original 7"}}));
}

TEST_F(JournalTest, LaterWritesFindTheChangesOfEarlierBatches) {
  // More than one batch of new files: writing a path of an earlier batch
  // again (one spelled as its key, one not), deleting one and replacing one
  // must find their records in the database, as they find those still in
  // memory.
  folder_.write("old/f7.dat", "original 7");
  folder_.write("old/kept.dat", "original kept");
  auto journal = openJournal();
  journal->beginInstallation("pack.vkt", 1700000000);
  std::map<std::string, FileState> expected;
  for (int i = 0; i < 2600; ++i) {
    const std::string path = std::string(i % 2 ? "old/f" : "new/f") + std::to_string(i) + ".dat";
    ASSERT_TRUE(installFile(*journal, path, "v" + std::to_string(i), false)) << path;
    expected[path] = FileState::unchanged;
    if (i == 0 || i == 1030) {
      ASSERT_TRUE(installFile(*journal, "Cap/./First.dat", "cap " + std::to_string(i), false));
      expected["Cap/./First.dat"] = FileState::unchanged;
    }
    if (i == 1030 || i == 2060) {
      ASSERT_TRUE(installFile(*journal, "new/f0.dat", "again " + std::to_string(i), false));
    }
    if (i == 1040) {
      EXPECT_EQ(journal->deleteWithBackup("old/f7.dat"), DeleteResult::deleted);
      expected.erase("old/f7.dat");
    }
    if (i == 2070) {
      ASSERT_TRUE(installFile(*journal, "old/kept.dat", "replaced", false));
      expected["old/kept.dat"] = FileState::unchanged;
    }
  }
  journal->endInstallation();
  ASSERT_FALSE(journal->takeProblem());
  const auto files = journal->verify();
  ASSERT_TRUE(files);
  std::map<std::string, FileState> states;
  for (const VerifiedFile& file : *files) {
    if (file.path != "old/f7.dat") states[file.path] = file.state;
  }
  EXPECT_EQ(states, expected);
  journal.reset();
  EXPECT_FALSE(undo(1).keptSomething());
  EXPECT_EQ(snapshot(folder_),
            (std::map<std::string, std::string>{
                {"old/", ""}, {"old/f7.dat", "original 7"}, {"old/kept.dat", "original kept"}}));
}

TEST_F(JournalTest, FilesAfterAWriteGivenUpKeepTheirIds) {
  // A write given up leaves its id unused, still in memory or written
  // already: the files after it keep the ids they were recorded under,
  // which a later write of one of them, in another batch, looks up.
  installOne({{"first.dat", "first"}});
  const auto original = snapshot(folder_);
  for (const bool givenUpAfterCommit : {false, true}) {
    SCOPED_TRACE(givenUpAfterCommit ? "given up after a commit" : "given up in memory");
    auto journal = openJournal();
    ASSERT_TRUE(journal->beginInstallation("pack.vkt", 1700000000));
    journal->beforeCreate("gone.dat");
    if (givenUpAfterCommit) journal->commit();
    journal->writeAbandoned("gone.dat");
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(installFile(*journal, "new/f" + std::to_string(i) + ".dat", "v", false));
    }
    journal->commit();
    ASSERT_TRUE(installFile(*journal, "new/f20.dat", "again", false));
    journal->endInstallation();
    ASSERT_FALSE(journal->takeProblem());
    journal.reset();
    EXPECT_FALSE(undo(++installed_).keptSomething());
    EXPECT_EQ(snapshot(folder_), original);
  }
}

TEST_F(JournalTest, ACopiedFolderIsRecognisedByContentOnceVerified) {
  installOne({{"a.dat", "the add-on's bytes"}});
  ASSERT_EQ(openJournal()->verify()->at(0).state, FileState::unchanged);  // records the CRC-32
  // A copy gets a new identity, with the same bytes.
  fs::copy_file("a.dat", "copy.tmp");
  fs::rename("copy.tmp", "a.dat");
  EXPECT_EQ(openJournal()->verify()->at(0).state, FileState::unchanged);
  const UndoReport report = undo(1);
  EXPECT_FALSE(report.keptSomething());
  EXPECT_FALSE(folder_.exists("a.dat"));
}

TEST_F(JournalTest, ForgetDropsBackupsAndRecord) {
  folder_.write("a.dat", "original");
  installOne({{"a.dat", "new"}});
  ASSERT_TRUE(folder_.exists(".vived/backup/1/1"));
  auto journal = openJournal();
  EXPECT_EQ(journal->forget(1), ForgetResult::forgotten);
  EXPECT_EQ(journal->forget(1), ForgetResult::notFound);
  EXPECT_FALSE(folder_.exists(".vived/backup/1"));
  EXPECT_TRUE(journal->history()->empty());
  EXPECT_EQ(folder_.read("a.dat"), "new");
}

TEST_F(JournalTest, UndoingAnEarlierInstallationAfterForgettingALaterOneKeepsTheFile) {
  folder_.write("a.dat", "original");
  installOne({{"a.dat", "first"}});
  installOne({{"a.dat", "second"}});
  openJournal()->forget(2);
  const UndoReport report = undo(1);
  EXPECT_TRUE(report.keptSomething());
  EXPECT_EQ(folder_.read("a.dat"), "second");
}

// --- A journal that cannot be written ---------------------------------------

TEST_F(JournalTest, NoJournalWhereItsFolderCannotBeMade) {
  folder_.write(".vived", "a file in the way");
  std::string problem;
  EXPECT_FALSE(Journal::openForInstalling(problem));
  EXPECT_FALSE(problem.empty());
}

TEST_F(JournalTest, AJournalThatFailsMidwayReportsOnceAndStepsAside) {
  folder_.write("a.dat", "original a");
  folder_.write("b.dat", "original b");
  folder_.write(".vived/backup", "a file where the backups go");
  auto journal = openJournal();
  ASSERT_TRUE(journal->beginInstallation("pack.vkt", 1700000000));
  EXPECT_TRUE(installFile(*journal, "a.dat", "new a"));  // the installer goes on
  EXPECT_FALSE(journal->isRecording());
  const auto problem = journal->takeProblem();
  ASSERT_TRUE(problem);
  EXPECT_FALSE(problem->empty());
  EXPECT_FALSE(journal->takeProblem());  // one line, not one per file
  EXPECT_EQ(journal->deleteWithBackup("b.dat"), DeleteResult::deleted);
  EXPECT_FALSE(folder_.exists("b.dat"));
  journal->endInstallation();
  EXPECT_EQ(folder_.read("a.dat"), "new a");
  // Undo must not take the record for the whole installation.
  journal.reset();
  const auto history = openJournal()->history();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->at(0).state, InstallationState::journalFailed);
}

#ifdef _WIN32
// Without the journal a read-only file is neither replaced nor deleted; the
// journal changes neither, and leaves no backup of it behind.
TEST_F(JournalTest, ReadOnlyFilesAreNeitherBackedUpNorDeletedThroughTheBackups) {
  folder_.write("data/kept.dat", "the game's kept");
  folder_.write("data/doomed.dat", "the game's doomed");
  for (const char* name : {"data\\kept.dat", "data\\doomed.dat"}) {
    ASSERT_TRUE(SetFileAttributesA(name, FILE_ATTRIBUTE_READONLY));
  }
  auto journal = openJournal();
  ASSERT_TRUE(journal->beginInstallation("pack.vkt", 1700000000));
  EXPECT_FALSE(installFile(*journal, "data/kept.dat", "the add-on's"));
  EXPECT_EQ(journal->deleteWithBackup("data/doomed.dat"), DeleteResult::failed);
  journal->endInstallation();
  EXPECT_TRUE(journal->isRecording() || !journal->takeProblem());
  EXPECT_EQ(folder_.read("data/kept.dat"), "the game's kept");
  EXPECT_EQ(folder_.read("data/doomed.dat"), "the game's doomed");
  const auto kept = testing::workingFolder().folderNames(".vived/backup/1");
  EXPECT_TRUE(!kept || kept->empty());
  for (const char* name : {"data\\kept.dat", "data\\doomed.dat"}) {
    SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
  }
}
#endif

#ifndef _WIN32
TEST_F(JournalTest, AReadOnlyFolderGivesNoJournal) {
  const std::string mountPoint = (folder_.path() / "ro").string();
  folder_.makeFolder("ro");
  if (geteuid() == 0) {
    // Root writes through permissions: a read-only mount, when it can make one.
    if (std::system(
            ("mount -t tmpfs -o ro,size=64k tmpfs " + mountPoint + " 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "root without a way to mount a read-only file system";
    }
  } else {
    fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  }
  fs::current_path("ro");
  std::string problem;
  const bool opened = Journal::openForInstalling(problem) != nullptr;
  fs::current_path(folder_.path());
  if (geteuid() == 0) std::system(("umount " + mountPoint).c_str());
  EXPECT_FALSE(opened);
  EXPECT_FALSE(problem.empty());
}

// A small disk of its own, mounted (by root) at folder/name and entered;
// left and unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const ScratchFolder& folder, const std::string& name, const char* size)
      : home_(folder.path()), point_((folder.path() / name).string()) {
    fs::create_directories(point_);
    mounted_ = geteuid() == 0 && std::system(("mount -t tmpfs -o size=" + std::string(size) +
                                              " tmpfs " + point_ + " 2>/dev/null")
                                                 .c_str()) == 0;
    if (mounted_) fs::current_path(point_);
  }
  ~SmallDisk() {
    fs::current_path(home_);
    if (mounted_) std::system(("umount " + point_).c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path home_;
  std::string point_;
  bool mounted_ = false;
};

// Fills the working folder's disk to its last byte.
void fillDisk() {
  std::ofstream filler("filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush()) {
  }
  filler.clear();
  for (int i = 0; i < 4096 && filler.put('f').flush(); ++i) {
  }
}

// A disk that fills up part-way: the journal says it failed, in the record
// history and undo read, however full the disk is.
TEST_F(JournalTest, AJournalFailingOnAFullDiskIsRecordedAsFailed) {
  SmallDisk disk(folder_, "small", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  auto journal = openJournal();
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->beginInstallation("pack.vkt", 1700000000));
  EXPECT_TRUE(installFile(*journal, "a.dat", "new a"));
  fillDisk();
  // Rows alone, as of files written elsewhere, until the journal's log
  // finds no room.
  const std::string name(200, 'n');
  for (int i = 0; i < 20000 && journal->isRecording(); ++i) {
    journal->beforeCreate("data/" + name + std::to_string(i));
    if (i % 100 == 99) journal->commit();
  }
  EXPECT_FALSE(journal->isRecording());
  journal->endInstallation();
  journal.reset();
  std::string problem;
  const auto history = Journal::openExisting(problem)->history();
  ASSERT_TRUE(history) << problem;
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->at(0).state, InstallationState::journalFailed);
}

// A journal that cannot be made leaves nothing of it behind in .vived.
TEST_F(JournalTest, AJournalThatCannotBeMadeLeavesNothingBehind) {
  // The log's index cannot be made where a folder is in its way, and
  // SQLite fails as it does on a disk without shared memory for it.
  folder_.makeFolder(".vived/journal.db.new-shm");
  std::string problem;
  EXPECT_FALSE(Journal::openForInstalling(problem));
  EXPECT_FALSE(problem.empty());
  for (const char* left : {".vived/journal.db.new", ".vived/journal.db.new-wal",
                           ".vived/journal.db", ".vived/journal.db-wal", ".vived/journal.db-shm"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << left;
  }
}

// --- A file system without hard links ---------------------------------------

TEST_F(JournalTest, VfatWithoutHardLinksGetsCopies) {
  if (geteuid() != 0 || std::system("command -v mkfs.vfat >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and mkfs.vfat to make a vfat file system on a loop device";
  }
  const std::string image = (folder_.path() / "vfat.img").string();
  const std::string mountPoint = (folder_.path() / "vfat").string();
  folder_.makeFolder("vfat");
  const std::string make = "truncate -s 8M " + image + " && mkfs.vfat " + image +
                           " >/dev/null 2>&1 && mount -o loop " + image + " " + mountPoint +
                           " 2>/dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "could not mount a vfat image";
  struct Unmount {
    std::string point;
    ~Unmount() { std::system(("umount " + point).c_str()); }
  } unmount{mountPoint};
  fs::current_path(mountPoint);
  {
    std::ofstream("a.dat") << "original";
    auto journal = openJournal();
    ASSERT_TRUE(journal);
    journal->beginInstallation("pack.vkt", 1700000000);
    EXPECT_TRUE(installFile(*journal, "a.dat", "new"));
    EXPECT_TRUE(installFile(*journal, "sub/b.dat", "created"));
    journal->endInstallation();
    EXPECT_FALSE(journal->takeProblem());
    std::ifstream backup(".vived/backup/1/1");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(backup), {}), "original");
    const UndoReport report = openJournal()->undo(1, false);
    EXPECT_FALSE(report.keptSomething());
    std::ifstream restored("a.dat");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "original");
    EXPECT_FALSE(fs::exists("sub"));
  }
  fs::current_path(folder_.path());
}
#endif

TEST_F(JournalTest, WithoutHardLinksBackupsAreCopiesThatStillRestore) {
  folder_.write("a.dat", "original a");
  folder_.write("b.dat", "original b");
  const auto before = testing::workingFolder().fileIdentity("a.dat");
  {
    WithoutHardLinks noLinks(withoutHardLinks_);
    installOne({{"a.dat", "new a"}, {"b.dat", "new b"}});
  }
  const auto backup = testing::workingFolder().fileIdentity(".vived/backup/1/1");
  ASSERT_TRUE(before && backup);
  EXPECT_NE(backup->inode, before->inode);  // a copy, not a second name
  EXPECT_EQ(folder_.read(".vived/backup/1/1"), "original a");
  patch("b.dat", "patched");
  const UndoReport report = undo(1);
  EXPECT_EQ(folder_.read("a.dat"), "original a");
  EXPECT_EQ(folder_.read("b.dat"), "patched");
  ASSERT_TRUE(report.keptSomething());

  // Two installations over one path, the earlier undone first.
  WithoutHardLinks noLinks(withoutHardLinks_);
  const std::int64_t first = installOne({{"a.dat", "first"}});
  const std::int64_t second = installOne({{"a.dat", "second"}});
  EXPECT_FALSE(undo(first).keptSomething());
  EXPECT_EQ(folder_.read("a.dat"), "second");
  EXPECT_FALSE(undo(second).keptSomething());
  EXPECT_EQ(folder_.read("a.dat"), "original a");
}

// --- Paths ------------------------------------------------------------------

TEST(JournalPathTest, TheJournalFolderInAnyCasing) {
  struct Case {
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {".vived/journal.db", true},
      {".VIVED/x", true},
      {".Vived\\backup\\1\\1", true},
      {"./.vived/x", true},
      {"//.vived//x", true},
      {".vived. /x", true},
      {".vived", false},
      {"data/.vived/x", false},
      {".vivedx/y", false},
      {"vived/x", false},
      // The short 8.3 names that Windows gives the folder reach into it too.
      {"_VIV~RQ3/backup/1/1", true},
      {"_viv~rq3\\x", true},
      {"VIVED~1/x", true},
      {"vived~2. /x", true},
      {"VIVE~10/x", true},
      {"VI1A2B~1/x", true},
      {"_VIV~RQ3", false},
      {"data/_VIV~RQ3/x", false},
      {"PROGRA~1/x", false},
      {"VIVED~/x", false},
      {"VIVED~1.TXT/x", false},
      {"VIVEDX~1/x", false},
      {"VIZZZZ~1/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isInJournalFolder(c.path), c.inside) << c.path;
}

TEST(JournalPathTest, KeysJoinTheSpellingsOfOnePath) {
  EXPECT_EQ(pathKey("data\\maps//lake.dat"), "data/maps/lake.dat");
  EXPECT_EQ(pathKey("./data/./x"), "data/x");
  // Folded on every system, so that the two builds' rows for one file meet.
  EXPECT_EQ(pathKey("Data/X"), "data/x");
  EXPECT_EQ(pathKey("DATA\\Maps/LAKE.dat"), "data/maps/lake.dat");
  // In every script, as the game finds names: É/é, Ж/ж, Σ/σ, Ａ/ａ; not ς.
  EXPECT_EQ(pathKey("Data/\u00c9t\u00e9/\u0416\u0443\u043a/\u03a3\uff21.txt"),
            pathKey("data/\u00e9T\u00c9/\u0436\u0423\u041a/\u03c3\uff41.TXT"));
  EXPECT_NE(pathKey("\u03a3.txt"), pathKey("\u03c2.txt"));
  EXPECT_EQ(pathKey("d/\u00e9.txt"), "d/\u00e9.txt");
  for (const auto& [path, key] :
       std::vector<std::pair<std::string, std::string>>{{"data/x.dat", "data/x.dat"},
                                                        {"data/.hidden/x", "data/.hidden/x"},
                                                        {"data/.", "data"},
                                                        {".", ""},
                                                        {"/data/x/", "data/x"},
                                                        {"data/../x", "data/../x"}}) {
    EXPECT_EQ(pathKey(path), key) << path;
  }
}

}  // namespace
}  // namespace vived::journal
