// Undo over several installations: ids, hand-overs between letter cases,
// the folders installations made, and files edited in place.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/installer.h"
#include "journal/journal.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/journal_writes.h"

namespace vived::journal {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

class UndoTest : public ::testing::Test {
 protected:
  std::unique_ptr<Journal> open() {
    std::string problem;
    auto journal = Journal::openForInstalling(problem);
    EXPECT_TRUE(journal) << problem;
    return journal;
  }

  // One installation: steps act through the journal as the installer does.
  void install(const std::function<void(Journal&)>& steps) {
    auto journal = open();
    ASSERT_TRUE(journal->beginInstallation("pack.vkt", 1700000000));
    steps(*journal);
    journal->endInstallation();
    ASSERT_FALSE(journal->takeProblem());
  }

  static void write(Journal& journal, const std::string& path, const std::string& content) {
    testing::writeThroughJournal(journal, path, content);
  }

  UndoReport undo(std::int64_t id) { return open()->undo(id, false); }

  // The folder's files outside .vived.
  std::vector<std::string> gameTree() const {
    std::vector<std::string> left = folder_.tree();
    std::erase_if(left, [](const std::string& entry) { return entry.starts_with(".vived/"); });
    return left;
  }

  std::vector<std::int64_t> ids() {
    const auto history = open()->history();
    EXPECT_TRUE(history);
    std::vector<std::int64_t> listed;
    if (history) {
      for (const InstallationSummary& summary : *history) listed.push_back(summary.id);
    }
    return listed;
  }

  ScratchFolder folder_;
};

TEST_F(UndoTest, IdsAreNeverGivenAgainAfterTheNewestIsForgotten) {
  install([](Journal& journal) { write(journal, "a.dat", "a"); });
  install([](Journal& journal) { write(journal, "b.dat", "b"); });
  EXPECT_EQ(open()->forget(2), ForgetResult::forgotten);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(open()->forget(2), ForgetResult::notFound);
  EXPECT_EQ(undo(2).result, UndoResult::notFound);

  install([](Journal& journal) { write(journal, "c.dat", "c"); });
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(open()->forget(3), ForgetResult::forgotten);
  EXPECT_EQ(open()->forget(1), ForgetResult::forgotten);
  install([](Journal& journal) { write(journal, "c.dat", "c again"); });
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(folder_.exists(".vived/backup/4/"));  // c.dat's backup, in a folder of its own
}

// A same-size edit in place with its time put back keeps the file's
// identity; undo reads the bytes and keeps it, for a replaced file and for
// a created one alike.
TEST_F(UndoTest, AFileEditedInPlaceWithItsTimePutBackIsKept) {
  folder_.write("replaced.dat", "the game's");
  install([](Journal& journal) {
    write(journal, "replaced.dat", "the add-on's");
    write(journal, "created.dat", "the add-on's");
  });
  for (const char* path : {"replaced.dat", "created.dat"}) {
    const fs::file_time_type time = fs::last_write_time(path);
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "THE ADD-ON'S";
    fs::last_write_time(path, time);
  }
  const UndoReport report = undo(1);
  EXPECT_TRUE(report.keptSomething());
  EXPECT_EQ(folder_.read("replaced.dat"), "THE ADD-ON'S");
  EXPECT_EQ(folder_.read("created.dat"), "THE ADD-ON'S");
  EXPECT_TRUE(folder_.exists(".vived/backup/1/1"));
}

// Writes path as the installer does for a file too large to hash: no CRC
// is recorded, so only the file's identity tells it.
void writeUnhashed(Journal& journal, const std::string& path, const std::string& content) {
  testing::writeThroughJournal(journal, path, content, false);
}

// Overwrites the file's bytes in place, same size, and puts its write
// time back: only its status-change time shows the edit.
void editInPlaceKeepingItsTime(const std::string& path, const std::string& bytes) {
  const fs::file_time_type time = fs::last_write_time(path);
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << bytes;
  fs::last_write_time(path, time);
}

// A file whose bytes were never hashed is told by its identity alone, its
// status-change time included: an edit in place with the write time put
// back is kept; the journal's own moves (a later installation's backup and
// its undo) are not taken for an edit.
TEST_F(UndoTest, AnUnhashedFileEditedInPlaceWithItsTimePutBackIsKept) {
  folder_.write("replaced.big", "the game's");
  install([](Journal& journal) {
    writeUnhashed(journal, "replaced.big", "the add-on's");
    writeUnhashed(journal, "created.big", "the add-on's");
  });
  install([](Journal& journal) { writeUnhashed(journal, "created.big", "a later one's"); });
  install([](Journal& journal) { journal.deleteWithBackup("replaced.big"); });
  EXPECT_FALSE(undo(3).keptSomething());
  EXPECT_FALSE(undo(2).keptSomething());
  ASSERT_EQ(folder_.read("created.big"), "the add-on's");
  // Asked of the installation's record, which learns no CRC-32 on the way.
  bool found = false;
  const auto unchanged = open()->detail(1, 0, -1, found);
  ASSERT_TRUE(unchanged);
  ASSERT_EQ(unchanged->files.size(), 2u);
  for (const InstalledFile& file : unchanged->files) {
    EXPECT_EQ(file.verify, FileState::unchanged) << file.path;
  }

  for (const char* path : {"replaced.big", "created.big"}) {
    editInPlaceKeepingItsTime(path, "THE ADD-ON'S");
  }
  const UndoReport report = undo(1);
  EXPECT_TRUE(report.keptSomething());
  EXPECT_EQ(folder_.read("replaced.big"), "THE ADD-ON'S");
  EXPECT_EQ(folder_.read("created.big"), "THE ADD-ON'S");
  EXPECT_TRUE(folder_.exists(".vived/backup/1/1"));
}

// Whether tree holds a name spelled exactly as path; where the file system
// ignores letter case, exists() also finds other spellings.
bool isSpelledIn(const std::vector<std::string>& tree, const std::string& path) {
  return std::find(tree.begin(), tree.end(), path) != tree.end();
}

// One installation deletes a file and then makes one in another letter
// case at the same place; the game takes the two for one file. Undo puts
// the original back under its own name, forced or not, and also when an
// earlier undo was killed after its moves and before it recorded them.
TEST_F(UndoTest, ADeletionAndACreationInAnotherLetterCaseGiveTheOriginalBack) {
  struct Case {
    const char* name;
    const char* original;
    const char* created;
    bool force;
    bool killedUndoFirst;
  };
  const Case cases[] = {
      {"plain", "data/maps/lAke.DaT", "data/maps/lake.dat", false, false},
      {"forced", "data/maps/lAke.DaT", "data/maps/lake.dat", true, false},
      {"forced after a killed undo", "data/maps/lAke.DaT", "data/maps/lake.dat", true, true},
      // Letters beyond ASCII, from add-ons in 65001, 1252, 1251 and 932.
      {"letters beyond ASCII", "data/Ωμέγα.txt", "data/ΩΜΈΓΑ.txt", false, false},
      {"1252 letters", "data/Été.txt", "data/éTÉ.txt", true, false},
      {"1251 letters", "data/Жук.txt", "data/жУК.txt", false, false},
      {"932 letters", "data/ＡＢＣ.txt", "data/ａｂｃ.txt", false, false},
      {"in a folder spelled otherwise", "data/Maps/lake.dat", "data/Maps/LAKE.DAT", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(".vived");
    fs::remove_all("data");
    folder_.write(c.original, "ORIGINAL");
    install([&](Journal& journal) {
      EXPECT_EQ(journal.deleteWithBackup(c.original), DeleteResult::deleted);
      write(journal, c.created, "two");
    });
    if (c.killedUndoFirst) {
      // What an undo that died before its batch's commit has done.
      fs::remove(c.created);
      fs::rename(".vived/backup/1/1", c.original);
    }
    const UndoReport report = open()->undo(1, c.force);
    EXPECT_EQ(report.result, UndoResult::done);
    EXPECT_FALSE(report.keptSomething());
    EXPECT_EQ(folder_.read(c.original), "ORIGINAL");
    EXPECT_FALSE(isSpelledIn(folder_.tree(), c.created));
    EXPECT_EQ(open()->forget(1), ForgetResult::forgotten);
    EXPECT_EQ(folder_.read(c.original), "ORIGINAL");
  }
}

// Installation 1 deletes a file and 2 makes one spelled otherwise at its
// place: the original goes back under its own name whichever is undone
// first, a deleted link as well.
TEST_F(UndoTest, AnOriginalHandedOverComesBackUnderItsOwnName) {
  struct Case {
    const char* name;
    const char* original;
    const char* created;
    bool link;
    std::vector<std::int64_t> order;
  };
  const Case cases[] = {
      {"1 then 2", "readme.txt", "rEaDmE.TxT", false, {1, 2}},
      {"2 then 1", "readme.txt", "rEaDmE.TxT", false, {2, 1}},
      {"beyond ASCII, 1 then 2", "docs/Ωμέγα.txt", "docs/ΩΜΈΓΑ.TXT", false, {1, 2}},
      {"1252, 2 then 1", "docs/Été.txt", "docs/éTÉ.TXT", false, {2, 1}},
      {"1251, 1 then 2", "docs/Жук.txt", "docs/жУК.TXT", false, {1, 2}},
      {"932, 2 then 1", "docs/ＡＢＣ.txt", "docs/ａｂｃ.TXT", false, {2, 1}},
#ifndef _WIN32
      {"a link, 1 then 2", "link.txt", "LINK.TXT", true, {1, 2}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* gone : {".vived", "docs", c.original, c.created}) fs::remove_all(gone);
    if (c.link) {
      fs::create_symlink("elsewhere", c.original);
    } else {
      folder_.write(c.original, "ORIGINAL");
    }
    const std::vector<std::string> before = gameTree();
    install([&](Journal& journal) {
      EXPECT_EQ(journal.deleteWithBackup(c.original), DeleteResult::deleted);
    });
    install([&](Journal& journal) { write(journal, c.created, "two"); });
    for (const std::int64_t id : c.order) {
      const UndoReport report = undo(id);
      EXPECT_FALSE(report.keptSomething()) << id;
    }
    EXPECT_EQ(gameTree(), before);
    if (c.link) {
      EXPECT_EQ(fs::read_symlink(c.original), "elsewhere");
    } else {
      EXPECT_EQ(folder_.read(c.original), "ORIGINAL");
    }
  }
}

// A deletion that finds nothing is recorded: an installation still in
// place that deletes a file keeps it deleted when an earlier one that
// deleted it too is undone, and the original comes back with its own undo.
TEST_F(UndoTest, ADeletionThatFoundNothingTakesTheHandOver) {
  folder_.write("data/old_intro.txt", "ORIGINAL");
  install([](Journal& journal) {
    EXPECT_EQ(journal.deleteWithBackup("data/old_intro.txt"), DeleteResult::deleted);
    write(journal, "data/intro.txt", "v1");
  });
  install([](Journal& journal) {
    EXPECT_EQ(journal.deleteWithBackup("data/old_intro.txt"), DeleteResult::missing);
    write(journal, "data/intro.txt", "v2");
  });
  const UndoReport first = undo(1);
  EXPECT_FALSE(first.keptSomething());
  EXPECT_FALSE(folder_.exists("data/old_intro.txt"));
  EXPECT_EQ(folder_.read("data/intro.txt"), "v2");
  EXPECT_FALSE(undo(2).keptSomething());
  EXPECT_EQ(folder_.read("data/old_intro.txt"), "ORIGINAL");
  EXPECT_EQ(gameTree(), (std::vector<std::string>{"data/", "data/old_intro.txt"}));

  // Such a deletion undone leaves whatever came there since alone.
  install([](Journal& journal) {
    EXPECT_EQ(journal.deleteWithBackup("data/none.txt"), DeleteResult::missing);
  });
  folder_.write("data/none.txt", "the player's");
  const UndoReport third = undo(3);
  EXPECT_FALSE(third.keptSomething());
  EXPECT_EQ(third.events.size(), 0u);
  EXPECT_EQ(folder_.read("data/none.txt"), "the player's");
}

TEST_F(UndoTest, APathMadeAgainInAnotherLetterCaseHandsOverToTheInstallationThatMadeIt) {
  const std::string first = "data/MaPs/DEep/x.bin";
  const std::string again = "data/maps/DeeP/x.biN";
  install([&](Journal& journal) { write(journal, first, "one"); });
  install([&](Journal& journal) { write(journal, first, "two"); });
  install([&](Journal& journal) { journal.deleteWithBackup(first); });
  EXPECT_FALSE(undo(1).keptSomething());
  EXPECT_FALSE(folder_.exists("data"));  // its folders were empty
  install([&](Journal& journal) { write(journal, again, "four"); });

  const UndoReport report = undo(3);
  EXPECT_FALSE(report.keptSomething());
  ASSERT_EQ(report.events.size(), 1u);
  EXPECT_EQ(report.events[0].step, UndoStep::handedOver);
  EXPECT_EQ(report.events[0].installation, 4);
  EXPECT_EQ(folder_.read(again), "four");
  EXPECT_FALSE(undo(4).keptSomething());
  // As before installation 3, under its own name in the folders as now spelled.
  EXPECT_EQ(folder_.read("data/maps/DeeP/x.bin"), "two");
  EXPECT_FALSE(isSpelledIn(folder_.tree(), again));
  EXPECT_FALSE(undo(2).keptSomething());
  std::vector<std::string> left = folder_.tree();
  std::erase_if(left, [](const std::string& entry) { return entry.starts_with(".vived/"); });
  EXPECT_EQ(left, std::vector<std::string>{});
}

#ifndef _WIN32
// A link deleted by one installation at a path that a later one then wrote:
// undoing the first hands the kept link over, and undoing the second puts
// the link back with its text. A file changed there since is kept, unless
// forced, and then set aside as any changed file is.
TEST_F(UndoTest, ADeletedLinkIsHandedOverToTheNextInstallationAndComesBackWithIt) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited since" : "as written");
    fs::remove_all(".vived");
    fs::remove("l");
    fs::create_symlink("elsewhere/x", "l");
    install(
        [](Journal& journal) { EXPECT_EQ(journal.deleteWithBackup("l"), DeleteResult::deleted); });
    install([](Journal& journal) { write(journal, "l", "a file where the link was"); });
    const UndoReport first = undo(1);
    EXPECT_FALSE(first.keptSomething());
    ASSERT_EQ(first.events.size(), 1u);
    EXPECT_EQ(first.events[0].step, UndoStep::handedOver);
    EXPECT_EQ(folder_.read("l"), "a file where the link was");
    if (edited) {
      folder_.write("l", "edited by the player");
      const UndoReport kept = undo(2);
      ASSERT_EQ(kept.events.size(), 1u);
      EXPECT_EQ(kept.events[0].step, UndoStep::keptChanged);
      EXPECT_EQ(folder_.read("l"), "edited by the player");
    }
    const UndoReport second = open()->undo(2, edited);
    EXPECT_FALSE(second.keptSomething());
    ASSERT_TRUE(fs::is_symlink("l"));
    EXPECT_EQ(fs::read_symlink("l"), "elsewhere/x");
    EXPECT_EQ(folder_.read(".vived/backup/2/2.changed"),
              edited ? std::optional<std::string>("edited by the player") : std::nullopt);
  }
}
#endif

// Folders an installation made go once they are empty, whatever the order
// of the undos and after an undone installation was forgotten.
TEST_F(UndoTest, FoldersMadeByUndoneInstallationsGoOnceEmpty) {
  struct Case {
    const char* name;
    bool deleteInThird;
    std::function<void()> undos;
  };
  const Case cases[] = {
      {"undone 1, 3, 2", true,
       [this] {
         for (std::int64_t id : {1, 3, 2}) EXPECT_FALSE(undo(id).keptSomething()) << id;
       }},
      {"1 undone and forgotten, then 2 undone", false,
       [this] {
         EXPECT_FALSE(undo(1).keptSomething());
         EXPECT_EQ(open()->forget(1), ForgetResult::forgotten);
         EXPECT_FALSE(undo(2).keptSomething());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(".vived");
    install([](Journal& journal) { write(journal, "n/x", "one"); });
    install([](Journal& journal) { write(journal, "n/x", "two"); });
    if (c.deleteInThird) install([](Journal& journal) { journal.deleteWithBackup("n/x"); });
    c.undos();
    EXPECT_FALSE(folder_.exists("n"));
  }
}

// An undo records its files a batch at a time: one of more files than a
// batch holds, with hand-overs among them, leaves each file as it was and
// the installation undone.
TEST_F(UndoTest, AnUndoOfMoreFilesThanABatchRestoresAndRecordsThemAll) {
  constexpr int kFiles = 2100;
  constexpr int kRewritten = 700;  // by the second installation too
  auto pathOf = [](int i) { return "d" + std::to_string(i % 7) + "/f" + std::to_string(i); };
  for (int i = 0; i < kFiles; ++i) folder_.write(pathOf(i), "original " + std::to_string(i));
  install([&](Journal& journal) {
    for (int i = 0; i < kFiles; ++i) write(journal, pathOf(i), "first");
  });
  install([&](Journal& journal) {
    for (int i = 0; i < kRewritten; ++i) write(journal, pathOf(i), "second");
  });

  const UndoReport first = undo(1);
  EXPECT_EQ(first.result, UndoResult::done);
  EXPECT_FALSE(first.keptSomething());
  EXPECT_EQ(
      std::count_if(first.events.begin(), first.events.end(),
                    [](const UndoEvent& event) { return event.step == UndoStep::handedOver; }),
      kRewritten);
  EXPECT_EQ(folder_.read(pathOf(0)), "second");
  EXPECT_EQ(folder_.read(pathOf(kFiles - 1)), "original " + std::to_string(kFiles - 1));
  EXPECT_EQ(undo(1).result, UndoResult::alreadyUndone);

  EXPECT_FALSE(undo(2).keptSomething());
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(folder_.read(pathOf(i)), "original " + std::to_string(i)) << pathOf(i);
  }
  const auto history = open()->history();
  ASSERT_TRUE(history);
  for (const InstallationSummary& summary : *history) {
    EXPECT_EQ(summary.state, InstallationState::undone) << summary.id;
  }
}

}  // namespace
}  // namespace vived::journal
