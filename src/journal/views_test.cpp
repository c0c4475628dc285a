// The journal's views: one installation's files, the paths that several
// installations wrote, an undo's preview against the undo itself, force
// chosen per file, the add-on's hash, and the JSON the window is served.
#include "journal/views.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/installer.h"
#include "encoding/code_page.h"
#include "journal/database.h"
#include "journal/journal.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/command_run.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/journal_writes.h"
#include "vkt/journal_commands.h"

// The commands that read and undo the journal are vkt's.
namespace vived::journal {
using vkt::runConflicts;
using vkt::runShow;
using vkt::runUndo;
}  // namespace vived::journal

namespace vived::journal {
namespace {

using testing::crcOf;
using testing::ScratchFolder;

// One step of an installation, as the installer takes it.
struct Step {
  // A step without a kind is a write. Only write uses content, so the other steps pass an empty
  // string for it.
  enum Kind { write, remove, keep } kind = write;
  std::string path;
  std::string content;
};

// Each helper opens a Journal of its own and lets it go when it returns, so the checks read what
// reached the disk and not what an earlier object still held in memory.
class ViewsTest : public ::testing::Test {
 protected:
  // EXPECT is used because gtest's ASSERT macros return without a value and so work only in void
  // functions. Callers use the pointer without a check of their own.
  std::unique_ptr<Journal> open() {
    std::string problem;
    auto journal = Journal::openForInstalling(problem);
    EXPECT_TRUE(journal) << problem;
    return journal;
  }

  // One installation from archive, its steps acted through the journal as
  // the installer acts.
  void install(const std::string& archive, const std::vector<Step>& steps,
               const std::optional<AddOnFile>& addOn = std::nullopt) {
    // In an empty journal the installations get the ids 1, 2, 3 in the order of the calls, and the
    // tests name them by those numbers. The fixed start time keeps the expected JSON and text the
    // same on each run. An ASSERT that fails in here ends this helper only, not the test that
    // called it.
    auto journal = open();
    ASSERT_TRUE(journal->beginInstallation(archive, 1700000000, addOn));
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::write:
          write(*journal, step.path, step.content);
          break;
        case Step::remove:
          journal->deleteWithBackup(step.path);
          break;
        // A kept entry touches no file. It only records that the path was passed over, so the path
        // need not exist in the folder.
        case Step::keep:
          journal->passed(step.path, Passed::kept);
          break;
      }
    }
    journal->endInstallation();
    // The steps are not checked one by one. A problem that the journal holds after the end fails
    // here.
    ASSERT_FALSE(journal->takeProblem());
  }

  static void write(Journal& journal, const std::string& path, const std::string& content) {
    testing::writeThroughJournal(journal, path, content);
  }

  // Every file below the game folder with its bytes, the journal's own
  // folder too (but for the database, which a reader may index).
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& entry : folder_.tree()) {
      // The prefix leaves out the database but not the backups, so a file such as
      // .vived/backup/1/2.changed that appears or goes missing still shows as a difference.
      if (entry.starts_with(".vived/journal.")) continue;
      // An entry that cannot be read as a file, such as a folder, gets a marker in place of bytes.
      // A folder that an undo creates or removes therefore changes the map even when it is empty.
      files[entry] = folder_.read(entry).value_or("<folder>");
    }
    return files;
  }

  std::vector<Conflict> conflicts() {
    // After a failed read an empty list is returned, so the test goes on to its own checks instead
    // of reading an empty optional.
    auto read = open()->conflicts();
    EXPECT_TRUE(read);
    return read.value_or(std::vector<Conflict>{});
  }

  // The defaults ask for all the files. Both the result and found must be set, so an id that the
  // journal does not know fails here as a failed read does.
  InstallationDetail detail(std::int64_t id, std::int64_t offset = 0, std::int64_t limit = -1) {
    bool found = false;
    auto read = open()->detail(id, offset, limit, found);
    EXPECT_TRUE(read && found);
    return read.value_or(InstallationDetail{});
  }

  // The tests mix calls on this object with plain relative paths such as ".vived" and "link", so
  // it has to be the working folder for as long as the fixture lives.
  ScratchFolder folder_;
};

// The part of an undo event by which a preview and a run are compared. The defaulted comparison
// goes field by field, so a field added here is compared too.
struct Told {
  UndoStep step;
  std::string path;
  std::string backup;
  std::int64_t installation;
  bool operator==(const Told&) const = default;
};

// The order of the events is kept, so two reports are equal only if they tell the same things in
// the same order.
std::vector<Told> told(const UndoReport& report) {
  std::vector<Told> all;
  for (const UndoEvent& event : report.events) {
    all.push_back({event.step, event.path, event.backup, event.installation});
  }
  return all;
}

// Used only for the message of a failed comparison. A hand-over of s.txt to installation 2 without
// a backup reads "hand-over s.txt  2", with two spaces where the backup would be.
std::string describe(const std::vector<Told>& events) {
  std::string text;
  for (const Told& event : events) {
    text += std::string(undoStepName(event.step)) + " " + event.path + " " + event.backup + " " +
            std::to_string(event.installation) + "\n";
  }
  return text;
}

TEST_F(ViewsTest, ConflictsNameTheLastWriterAndWhatAnUndoOfEachLeaves) {
  // The file exists before both installations, so the first write has something to back up and the
  // last undo something to bring back.
  folder_.write("data/shared.txt", "original");
  install("one.vkt", {{Step::write, "data/shared.txt", "one"}, {Step::write, "a.txt", "a"}});
  install("two.vkt", {{Step::write, "data/shared.txt", "two"}});
  install("three.vkt", {{Step::write, "b.txt", "b"}});

  std::vector<Conflict> found = conflicts();
  // a.txt and b.txt have one writer each and so are no conflicts; only the path written twice is
  // listed.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "data/shared.txt");
  EXPECT_EQ(found[0].current, 2);
  EXPECT_EQ(found[0].state, FileState::unchanged);
  ASSERT_EQ(found[0].writers.size(), 2u);
  EXPECT_EQ(found[0].writers[0].installation, 1);
  EXPECT_EQ(found[0].writers[0].archive, "one.vkt");
  // The meaning of then depends on undo. For a hand-over it names the installation whose bytes
  // stay (2, which wrote last), for a restore the one whose bytes come back (1).
  EXPECT_EQ(found[0].writers[0].undo, ConflictUndo::handOver);
  EXPECT_EQ(found[0].writers[0].then, 2);
  EXPECT_EQ(found[0].writers[1].undo, ConflictUndo::restore);
  EXPECT_EQ(found[0].writers[1].then, 1);

  // Edited since: an undo of the last writer would keep the file.
  folder_.write("data/shared.txt", "edited by hand");
  found = conflicts();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].state, FileState::changed);
  EXPECT_EQ(found[0].writers[1].undo, ConflictUndo::keep);
  // Writing the same bytes again is enough to make the file count as unchanged, though it was
  // rewritten. Without this line the undo of 2 below would keep the edited file instead of
  // restoring it.
  folder_.write("data/shared.txt", "two");

  // What the view says an undo leaves is what it leaves: the older first
  // hands over, then the newer brings back what was there before both.
  ASSERT_EQ(open()->undo(1, false).result, UndoResult::done);
  EXPECT_EQ(folder_.read("data/shared.txt"), "two");
  // With installation 1 undone, one writer in place is left for the path, and that is no longer a
  // conflict.
  EXPECT_TRUE(conflicts().empty());
  ASSERT_EQ(open()->undo(2, false).result, UndoResult::done);
  EXPECT_EQ(folder_.read("data/shared.txt"), "original");
}

TEST_F(ViewsTest, ShowTellsWhatHappenedToEachFileAndWhatBecameOfItSince) {
  folder_.write("old.txt", "old");
  folder_.write("gone.txt", "gone");
  folder_.write("mine.txt", "mine");
  // One step for each outcome: new.txt did not exist (created), old.txt did (replaced), gone.txt
  // is deleted and mine.txt is passed over.
  install("first.vkt", {{Step::write, "new.txt", "new"},
                        {Step::write, "old.txt", "replaced"},
                        {Step::remove, "gone.txt", ""},
                        {Step::keep, "mine.txt", ""}});
  install("second.vkt", {{Step::write, "old.txt", "again"}});
  folder_.write("new.txt", "edited");

  const InstallationDetail shown = detail(1);
  EXPECT_EQ(shown.record.summary.archive, "first.vkt");
  // The total counts the three changes and the one kept entry alike.
  EXPECT_EQ(shown.totalFiles, 4);
  ASSERT_EQ(shown.files.size(), 4u);
  struct Expected {
    const char* path;
    FileOutcome outcome;
    // Empty where this installation has nothing on disk to compare: a later one wrote the file
    // since, or the file was only passed over.
    std::optional<FileState> verify;
    std::int64_t overwrittenBy;
  };
  // In the order of the steps. gone.txt counts as unchanged because a deletion holds as long as
  // the file stays away.
  const Expected expected[] = {
      {"new.txt", FileOutcome::created, FileState::changed, 0},
      {"old.txt", FileOutcome::replaced, std::nullopt, 2},
      {"gone.txt", FileOutcome::deleted, FileState::unchanged, 0},
      {"mine.txt", FileOutcome::kept, std::nullopt, 0},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(shown.files[i].path, expected[i].path);
    EXPECT_EQ(shown.files[i].outcome, expected[i].outcome) << expected[i].path;
    EXPECT_EQ(shown.files[i].verify, expected[i].verify) << expected[i].path;
    EXPECT_EQ(shown.files[i].overwrittenBy, expected[i].overwrittenBy) << expected[i].path;
  }

  // Pages run on from the changes into the entries passed over.
  const InstallationDetail page = detail(1, 1, 2);
  // Offset 1 and limit 2 give the second and third of the four entries.
  ASSERT_EQ(page.files.size(), 2u);
  EXPECT_EQ(page.files[0].path, "old.txt");
  EXPECT_EQ(page.files[1].path, "gone.txt");
  // The limit reaches past the end: from offset 3 only one of the four entries is left, and the
  // page is simply shorter.
  const InstallationDetail last = detail(1, 3, 10);
  ASSERT_EQ(last.files.size(), 1u);
  EXPECT_EQ(last.files[0].path, "mine.txt");

  ASSERT_EQ(open()->undo(2, false).result, UndoResult::done);
  const InstallationDetail after = detail(1);
  // Undoing the second installation put the first one's bytes back in old.txt, so the first is its
  // last writer again and the file can be verified against it.
  EXPECT_EQ(after.files[1].overwrittenBy, 0);
  EXPECT_EQ(after.files[1].verify, FileState::unchanged);
  // An undone installation can still be shown; its file is marked as undone rather than dropped.
  EXPECT_EQ(detail(2).files[0].undo, ChangeUndo::undone);
}

TEST_F(ViewsTest, HistoryTellsWhoOverwroteWhomAndWhatAForgetFrees) {
  folder_.write("a.txt", "12345");
  install("one.vkt", {{Step::write, "a.txt", "one"}});
  install("two.vkt", {{Step::write, "a.txt", "two-two"}, {Step::write, "b.txt", "b"}});
  install("three.vkt", {{Step::write, "b.txt", "three"}});

  auto records = open()->records();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  // Keyed by id so that the checks do not depend on the order in which records() lists them.
  std::map<std::int64_t, InstallationRecord> byId;
  for (const InstallationRecord& record : *records) byId[record.summary.id] = record;
  // Only direct neighbours count. Installation 3 wrote over b.txt of 2, and 2 over a.txt of 1, but
  // 1 and 3 share no path and do not name each other.
  EXPECT_EQ(byId[1].overwrote, std::vector<std::int64_t>{});
  EXPECT_EQ(byId[1].overwrittenBy, std::vector<std::int64_t>{2});
  EXPECT_EQ(byId[2].overwrote, std::vector<std::int64_t>{1});
  EXPECT_EQ(byId[2].overwrittenBy, std::vector<std::int64_t>{3});
  EXPECT_EQ(byId[3].overwrote, std::vector<std::int64_t>{2});
  // The backups: the original a.txt (5 bytes), then one's a.txt (3) and
  // two's b.txt (1).
  EXPECT_EQ(byId[1].backupBytes, 5);
  EXPECT_EQ(byId[2].backupBytes, 3);
  EXPECT_EQ(byId[3].backupBytes, 1);

  // Undoing two hands its backup to three: one is no longer overwritten by
  // an installation in place, and three's backup is two's.
  ASSERT_EQ(open()->undo(2, false).result, UndoResult::done);
  records = open()->records();
  ASSERT_TRUE(records);
  // The map still holds the earlier records. That 2 now shows 0 bytes where it had 3 proves that
  // an undone installation stays in the list with its backup given up.
  for (const InstallationRecord& record : *records) byId[record.summary.id] = record;
  EXPECT_EQ(byId[1].overwrittenBy, std::vector<std::int64_t>{});
  EXPECT_EQ(byId[3].overwrote, std::vector<std::int64_t>{});
  EXPECT_EQ(byId[2].backupBytes, 0);

  ForgetReport report;
  ASSERT_EQ(open()->forget(1, &report), ForgetResult::forgotten);
  // The five bytes are the original a.txt, which only an undo of installation 1 could have brought
  // back.
  EXPECT_EQ(report.freed, 5);
}

// The preview is the undo's own run with nothing carried out: over many
// folders made at random, it tells what the undo then does, and changes
// neither the folder nor the journal.
TEST_F(ViewsTest, PreviewIsWhatTheUndoThenDoes) {
  // Some paths lie in nested folders, so that undos also have folders to create and to clear away.
  const std::vector<std::string> paths = {"a.txt", "b.txt", "d/c.txt", "d/e/f.txt", "g/h.txt"};
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Each seed starts from an empty folder and a new journal. The ids begin at 1 again, which the
    // undo order below counts on.
    std::filesystem::remove_all(".vived");
    for (const char* top : {"a.txt", "b.txt", "d", "g"}) std::filesystem::remove_all(top);
    // The seed repeats a failing case with the same standard library. Another library may draw
    // different numbers from it, as the standard leaves the algorithm of the distribution open.
    std::mt19937 random(seed);
    // Gives 0 to count - 1, so count must be at least 1.
    auto pick = [&random](std::size_t count) {
      return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    if (pick(2) == 0) folder_.write("a.txt", "there before");
    // Two to four installations, as pick(3) gives 0 to 2.
    const int installations = 2 + static_cast<int>(pick(3));
    for (int i = 0; i < installations; ++i) {
      std::vector<Step> steps;
      for (const std::string& path : paths) {
        // Of four equal chances one writes, one removes and two leave the path alone. A path comes
        // up once per installation, so whether it exists can be asked before the steps run. An
        // installation may end up with no steps at all.
        const std::size_t what = pick(4);
        if (what == 0)
          steps.push_back(
              {Step::write, path, "v" + std::to_string(seed) + "." + std::to_string(i)});
        if (what == 1 && folder_.exists(path)) steps.push_back({Step::remove, path, ""});
      }
      install("p" + std::to_string(i) + ".vkt", steps);
    }
    for (const std::string& path : paths) {
      // About a quarter of the files still there are edited, so that the undos also meet files
      // they would keep unless forced.
      if (pick(4) == 0 && folder_.exists(path)) folder_.write(path, "edited");
    }
    // Undo them all in an order of their own, each previewed first.
    std::vector<std::int64_t> order;
    for (int i = 1; i <= installations; ++i) order.push_back(i);
    // An older installation may be undone before a newer one, which leads to hand-overs; going
    // strictly from the newest back would bring mostly restores.
    std::shuffle(order.begin(), order.end(), random);
    for (std::int64_t id : order) {
      UndoOptions options;
      // Paths that the installation never wrote may be forced too, and the preview and the run
      // must still agree on them.
      for (const std::string& path : paths) {
        if (pick(2) == 0) options.forcePaths.insert(path);
      }
      const auto before = snapshot();
      // snapshot() skips the database, so the history stands in for it to show that the preview
      // recorded nothing.
      const std::string historyBefore = historyView().json;
      // Both runs use the same options object with only this flag changed, so a difference between
      // the reports cannot come from the forced paths.
      options.dryRun = true;
      const UndoReport preview = open()->undo(id, options);
      EXPECT_EQ(snapshot(), before);
      EXPECT_EQ(historyView().json, historyBefore);
      options.dryRun = false;
      // This undo is carried out, so the next id is previewed against whatever this one left, kept
      // files and handed-over backups included.
      const UndoReport done = open()->undo(id, options);
      EXPECT_EQ(preview.result, done.result);
      EXPECT_EQ(told(preview), told(done)) << "preview:\n"
                                           << describe(told(preview)) << "undo:\n"
                                           << describe(told(done));
    }
  }
}

TEST_F(ViewsTest, ForceIsChosenPerFile) {
  install("p.vkt", {{Step::write, "a.txt", "a"}, {Step::write, "b.txt", "b"}});
  folder_.write("a.txt", "edited a");
  folder_.write("b.txt", "edited b");

  const View preview = undoPreviewView(1);
  ASSERT_EQ(preview.status, ViewStatus::ok);
  EXPECT_EQ(preview.json,
            "{\"installation\":1,\"result\":\"done\",\"events\":["
            "{\"index\":0,\"step\":\"keep-changed\",\"path\":\"a.txt\",\"canForce\":true},"
            "{\"index\":1,\"step\":\"keep-changed\",\"path\":\"b.txt\",\"canForce\":true}],"
            "\"keptSomething\":true,\"forceWouldHelp\":true}");

  // The same paths that carry canForce in the preview above.
  EXPECT_EQ(forceablePaths(1), (std::set<std::string>{"a.txt", "b.txt"}));
  // Only b.txt is forced, so one undo both keeps a file and restores one. The edited bytes of
  // b.txt are not lost but kept below the backup folder.
  const View undone = undoView(1, {"b.txt"});
  ASSERT_EQ(undone.status, ViewStatus::ok);
  EXPECT_NE(undone.json.find("\"step\":\"keep-changed\",\"path\":\"a.txt\""), std::string::npos);
  EXPECT_NE(undone.json.find("\"step\":\"force-remove\",\"path\":\"b.txt\""), std::string::npos);
  EXPECT_EQ(folder_.read("a.txt"), "edited a");
  EXPECT_FALSE(folder_.exists("b.txt"));
  EXPECT_EQ(folder_.read(".vived/backup/1/2.changed"), "edited b");
}

// A journal made before the add-on's columns: it opens, gains them, and
// tells installations apart by name until they are recorded by their bytes.
// An older journal is given the columns added since (the add-on's hash, a
// deleted link's text) and records with them at once.
TEST_F(ViewsTest, OlderJournalsGainTheAddOnsHashAndStillUndo) {
  std::filesystem::create_directory(".vived");
  {
    // The inner block closes the database and its statement before the journal opens the same
    // file.
    Database db;
    ASSERT_TRUE(db.open(kDatabase, true));
    ASSERT_TRUE(db.execute(
        "CREATE TABLE installations(id INTEGER PRIMARY KEY, archive TEXT NOT NULL,"
        " started INTEGER NOT NULL, state INTEGER NOT NULL);"
        "CREATE TABLE changes(id INTEGER PRIMARY KEY, installation INTEGER NOT NULL,"
        " path TEXT NOT NULL, key TEXT NOT NULL, before INTEGER NOT NULL, after INTEGER NOT NULL,"
        " undone INTEGER NOT NULL DEFAULT 0, b_dev INTEGER, b_ino INTEGER, b_size INTEGER,"
        " b_mtime INTEGER, b_crc INTEGER, a_dev INTEGER, a_ino INTEGER, a_size INTEGER,"
        " a_mtime INTEGER, a_ctime INTEGER, a_crc INTEGER);"
        "INSERT INTO installations VALUES(1, 'addons/old.vkt', 1600000000, 1);"));
    folder_.write("old.txt", "old");
    // The row needs the real identity of the file on disk, or the undo at the end would take
    // old.txt for changed and keep it.
    const auto written = testing::workingFolder().fileIdentity("old.txt");
    ASSERT_TRUE(written);
    // a_crc is not among the columns and stays NULL, so only size, times and file numbers tell
    // whether the file is still as installed.
    Statement change = db.prepare(
        "INSERT INTO changes(id, installation, path, key, before, after, a_dev, a_ino, a_size,"
        " a_mtime, a_ctime) VALUES(1, 1, 'old.txt', '', 0, 1, ?, ?, ?, ?, ?)");
    // Device and inode are cast because the database stores signed 64-bit integers.
    change.bind(1, static_cast<std::int64_t>(written->device));
    change.bind(2, static_cast<std::int64_t>(written->inode)).bind(3, written->size);
    change.bind(4, written->modified).bind(5, written->changed);
    ASSERT_TRUE(change.run()) << db.error();
  }

  std::string problem;
  std::optional<InstalledAddOns> installed = installedAddOns(problem);
  ASSERT_TRUE(installed) << problem;
  // The recorded addons/old.vkt still matches elsewhere/old.zip: when it has to go by name,
  // neither the folder nor the extension counts. The hash and size here match nothing in the
  // journal.
  const AddOnFile renamed{"elsewhere/old.zip", 7, 70};
  EXPECT_EQ(installed->madeFrom(renamed), std::vector<std::int64_t>{1});  // by name
  EXPECT_EQ(installed->madeFrom({"new.vkt", 7, 70}), std::vector<std::int64_t>{});

  folder_.write("addons/new.vkt", "the add-on's bytes");
  const std::optional<AddOnFile> hashed = hashAddOnFile("addons/new.vkt");
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->crc, crcOf("the add-on's bytes"));
  EXPECT_EQ(hashed->size, 18);
#ifndef _WIN32
  // The link is removed as a link: old.txt, which it points to, must stay for the undo of
  // installation 1. The case is left out on Windows, where creating links may need special rights.
  std::filesystem::create_symlink("old.txt", "link");
  install("addons/new.vkt", {{Step::write, "new.txt", "n"}, {Step::remove, "link", ""}}, hashed);
  EXPECT_FALSE(std::filesystem::is_symlink("link"));
#else
  install("addons/new.vkt", {{Step::write, "new.txt", "n"}}, hashed);
#endif

  // Read again because the earlier value was taken before installation 2 existed.
  installed = installedAddOns(problem);
  ASSERT_TRUE(installed);
  // By its bytes under any name; not by a name whose bytes differ.
  EXPECT_EQ(installed->madeFrom({"copied.vkt", hashed->crc, hashed->size}),
            std::vector<std::int64_t>{2});
  // The name matches but the hash is off by one. Once the bytes are recorded, the name alone no
  // longer decides.
  EXPECT_EQ(installed->madeFrom({"new.vkt", hashed->crc + 1, hashed->size}),
            std::vector<std::int64_t>{});

  const View history = historyView();
  EXPECT_NE(history.json.find("\"addOn\":{\"name\":\"addons/new.vkt\",\"crc\":" +
                              std::to_string(hashed->crc) + ",\"size\":18}"),
            std::string::npos);
#ifndef _WIN32
  ASSERT_EQ(open()->undo(2, false).result, UndoResult::done);
  ASSERT_TRUE(std::filesystem::is_symlink("link"));
  // The link comes back with the text it had, still relative, not with a resolved path.
  EXPECT_EQ(std::filesystem::read_symlink("link"), "old.txt");
#endif
  ASSERT_EQ(open()->undo(1, false).result, UndoResult::done);
  EXPECT_FALSE(folder_.exists("old.txt"));
  installed = installedAddOns(problem);
  EXPECT_EQ(installed->madeFrom(renamed), std::vector<std::int64_t>{});  // undone
}

// The archives installed together from one add-on file share a run, the
// first one's id; an installation from before runs were recorded has none.
TEST_F(ViewsTest, ArchivesOfOneAddOnFileShareTheRunOfTheFirst) {
  std::filesystem::create_directory(".vived");
  {
    Database db;
    ASSERT_TRUE(db.open(kDatabase, true));
    // These tables have the add-on's columns but none for the run. Both rows name the same file,
    // hash and time, yet they must come out with run 0: old rows are not grouped after the fact.
    ASSERT_TRUE(db.execute(
        "CREATE TABLE installations(id INTEGER PRIMARY KEY, archive TEXT NOT NULL,"
        " started INTEGER NOT NULL, state INTEGER NOT NULL, addon_name TEXT, addon_crc INTEGER,"
        " addon_size INTEGER);"
        "CREATE TABLE changes(id INTEGER PRIMARY KEY, installation INTEGER NOT NULL,"
        " path TEXT NOT NULL, key TEXT NOT NULL, before INTEGER NOT NULL, after INTEGER NOT NULL,"
        " undone INTEGER NOT NULL DEFAULT 0, b_dev INTEGER, b_ino INTEGER, b_size INTEGER,"
        " b_mtime INTEGER, b_crc INTEGER, a_dev INTEGER, a_ino INTEGER, a_size INTEGER,"
        " a_mtime INTEGER, a_ctime INTEGER, a_crc INTEGER);"
        "INSERT INTO installations VALUES(1, 'first.vkt', 1600000000, 1, 'old.zip', 7, 70);"
        "INSERT INTO installations VALUES(2, 'second.vkt', 1600000000, 1, 'old.zip', 7, 70);"));
  }
  const AddOnFile zip{"addons/pack.zip", 9, 90};
  {
    auto journal = open();
    ASSERT_TRUE(journal->beginInstallation("a.vkt", 1700000000, zip));
    // The first archive is given no run and so starts one under its own id, 3 here as the table
    // already holds 1 and 2. That id is handed to the second archive to join it.
    const std::int64_t first = journal->installation();
    journal->endInstallation();
    ASSERT_TRUE(journal->beginInstallation("b.vkt", 1700000000, zip, first));
    journal->endInstallation();
    // An installation without an add-on file still gets a run of its own, here 5.
    ASSERT_TRUE(journal->beginInstallation("alone.vkt", 1700000000, std::nullopt));
    journal->endInstallation();
    ASSERT_FALSE(journal->takeProblem());
  }
  const auto records = open()->records();
  ASSERT_TRUE(records);
  std::map<std::int64_t, std::int64_t> runs;
  for (const InstallationRecord& record : *records) runs[record.summary.id] = record.run;
  EXPECT_EQ(runs, (std::map<std::int64_t, std::int64_t>{{1, 0}, {2, 0}, {3, 3}, {4, 3}, {5, 5}}));
}

TEST_F(ViewsTest, ViewsAsJson) {
  folder_.write("s.txt", "was");
  install("one.vkt", {{Step::write, "s.txt", "one"}, {Step::keep, "k.txt", ""}});
  install("two.vkt", {{Step::write, "s.txt", "two"}});

  struct Case {
    const char* name;
    View view;
    const char* json;
  };
  // All the views are made while this table is built, before the first check. That works because
  // each of them only reads: the preview of an undo leaves the conflicts and the verify view as
  // they were.
  const Case cases[] = {
      {"history", historyView({1, 5}),
       "{\"total\":2,\"installations\":[{\"id\":1,\"file\":\"one.vkt\",\"time\":1700000000,"
       "\"state\":\"in-place\",\"created\":0,\"replaced\":1,\"deleted\":0,\"backupBytes\":3,"
       "\"overwrote\":[],\"overwrittenBy\":[2]}]}"},
      {"show", installationView(1),
       "{\"installation\":{\"id\":1,\"file\":\"one.vkt\",\"time\":1700000000,"
       "\"state\":\"in-place\",\"created\":0,\"replaced\":1,\"deleted\":0,\"backupBytes\":3,"
       "\"overwrote\":[],\"overwrittenBy\":[2]},\"total\":2,\"offset\":0,\"files\":["
       "{\"path\":\"s.txt\",\"outcome\":\"replaced\",\"undo\":\"in-place\",\"overwrittenBy\":2},"
       "{\"path\":\"k.txt\",\"outcome\":\"kept\"}]}"},
      {"conflicts", conflictsView(),
       "{\"conflicts\":[{\"path\":\"s.txt\",\"current\":2,\"state\":\"as-installed\","
       "\"writers\":[{\"installation\":1,\"file\":\"one.vkt\",\"undo\":\"hand-over\",\"then\":2},"
       "{\"installation\":2,\"file\":\"two.vkt\",\"undo\":\"restore\",\"then\":1}]}]}"},
      {"preview", undoPreviewView(1),
       "{\"installation\":1,\"result\":\"done\",\"events\":[{\"index\":0,\"step\":\"hand-over\","
       "\"path\":\"s.txt\",\"installation\":2}],\"keptSomething\":false,"
       "\"forceWouldHelp\":false}"},
      {"verify", verifyView(),
       "{\"files\":[{\"path\":\"s.txt\",\"installation\":2,\"state\":\"as-installed\"}],"
       "\"asInstalled\":1,\"changed\":0}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.view.status, ViewStatus::ok) << c.name;
    EXPECT_EQ(c.view.json, c.json) << c.name;
  }
  // An id that the journal does not have is told apart from a journal that cannot be read.
  EXPECT_EQ(installationView(9).status, ViewStatus::notFound);
  EXPECT_EQ(undoPreviewView(9).status, ViewStatus::notFound);
}

TEST_F(ViewsTest, ShowAndConflictsForPeople) {
  folder_.write("s.txt", "was");
  install("one.vkt", {{Step::write, "s.txt", "one"}, {Step::write, "n.txt", "n"}});
  install("two.vkt", {{Step::write, "s.txt", "two"}});
  folder_.write("n.txt", "edited");

  // The time in the text is the fixed 1700000000 that install() passes, written as UTC.
  const testing::CommandRun show = testing::runCommand(runShow, {"1"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "Installation 1: one.vkt, 2023-11-14 22:13:20 UTC, in place\n"
            "  replaced   written since by 2      s.txt\n"
            "  created    changed                 n.txt\n"
            "2 files\n");
  const testing::CommandRun conflicts = testing::runCommand(runConflicts, {});
  EXPECT_EQ(conflicts.status, 0) << conflicts.err;
  EXPECT_EQ(conflicts.out,
            "s.txt: installation 2 wrote it last (as installed)\n"
            "  undo 1 (one.vkt): leaves it as installation 2 wrote it\n"
            "  undo 2 (two.vkt): brings back what installation 1 wrote\n"
            "Paths written by more than one installation in place: 1\n");
  const testing::CommandRun preview = testing::runCommand(runUndo, {"--dry-run", "1"});
  // The preview exits with 1 because n.txt would be kept, though nothing was carried out and
  // nothing failed.
  EXPECT_EQ(preview.status, 1);
  EXPECT_EQ(preview.out,
            "What an undo of installation 1 would do now (nothing is changed):\n"
            "Would leave s.txt as installation 2 wrote it\n"
            "Would keep n.txt: changed since the installation\n");
  EXPECT_EQ(testing::runCommand(runShow, {"2"}).out,
            "Installation 2: two.vkt, 2023-11-14 22:13:20 UTC, in place\n"
            "  replaced   as installed            s.txt\n"
            "1 file\n");
  EXPECT_EQ(folder_.read("n.txt"), "edited");
  // An unknown id gives 2, distinct from the 1 of an undo that keeps files.
  EXPECT_EQ(testing::runCommand(runShow, {"7"}).status, 2);
}

}  // namespace
}  // namespace vived::journal

namespace vived::journal {
namespace {

#ifdef _WIN32
// A journal from before names were kept as UTF-8 names a file in the ANSI
// code page: its rows meet the new rows for the same file once converted.
TEST_F(ViewsTest, AnOlderWindowsJournalsNamesMeetTheNewOnes) {
  const std::string utf8 = "caf\xc3\xa9.txt";
  // If the code page lacks the letter, the UTF-8 name is used and the next check stops the test,
  // as it does where the code page is itself UTF-8: the two spellings must differ to show
  // anything.
  const std::string ansi = CodePage(platform::systemCodePage()).fromUtf8(utf8).value_or(utf8);
  ASSERT_NE(ansi, utf8);
  folder_.write(utf8, "the game's");
  install("one.vkt", {{Step::write, utf8, "one's"}});
  {
    Database db;
    ASSERT_TRUE(db.open(kDatabase, false));
    // ?1 stands twice in the statement, so one bind sets both columns to the ANSI name.
    Statement older = db.prepare("UPDATE changes SET path = ?1, key = ?1");
    ASSERT_TRUE(older.bind(1, ansi).run()) << db.error();
    // Marks the journal as one from before the conversion, so that the next open treats its names
    // as ANSI.
    ASSERT_TRUE(db.execute("PRAGMA user_version = 0"));
  }
  // Unless the old row is converted, its key differs from the new one and the undo of 1 would not
  // see that 2 wrote the file later.
  install("two.vkt", {{Step::write, utf8, "two's"}});
  // The first hands the file over to the second, which then brings back the game's.
  EXPECT_EQ(open()->undo(1, false).result, UndoResult::done);
  EXPECT_EQ(folder_.read(utf8), "two's");
  EXPECT_EQ(open()->undo(2, false).result, UndoResult::done);
  EXPECT_EQ(folder_.read(utf8), "the game's");
}
#endif

TEST_F(ViewsTest, NamesThatAreNotUtf8StayValidJson) {
  // The byte FF never occurs in UTF-8, and C3 needs a continuation byte, which "(" is not. Only
  // the bad byte is replaced and the "(" stays. A hex escape in C++ runs on over further hex
  // digits, so the character after it must not be one.
  install("bad\xff.vkt", {{Step::write, "a\xc3(b.txt", "x"}});
  const View shown = installationView(1);
  ASSERT_EQ(shown.status, ViewStatus::ok);
  EXPECT_NE(shown.json.find("\"file\":\"bad\xEF\xBF\xBD.vkt\""), std::string::npos);
#ifdef _WIN32
  // On Windows such a path is one that an older build stored in the ANSI
  // code page, and is read from it (in 1252 "a\xC3\x83(b.txt").
  const std::string decoded = CodePage(platform::systemCodePage()).toUtf8("a\xc3(b.txt");
  EXPECT_NE(shown.json.find("\"path\":\"" + decoded + "\""), std::string::npos);
#else
  EXPECT_NE(shown.json.find("\"path\":\"a\xEF\xBF\xBD(b.txt\""), std::string::npos);
#endif
}

}  // namespace
}  // namespace vived::journal

namespace vived::journal {
namespace {

TEST_F(ViewsTest, UndoForcesTheFilesNamedOnTheCommandLine) {
  install("p.vkt", {{Step::write, "a.txt", "a"}, {Step::write, "b.txt", "b"}});
  folder_.write("a.txt", "edited a");
  folder_.write("b.txt", "edited b");
  const testing::CommandRun run = testing::runCommand(runUndo, {"--force=b.txt", "1"});
  // The exit status is 1 because a.txt, which was not named, is kept.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out,
            "Kept a.txt: changed since the installation\n"
            "Removed b.txt; the changed file is kept as .vived/backup/1/2.changed\n"
            "Installation 1 is undone except for the files kept above; "
            "vkt undo --force 1 restores them\n");
  EXPECT_EQ(folder_.read("a.txt"), "edited a");
  EXPECT_FALSE(folder_.exists("b.txt"));
}

}  // namespace
}  // namespace vived::journal
