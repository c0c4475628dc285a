// journal.db as outside input: crafted rows, a journal's folder reached
// through links, and files that hold no journal. Nothing outside the game
// folder may change, and a journal that cannot be trusted changes nothing.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "journal/database.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "journal/stored_path.h"
#include "journal/views.h"
#include "journal/writer_lock.h"
#include "support/command_run.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "vkt/journal_commands.h"

// The commands that read and undo the journal are vkt's.
namespace vived::journal {
using vkt::runForget;
using vkt::runHistory;
using vkt::runUndo;
using vkt::runVerify;
}  // namespace vived::journal

namespace vived::journal {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

using testing::Command;
using testing::CommandRun;

CommandRun run(Command command, const std::vector<std::string>& args) {
  return testing::runCommand(command, args);
}

// One row of changes, as a crafted journal holds it.
struct Row {
  std::int64_t id = 0;
  std::string path;
  int before = 0;  // 1: a backup .vived/backup/1/<id> holds the old file
  int after = 1;   // 0 absent, 1 present
  std::optional<platform::FileIdentity> written;
};

// Writes the journal's tables as the program makes them, then rows into them
// as anyone could.
class CraftedJournal {
 public:
  CraftedJournal() {
    std::string problem;
    EXPECT_TRUE(Journal::openForInstalling(problem)) << problem;
    EXPECT_TRUE(db_.open(kDatabase, false)) << db_.error();
  }

  void installation(std::int64_t id, int state = 1) {
    Statement insert =
        db_.prepare("INSERT INTO installations(id, archive, started, state) VALUES(?, 'x', 0, ?)");
    EXPECT_TRUE(insert.bind(1, id).bind(2, std::int64_t{state}).run()) << db_.error();
  }

  // link: the text of a deleted link, whose backup is that link.
  void change(const Row& row, std::int64_t installation = 1,
              const std::optional<std::string>& link = std::nullopt) {
    Statement insert = db_.prepare(
        "INSERT INTO changes(id, installation, path, key, before, after, a_dev, a_ino, a_size,"
        " a_mtime, a_ctime, b_link) VALUES(?, ?, ?, '', ?, ?, ?, ?, ?, ?, 0, ?)");
    insert.bind(1, row.id).bind(2, installation).bind(3, row.path);
    insert.bind(4, std::int64_t{row.before}).bind(5, std::int64_t{row.after});
    if (row.written) {
      insert.bind(6, static_cast<std::int64_t>(row.written->device));
      insert.bind(7, static_cast<std::int64_t>(row.written->inode));
      insert.bind(8, row.written->size).bind(9, row.written->modified);
    }
    if (link) insert.bind(10, *link);
    EXPECT_TRUE(insert.run()) << db_.error();
  }

  void folder(const std::string& path, std::int64_t installation = 1) {
    Statement insert = db_.prepare("INSERT INTO folders(installation, path, key) VALUES(?, ?, ?)");
    EXPECT_TRUE(insert.bind(1, installation).bind(2, path).bind(3, path).run()) << db_.error();
  }

  Database& database() { return db_; }

 private:
  Database db_;
};

// A game folder ("game", the working folder) beside a folder outside it.
class CraftedJournalTest : public ::testing::Test {
 protected:
  CraftedJournalTest() {
    scratch_.makeFolder("game");
    scratch_.makeFolder("outside");
    fs::current_path(scratch_.path() / "game");
  }
  ~CraftedJournalTest() override { fs::current_path(scratch_.path()); }

  std::string outside(const std::string& name) const {
    return (scratch_.path() / "outside" / name).string();
  }

  // Every file and folder below the scratch folder with its bytes (a digest
  // of long ones), a link as its target; the journal's database itself only
  // when asked.
  std::map<std::string, std::string> everything(bool withDatabase = false) const {
    std::map<std::string, std::string> files;
    for (const std::string& entry : scratch_.tree()) {
      const fs::path path = scratch_.path() / entry;
      if (!withDatabase && entry.starts_with("game/.vived/journal.db")) continue;
      if (fs::is_symlink(path)) {
        files[entry] = "-> " + fs::read_symlink(path).string();
        continue;
      }
      std::string content = scratch_.read(entry).value_or("");
      if (content.size() > 64) {
        content = std::to_string(content.size()) + " bytes, hash " +
                  std::to_string(std::hash<std::string>{}(content));
      }
      files[entry] = content;
    }
    return files;
  }

  // The same without the writer lock, which undo and forget make in a
  // .vived that is a folder.
  std::map<std::string, std::string> everythingButTheLock() const {
    std::map<std::string, std::string> found = everything();
    found.erase("game/.vived/lock");
    return found;
  }

  // Makes the game folder again, empty, and the folder outside too.
  void startAgain() {
    // Windows removes no folder that is the working folder.
    fs::current_path(scratch_.path());
    fs::remove_all(scratch_.path() / "game");
    fs::remove_all(scratch_.path() / "outside");
    scratch_.makeFolder("outside");
    fs::create_directories(scratch_.path() / "game");
    fs::current_path(scratch_.path() / "game");
  }

  static std::map<std::string, std::string> withoutJournalFolder(
      std::map<std::string, std::string> files) {
    std::erase_if(files, [](const auto& file) { return file.first.starts_with("game/.vived"); });
    return files;
  }

  ScratchFolder scratch_;
};

TEST(StoredPathTest, OnlyPathsThatAnEntryCouldNameAreActedOn) {
  for (const char* path : {"data/a.txt", "a", "Cap/./First.dat", "data\\maps\\lake.dat",
                           "caf\xC3\xA9.txt", "data/.vivedx/a", "data/.vived/a"}) {
    EXPECT_TRUE(isActionableStoredPath(path)) << path;
  }
  const std::string withNul("data/a\0/../../x", 15);
  for (const std::string& path : std::vector<std::string>{"",
                                                          "../outside/p.txt",
                                                          "data/../../x",
                                                          "/tmp/x",
                                                          "C:\\x.txt",
                                                          "C:rel.txt",
                                                          "Z:\\tmp\\x",
                                                          "\\\\?\\Z:\\tmp\\x",
                                                          "\\\\.\\Z:\\tmp\\x",
                                                          "//?/Z:/tmp/x",
                                                          "\\tmp\\x",
                                                          "..\\x",
                                                          "data\\..\\..\\x",
                                                          "data\\a.txt:stream",
                                                          "data/a.txt::$DATA",
                                                          "data/a.txt.",
                                                          "data/a.txt ",
                                                          "data. /a.txt",
                                                          "data/CON",
                                                          "nul.txt",
                                                          "data/com1.dat",
                                                          ".vived",
                                                          ".vived/journal.db",
                                                          ".VIVED./backup/1/2",
                                                          "./.vived/backup",
                                                          "_VIV~RQ3/backup/2/2",
                                                          "vived~1/journal.db",
                                                          ".",
                                                          "./",
                                                          "data/",
                                                          "data\\",
                                                          withNul}) {
    EXPECT_FALSE(isActionableStoredPath(path)) << path;
  }
}

// The text of a deleted link, as its row records it, read from the link's
// own folder: it is put back only where it leads to a file or folder inside
// the game folder and outside .vived.
TEST(StoredPathTest, OnlyLinksLeadingInsideTheGameFolderArePutBack) {
  struct Case {
    const char* path;
    const char* text;
    bool putBack;
  };
  const Case cases[] = {
      {"data/x", "y", true},
      {"data/x", "../maps/lake", true},
      {"data/sub/x", "../../data/y", true},
      {"data/x", "./y//z", true},
      {"x", "data", true},
      {"data/x", "/tmp/outside", false},
      {"data/x", "\\tmp\\outside", false},
      {"data/x", "C:\\outside", false},
      {"data/x", "C:outside", false},
      {"data/x", "../../outside", false},
      {"data/x", "../..", false},
      {"data/x", "..", false},
      {"data/x", ".", true},
      {"data/x", "", false},
      {"x", "..\\outside", false},
      {"data/x", "../.vived/backup", false},
      {"data/x", "../_VIV~RQ3", false},
      {"data/x", "y/../../../outside", false},
      {"x", ".VIVED", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isActionableStoredLink(c.path, c.text), c.putBack) << c.path << " -> " << c.text;
  }
}

#ifndef _WIN32
// Names that only this system can hold, and symbolic links.
TEST_F(CraftedJournalTest, RowsNamingNoPathInsideTheGameFolderArePassedOverAndTold) {
  scratch_.write("outside/p.txt", "outside p");
  scratch_.write("outside/q.txt", "outside q");
  scratch_.write("outside/abs.txt", "outside abs");
  scratch_.makeFolder("outside/empty");
  scratch_.write("game/data/ok.txt", "the add-on's");
  // Names that are plain files on this system but refused on every system.
  const std::vector<std::string> inGame = {
      "C:rel.txt",         "C:\\x.txt", "\\\\?\\Z:\\x.txt",    "\\\\.\\Z:\\x.txt",
      "\\tmp\\x.txt",      "..\\x.txt", "data\\..\\..\\x.txt", "data\\a.txt:stream",
      "data/a.txt::$DATA", "data/dot.", "data/space ",         "data/CON",
      "data/nul.txt"};
  for (const std::string& name : inGame) scratch_.write("game/" + name, "game's " + name);
  CraftedJournal journal;
  journal.installation(1);
  std::int64_t id = 0;
  auto created = [&](const std::string& path, const std::string& file) {
    journal.change({++id, path, 0, 1, testing::workingFolder().fileIdentity(file)});
  };
  for (const std::string& name : inGame) created(name, name);
  created("../outside/p.txt", "../outside/p.txt");
  created(outside("abs.txt"), outside("abs.txt"));
  created("data/../../outside/abs.txt", outside("abs.txt"));
  created("//?/Z:/x.txt", "//?/Z:/x.txt");
  created(".vived/journal.db", kDatabase);
  created(".VIVED/journal.db", kDatabase);
  created("data/ok.txt", "data/ok.txt");
  // A replacement and a deletion whose backups would land outside.
  scratch_.write("game/.vived/backup/1/100", "crafted backup");
  scratch_.write("game/.vived/backup/1/101", "crafted backup");
  journal.change(
      {100, "../outside/q.txt", 1, 1, testing::workingFolder().fileIdentity("../outside/q.txt")});
  journal.change({101, "../outside/gone.txt", 1, 0, std::nullopt});
  journal.folder("../outside/empty");
  journal.folder(outside("empty"));

  std::map<std::string, std::string> expected = everything();
  expected.erase("game/data/ok.txt");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"1"}, {"--force", "1"}}) {
    const CommandRun undo = run(runUndo, args);
    EXPECT_EQ(undo.status, 1) << undo.out << undo.err;
    for (const std::string& refused :
         {std::string("C:rel.txt"), std::string("../outside/p.txt"), outside("abs.txt"),
          std::string(".vived/journal.db"), std::string("../outside/gone.txt"),
          std::string("../outside/empty")}) {
      EXPECT_NE(undo.out.find("Passed over " + refused +
                              ": the journal names no path inside the game folder\n"),
                std::string::npos)
          << refused << "\n"
          << undo.out;
    }
    EXPECT_TRUE(undo.out.ends_with("Installation 1 is undone except for the files kept above\n"))
        << undo.out;
    EXPECT_EQ(undo.out.find("Removed data/ok.txt\n") != std::string::npos, args.size() == 1);
    EXPECT_EQ(withoutJournalFolder(everything()), withoutJournalFolder(expected));
    EXPECT_EQ(scratch_.read("game/.vived/backup/1/100"), "crafted backup");
    EXPECT_EQ(scratch_.read("game/.vived/backup/1/101"), "crafted backup");
  }
  const CommandRun verify = run(runVerify, {});
  EXPECT_NE(verify.out.find("not in folder   ../outside/p.txt  (installation 1)\n"),
            std::string::npos)
      << verify.out;
}

// Each way the journal's own folder can lead out of the game folder: undo
// and forget end with status 2 before anything is read or written through
// it, and the installer goes on without the journal where it would use it.
TEST_F(CraftedJournalTest, AJournalFolderThatIsALinkIsRefusedBeforeItIsUsed) {
  struct Case {
    const char* name;
    const char* link;    // in the game folder
    const char* target;  // moved outside
    bool refusedForInstalling;
  };
  const Case cases[] = {
      {"the journal's folder", ".vived", "dot-vived", true},
      {"the backup folder", ".vived/backup", "backup", true},
      {"an installation's backups", ".vived/backup/1", "one", false},
      {"a backup", ".vived/backup/1/2", "two", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAgain();
    scratch_.write("game/data/a.txt", "the add-on's a");
    scratch_.write("game/.vived/backup/1/2", "original a");
    {
      CraftedJournal journal;
      journal.installation(1);
      journal.change({2, "data/a.txt", 1, 1, testing::workingFolder().fileIdentity("data/a.txt")});
    }
    fs::rename(c.link, outside(c.target));
    fs::create_symlink(outside(c.target), c.link);
    // Nothing but the programs' own writer lock may appear.
    const std::map<std::string, std::string> before = everythingButTheLock();

    for (Command command : {runUndo, runForget}) {
      const CommandRun refused = run(command, {"1"});
      EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
      EXPECT_NE(refused.err.find(std::string(c.link) + " is a link"), std::string::npos)
          << refused.err;
      EXPECT_EQ(everythingButTheLock(), before);
    }
    std::string problem;
    EXPECT_EQ(Journal::openForInstalling(problem) == nullptr, c.refusedForInstalling) << problem;
    if (c.refusedForInstalling) {
      EXPECT_NE(problem.find(" is a link"), std::string::npos);
    }
    EXPECT_EQ(everythingButTheLock(), before);
  }
}

#endif

// Writes a journal that SQLite can read and then cuts it short.
void writeTruncatedJournal() {
  {
    CraftedJournal journal;
    ASSERT_TRUE(journal.database().execute("PRAGMA journal_mode=DELETE"));
    journal.installation(1);
    for (int i = 1; i <= 300; ++i) {
      journal.change({i, "data/a fairly long folder name/file " + std::to_string(i) + ".dat", 0, 1,
                      std::nullopt});
    }
  }
  fs::resize_file(kDatabase, 4 * 4096);
}

// A journal.db that holds no journal, or is no file: every command says it
// cannot read it (status 2), and nothing in the folder changes.
TEST_F(CraftedJournalTest, AJournalThatCannotBeReadChangesNothing) {
  struct Case {
    const char* name;
    void (*make)();
  };
  const Case cases[] = {
      {"a folder", [] { fs::create_directories(kDatabase); }},
      {"an empty file", [] { std::ofstream(kDatabase, std::ios::binary); }},
      {"not a database",
       [] { std::ofstream(kDatabase, std::ios::binary) << std::string(8192, 'x'); }},
      {"truncated", writeTruncatedJournal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(".vived");
    fs::create_directories(".vived");
    scratch_.write("game/data/a fairly long folder name/file 1.dat", "a file");
    c.make();
    const std::map<std::string, std::string> before = everything(true);
    const struct {
      Command command;
      std::vector<std::string> args;
      const char* name;
    } commands[] = {{runHistory, {}, "history"},
                    {runVerify, {}, "verify"},
                    {runUndo, {"1"}, "undo"},
                    {runUndo, {"--force", "1"}, "undo"},
                    {runForget, {"1"}, "forget"}};
    for (const auto& command : commands) {
      const CommandRun refused = run(command.command, command.args);
      EXPECT_EQ(refused.status, 2) << command.name << "\n" << refused.out << refused.err;
      EXPECT_EQ(refused.out, "") << command.name;
      EXPECT_TRUE(refused.err.starts_with("vkt " + std::string(command.name) + ": cannot "))
          << refused.err;
      EXPECT_EQ(everything(true), before) << command.name;
    }
    std::string problem;
    EXPECT_FALSE(Journal::openForInstalling(problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(everything(true), before);
  }
}

#ifndef _WIN32
// Symbolic links and hard links.
// A deleted link's backup is a link by design, trusted only as the very link
// that its row records (by its text, never followed). A backup replaced by
// another link or by a file, or a link where the row records a file, stops
// undo before it changes anything; forget too, where the backup is a link
// (a plain file in the backups it deletes as any backup).
TEST_F(CraftedJournalTest, ALinkBackupIsTrustedOnlyAsTheLinkItsRowRecords) {
  const std::string target = outside("target.txt");
  struct Case {
    const char* name;
    std::optional<std::string> recorded;  // the row's link text; none: a file was deleted
    std::optional<std::string> backup;    // the backup: a link with this text; none: a file
    bool forgetRefused;
  };
  const std::string inside = "../maps/lake.dat";
  const Case cases[] = {
      {"the recorded link", inside, inside, false},
      {"another link", "../target.txt", target, true},
      {"a file", target, std::nullopt, false},
      {"a link where a file was", std::nullopt, target, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAgain();
    scratch_.write("outside/target.txt", "outside");
    scratch_.makeFolder("game/.vived/backup/1");
    if (c.backup) {
      fs::create_symlink(*c.backup, ".vived/backup/1/1");
    } else {
      scratch_.write("game/.vived/backup/1/1", "a file");
    }
    {
      CraftedJournal journal;
      journal.installation(1);
      journal.change({1, "data/l", 1, 0, std::nullopt}, 1, c.recorded);
    }
    const std::map<std::string, std::string> before = everythingButTheLock();
    if (c.recorded && c.recorded == c.backup) {
      const CommandRun undo = run(runUndo, {"1"});
      EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
      EXPECT_EQ(undo.out, "Restored data/l\nInstallation 1 is undone\n");
      ASSERT_TRUE(fs::is_symlink("data/l"));
      EXPECT_EQ(fs::read_symlink("data/l").string(), inside);
      EXPECT_FALSE(fs::exists(fs::symlink_status(".vived/backup/1")));
      EXPECT_EQ(scratch_.read("outside/target.txt"), "outside");
      continue;
    }
    std::vector<Command> refusing = {runUndo};
    if (c.forgetRefused) refusing.push_back(runForget);
    for (Command command : refusing) {
      const CommandRun refused = run(command, {"1"});
      EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
      EXPECT_NE(refused.err.find(".vived/backup/1/1 is "), std::string::npos) << refused.err;
      EXPECT_EQ(everythingButTheLock(), before);
    }
    EXPECT_EQ(scratch_.read("outside/target.txt"), "outside");
  }
}

// .vived/lock that is a folder or a link (to a file outside, to a device,
// to nothing, to a folder) keeps no other program out: undo and forget end
// with status 2 and change nothing, and no lock is taken through it.
TEST_F(CraftedJournalTest, AWriterLockThatIsNoPlainFileIsRefused) {
  scratch_.write("outside/lock", "outside");
  const std::vector<std::string> targets = {"", outside("lock"), "/dev/null", outside("none"),
                                            outside("")};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    startAgain();
    scratch_.write("outside/lock", "outside");
    scratch_.write("game/data/a.txt", "the add-on's a");
    {
      CraftedJournal journal;
      journal.installation(1);
      journal.change({1, "data/a.txt", 0, 1, testing::workingFolder().fileIdentity("data/a.txt")});
    }
    if (target.empty()) {
      fs::create_directory(kLockFile);
    } else {
      fs::create_symlink(target, kLockFile);
    }
    const std::map<std::string, std::string> before = everything();
    for (Command command : {runUndo, runForget}) {
      const CommandRun refused = run(command, {"--no-wait", "1"});
      EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
      EXPECT_NE(refused.err.find("cannot read the journal: .vived/lock is a link or not a file\n"),
                std::string::npos)
          << refused.err;
      EXPECT_EQ(everything(), before);
    }
    platform::LockOutcome outcome = platform::LockOutcome::held;
    EXPECT_FALSE(testing::workingFolder().lockFile(kLockFile, false, outcome));
    EXPECT_EQ(outcome, platform::LockOutcome::refused);
  }
}

// A copied journal whose deleted links lead out of the game folder, or into
// .vived, once read from their own folders: none is put back, each is told,
// and its backup stays. An install after it then writes nothing outside.
TEST_F(CraftedJournalTest, DeletedLinksLeadingOutOfTheGameFolderAreNotPutBack) {
  const std::vector<std::string> texts = {outside(""), "../../outside", "../../outside/x",
                                          "..",        "../.vived",     "../_VIV~RQ3"};
  scratch_.makeFolder("game/.vived/backup/1");
  {
    CraftedJournal journal;
    journal.installation(1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::int64_t id = static_cast<std::int64_t>(i) + 1;
      fs::create_symlink(texts[i], ".vived/backup/1/" + std::to_string(id));
      journal.change({id, "data/x" + std::to_string(id), 1, 0, std::nullopt}, 1, texts[i]);
    }
  }
  const CommandRun undo = run(runUndo, {"1"});
  EXPECT_EQ(undo.status, 1) << undo.out << undo.err;
  for (std::size_t i = 1; i <= texts.size(); ++i) {
    const std::string id = std::to_string(i);
    EXPECT_NE(undo.out.find("Passed over data/x" + id +
                            ": the link that the journal keeps leads out of the game folder or "
                            "into .vived; it stays in the backups as .vived/backup/1/" +
                            id + "\n"),
              std::string::npos)
        << undo.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status("data/x" + id))) << id;
    EXPECT_TRUE(fs::is_symlink(".vived/backup/1/" + id)) << id;
  }
  EXPECT_TRUE(undo.out.ends_with("Installation 1 is undone except for the files kept above\n"))
      << undo.out;
  EXPECT_TRUE(fs::is_empty(scratch_.path() / "outside"));
}

// Rows that name one file in two spellings, the game folder itself or a
// folder: only the first spelling is acted on, the rest are passed over.
TEST_F(CraftedJournalTest, RowsOutOfNormalFormAreNotTakenForOtherFiles) {
  scratch_.write("game/data/a.txt", "the add-on's a");
  scratch_.write("game/.vived/backup/1/1", "original a");
  for (const char* id : {"2", "3", "4", "5"}) {
    scratch_.write(std::string("game/.vived/backup/1/") + id, "planted");
  }
  {
    CraftedJournal journal;
    journal.installation(1);
    journal.change({1, "data/a.txt", 1, 1, testing::workingFolder().fileIdentity("data/a.txt")});
    journal.change({2, "data//a.txt", 1, 1, testing::workingFolder().fileIdentity("data/a.txt")});
    journal.change({3, "./data/a.txt", 1, 1, testing::workingFolder().fileIdentity("data/a.txt")});
    journal.change({4, ".", 1, 0, std::nullopt});
    journal.change({5, "data/", 1, 0, std::nullopt});
  }
  const CommandRun undo = run(runUndo, {"--force", "1"});
  EXPECT_EQ(undo.status, 1) << undo.out << undo.err;
  EXPECT_EQ(undo.out,
            "Restored data/a.txt\n"
            "Passed over data//a.txt: the journal names no path inside the game folder\n"
            "Passed over ./data/a.txt: the journal names no path inside the game folder\n"
            "Passed over .: the journal names no path inside the game folder\n"
            "Passed over data/: the journal names no path inside the game folder\n"
            "Installation 1 is undone except for the files kept above\n");
  EXPECT_EQ(scratch_.read("game/data/a.txt"), "original a");
  for (const char* id : {"2", "3", "4", "5"}) {
    EXPECT_EQ(scratch_.read(std::string("game/.vived/backup/1/") + id), "planted") << id;
  }
}

// What an install killed part-way leaves: a replacement recorded ahead
// whose file was never linked into place (the original still there, its
// backup a hard link or a copy), a creation that never happened, and the
// program's temporary files. Undo recognises them all as undone.
TEST_F(CraftedJournalTest, AnInstallKilledBeforeItsLinksIsUndoneWholly) {
  scratch_.write("game/data/a.txt", "original a");
  scratch_.write("game/data/b.txt", "original b");
  scratch_.write("game/.vived/backup/1/2", "original b");  // a copy, as without hard links
  fs::create_hard_link("data/a.txt", ".vived/backup/1/1");
  for (const char* temporary : {"data/a.txt.vived-tmp-77-1", "data/vived-tmp-77-2"}) {
    scratch_.write("game/" + std::string(temporary), "half written");
  }
  scratch_.write("outside/t", "outside");
  fs::create_symlink(outside("t"), "data/l.vived-tmp-77-3");
  scratch_.makeFolder("game/data/f.vived-tmp-77-4");
  platform::FileIdentity neverLinked;
  neverLinked.device = 1;
  neverLinked.inode = 999999;
  neverLinked.size = 10;
  neverLinked.modified = 5;
  {
    CraftedJournal journal;
    journal.installation(1, 0);  // interrupted
    journal.change({1, "data/a.txt", 1, 1, neverLinked});
    journal.change({2, "data/b.txt", 1, 1, neverLinked});
    journal.change({3, "data/c.txt", 0, 1, neverLinked});
  }
  const CommandRun undo = run(runUndo, {"1"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.out,
            "Removed data/a.txt.vived-tmp-77-1\n"
            "Removed data/vived-tmp-77-2\n"
            "Installation 1 is undone\n");
  EXPECT_EQ(scratch_.read("game/data/a.txt"), "original a");
  EXPECT_EQ(scratch_.read("game/data/b.txt"), "original b");
  EXPECT_FALSE(scratch_.exists("game/.vived/backup/1"));
  EXPECT_TRUE(fs::is_symlink("data/l.vived-tmp-77-3"));
  EXPECT_EQ(scratch_.read("outside/t"), "outside");
  EXPECT_TRUE(scratch_.isFolder("game/data/f.vived-tmp-77-4"));
}

#endif

TEST_F(CraftedJournalTest, ABackupThePlayerDeletedIsToldWithoutOfferingForce) {
  scratch_.write("game/data/a.txt", "the add-on's");
  {
    CraftedJournal journal;
    journal.installation(1);
    journal.change({1, "data/a.txt", 1, 1, testing::workingFolder().fileIdentity("data/a.txt")});
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"1"}, {"--force", "1"}}) {
    const CommandRun undo = run(runUndo, args);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.out,
              "Could not restore data/a.txt: its backup .vived/backup/1/1 is gone\n"
              "Installation 1 is undone except for the files kept above\n");
    EXPECT_EQ(scratch_.read("game/data/a.txt"), "the add-on's");
  }
}

#ifndef _WIN32
// Makes the folder refuse to have names removed, or says why it cannot.
std::optional<std::string> refuseRemovalsIn(const std::string& folder) {
  if (geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    return std::nullopt;
  }
  // Root removes names whatever the permissions: an immutable folder.
  if (std::system(("chattr +i " + folder + " 2>/dev/null").c_str()) == 0) return std::nullopt;
  return "root without chattr";
}

void allowRemovalsIn(const std::string& folder) {
  if (geteuid() == 0) {
    EXPECT_EQ(std::system(("chattr -i " + folder).c_str()), 0);
  } else {
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST_F(CraftedJournalTest, ACreatedFileThatCannotBeRemovedIsToldAsSuch) {
  scratch_.write("game/data/b.txt", "the add-on's");
  {
    CraftedJournal journal;
    journal.installation(1);
    journal.change({1, "data/b.txt", 0, 1, testing::workingFolder().fileIdentity("data/b.txt")});
  }
  if (auto why = refuseRemovalsIn("data")) GTEST_SKIP() << *why;
  const CommandRun held = run(runUndo, {"1"});
  allowRemovalsIn("data");
  EXPECT_EQ(held.status, 1);
  EXPECT_TRUE(held.out.starts_with("Could not remove data/b.txt: it is read-only or held open ("))
      << held.out;
  EXPECT_TRUE(
      held.out.ends_with("); undo again once it is free\n"
                         "Installation 1 is undone except for the files kept above\n"))
      << held.out;
  const CommandRun again = run(runUndo, {"1"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Removed data/b.txt\nInstallation 1 is undone\n");
}
#endif

// An installation whose journal failed part-way may have backed up a file
// that no row names: its only copy. Forget keeps it and says so. One that is
// another name of a file still in place (a kill between the link and its
// row) goes.
TEST_F(CraftedJournalTest, ForgetKeepsTheBackupsThatNoChangeNames) {
  scratch_.write("game/data/a.txt", "the add-on's");
  scratch_.write("game/.vived/backup/1/1", "original a");
  scratch_.write("game/.vived/backup/1/7", "original b, named by no row");
  scratch_.write("game/data/c.txt", "original c");
  fs::create_hard_link("data/c.txt", ".vived/backup/1/8");
  {
    CraftedJournal journal;
    journal.installation(1);
    journal.change({1, "data/a.txt", 1, 1, testing::workingFolder().fileIdentity("data/a.txt")});
  }
  const CommandRun forget = run(runForget, {"1"});
  EXPECT_EQ(forget.status, 1) << forget.err;
  EXPECT_EQ(forget.out,
            "Kept .vived/backup/1/7: no change in the journal names it\n"
            "Forgot installation 1; the backups above are kept, since no change names them\n");
  EXPECT_FALSE(scratch_.exists("game/.vived/backup/1/1"));
  EXPECT_FALSE(scratch_.exists("game/.vived/backup/1/8"));
  EXPECT_EQ(scratch_.read("game/data/c.txt"), "original c");
  EXPECT_EQ(scratch_.read("game/.vived/backup/1/7"), "original b, named by no row");
  EXPECT_EQ(run(runHistory, {}).out, "No installations are recorded in this folder.\n");
}

// The player's edit that undo --force kept beside a backup is no backup:
// forget moves it to .vived/kept and says so, unless told to delete it.
TEST_F(CraftedJournalTest, ForgetKeepsThePlayersChangedFilesUnlessToldToDeleteThem) {
  for (const bool deleteChanged : {false, true}) {
    SCOPED_TRACE(deleteChanged);
    startAgain();
    scratch_.write("game/data/a.txt", "original a");
    scratch_.write("game/.vived/backup/1/5.changed", "the player's edit");
    scratch_.write("game/.vived/backup/1/6", "original b");
    {
      CraftedJournal journal;
      journal.installation(1, static_cast<int>(InstallationState::undone));
      journal.change({5, "data/a.txt", 0, 1, std::nullopt});
      journal.change({6, "data/b.txt", 1, 1, std::nullopt});
    }
    std::vector<std::string> args = {"1"};
    if (deleteChanged) args.insert(args.begin(), "--delete-changed");
    const CommandRun forget = run(runForget, args);
    EXPECT_EQ(forget.status, 0) << forget.out << forget.err;
    const std::string kept =
        deleteChanged ? "" : "Kept the changed data/a.txt as .vived/kept/1/5.changed\n";
    EXPECT_EQ(forget.out, kept + "Forgot installation 1 and deleted its backups\n");
    EXPECT_FALSE(scratch_.exists("game/.vived/backup/1"));
    if (deleteChanged) {
      EXPECT_FALSE(scratch_.exists("game/.vived/kept"));
    } else {
      EXPECT_EQ(scratch_.read("game/.vived/kept/1/5.changed"), "the player's edit");
    }
  }
}

// An installation whose journal failed part-way, as the failure leaves it:
// a backup made whose change never reached the journal. Undo restores what
// is recorded, names the backup it cannot restore, and never says "undone".
TEST_F(CraftedJournalTest, UndoOfAFailedJournalNamesTheBackupsItCannotRestore) {
  scratch_.write("game/data/a.txt", "the add-on's a");
  scratch_.write("game/data/b.txt", "the add-on's b");
  scratch_.write("game/.vived/backup/1/1", "original a");
  scratch_.write("game/.vived/backup/1/2", "original b, named by no row");
  {
    CraftedJournal journal;
    journal.installation(1, static_cast<int>(InstallationState::journalFailed));
    journal.change({1, "data/a.txt", 1, 1, testing::workingFolder().fileIdentity("data/a.txt")});
  }
  EXPECT_NE(run(runHistory, {}).out.find("journal failed"), std::string::npos);
  const CommandRun undo = run(runUndo, {"1"});
  EXPECT_EQ(undo.status, 1) << undo.err;
  EXPECT_EQ(undo.out,
            "Restored data/a.txt\n"
            "Could not restore the file backed up as .vived/backup/1/2: the journal failed "
            "before it named it\n"
            "Could not undo what installation 1 did after its journal failed: the files it "
            "wrote or deleted since are named nowhere and stay as they are\n"
            "Installation 1 is undone except for the files kept above\n");
  EXPECT_EQ(scratch_.read("game/data/a.txt"), "original a");
  EXPECT_EQ(scratch_.read("game/.vived/backup/1/2"), "original b, named by no row");
}

// The ahead log is outside input as much as the database: only whole
// records are folded in, only into an installation that never ended, and
// never over a change already recorded.
TEST_F(CraftedJournalTest, TheAheadLogIsFoldedOnlyAsFarAsItCanBeTrusted) {
  {
    CraftedJournal journal;
    journal.installation(1, static_cast<int>(InstallationState::interrupted));
    journal.installation(2, static_cast<int>(InstallationState::inPlace));
    journal.change({3, "data/kept.txt", 0, 1, std::nullopt}, 1);
  }
  std::string log;
  log += "C 1 5 1 7 8 9 10 11 10 data/n.txt\n";   // a new file, its identity known
  log += "F 1 4 data\n";                          // the folder made for it
  log += "C 1 3 0 0 0 0 0 0 10 data/x.txt\n";     // an id already taken
  log += "C 2 6 0 0 0 0 0 0 10 data/y.txt\n";     // an installation that ended
  log += "C 1 7 0 0 0 0 0 0 12 data/\nline.t\n";  // a line end within a path
  log += "C 1 8 0 0 0 0 0 0 40 data/torn";        // cut off by the kill
  scratch_.write("game/.vived/journal.ahead", log);
  std::string problem;
  ASSERT_TRUE(Journal::openForInstalling(problem)) << problem;
  EXPECT_FALSE(scratch_.exists("game/.vived/journal.ahead"));

  Database db;
  ASSERT_TRUE(db.open(kDatabase, false));
  Statement rows =
      db.prepare("SELECT id, installation, path, after, a_size FROM changes ORDER BY id");
  std::vector<std::string> found;
  while (rows.step()) {
    found.push_back(std::to_string(rows.integer(0)) + " " + std::to_string(rows.integer(1)) + " " +
                    rows.text(2) + " " + std::to_string(rows.integer(3)) + " " +
                    std::to_string(rows.optionalInteger(4).value_or(-1)));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"3 1 data/kept.txt 1 -1", "5 1 data/n.txt 1 9",
                                             "7 1 data/\nline.t 2 -1"}));
  Statement folders = db.prepare("SELECT installation, path FROM folders");
  ASSERT_TRUE(folders.step());
  EXPECT_EQ(folders.integer(0), 1);
  EXPECT_EQ(folders.text(1), "data");
  EXPECT_FALSE(folders.step());
}

// A new file noted ahead by the other system's build, killed before its
// commit: its identity there means nothing here, its CRC-32 does. Undo
// takes the file back as the add-on's, and leaves a file of the same name
// and size with other bytes.
TEST_F(CraftedJournalTest, AFileNotedAheadIsToldByItsBytesOnTheOtherSystem) {
  {
    CraftedJournal journal;
    journal.installation(1, static_cast<int>(InstallationState::interrupted));
  }
  scratch_.write("game/data/n.txt", "the add-on's");
  scratch_.write("game/data/m.txt", "the player's");
  const std::string crc = std::to_string(*fileCrc(testing::workingFolder(), "data/n.txt"));
  // Numbers as the Windows build gives them: a volume serial and file index.
  std::string log;
  log += "N 1 5 1 3735928559 844424930131970 12 11 11 " + crc + " 10 data/n.txt\n";
  log += "N 1 6 1 3735928559 844424930131971 12 11 11 " + crc + " 10 data/m.txt\n";
  scratch_.write("game/.vived/journal.ahead", log);
  const CommandRun undo = run(runUndo, {"1"});
  EXPECT_EQ(undo.status, 1) << undo.err;
  EXPECT_EQ(undo.out,
            "Removed data/n.txt\n"
            "Kept data/m.txt: changed since the installation\n"
            "Installation 1 is undone except for the files kept above; vkt undo --force 1 "
            "restores them\n");
  EXPECT_FALSE(scratch_.exists("game/data/n.txt"));
  EXPECT_EQ(scratch_.read("game/data/m.txt"), "the player's");
}

#ifndef _WIN32
// A journal that an older Windows build wrote in its ANSI code page names
// files in bytes that are no UTF-8: this build cannot know which names they
// meant, so it changes nothing, says how to convert the journal, and ends 2.
TEST_F(CraftedJournalTest, UndoRefusesNamesInAWindowsCodePage) {
  scratch_.write("game/data/\xca\xe8.txt", "the add-on's");
  scratch_.write("game/data/plain.txt", "the add-on's too");
  {
    CraftedJournal journal;
    journal.installation(1);
    journal.change(
        {1, "data/plain.txt", 0, 1, testing::workingFolder().fileIdentity("data/plain.txt")});
    journal.change(
        {2, "data/\xca\xe8.txt", 0, 1, testing::workingFolder().fileIdentity("data/\xca\xe8.txt")});
  }
  const auto before = everythingButTheLock();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"1"}, {"--force", "1"}, {"--dry-run", "1"}}) {
    const CommandRun undo = run(runUndo, args);
    EXPECT_EQ(undo.status, 2) << args[0];
    EXPECT_EQ(undo.out, "");
    EXPECT_NE(undo.err.find("vkt undo: cannot read the journal: installation 1 names data/"),
              std::string::npos)
        << undo.err;
    EXPECT_NE(undo.err.find("run the Windows build once in this folder"), std::string::npos)
        << undo.err;
    EXPECT_EQ(everythingButTheLock(), before);
  }
}
#endif

// Names that the Linux build makes and Windows cannot hold: the Windows
// build's undo names each as passed over and ends 1, where the Linux build
// removes them.
TEST_F(CraftedJournalTest, UndoNamesEveryRowThatThisSystemCannotHold) {
  const std::vector<std::string> names = {"data/a*b.txt", "data/q?.txt", "data/l<g>.txt",
                                          "data/p|\".txt", "data/c\x01.txt"};
  scratch_.write("game/data/plain.txt", "the add-on's");
  {
    CraftedJournal journal;
    journal.installation(1);
    journal.change(
        {1, "data/plain.txt", 0, 1, testing::workingFolder().fileIdentity("data/plain.txt")});
    for (std::size_t i = 0; i < names.size(); ++i) {
#ifndef _WIN32
      scratch_.write("game/" + names[i], "the add-on's");
#endif
      journal.change({static_cast<std::int64_t>(i) + 2, names[i], 0, 1,
                      testing::workingFolder().fileIdentity(names[i])});
    }
  }
  const CommandRun undo = run(runUndo, {"1"});
  std::string expected = "Removed data/plain.txt\n";
#ifdef _WIN32
  for (const char* shownName :
       {"data/a*b.txt", "data/q?.txt", "data/l<g>.txt", "data/p|\".txt", "data/c\\x01.txt"}) {
    expected +=
        std::string("Passed over ") + shownName + ": this system cannot hold a file of that name\n";
  }
  expected += "Installation 1 is undone except for the files kept above\n";
  EXPECT_EQ(undo.status, 1);
#else
  for (const char* shownName :
       {"data/a*b.txt", "data/q?.txt", "data/l<g>.txt", "data/p|\".txt", "data/c\\x01.txt"}) {
    expected += std::string("Removed ") + shownName + "\n";
  }
  expected += "Installation 1 is undone\n";
  EXPECT_EQ(undo.status, 0);
  for (const std::string& name : names) EXPECT_FALSE(scratch_.exists("game/" + name)) << name;
#endif
  EXPECT_EQ(undo.out, expected) << undo.err;
  EXPECT_FALSE(scratch_.exists("game/data/plain.txt"));
}

#ifdef _WIN32
// A file that a running game holds open without sharing reads cannot be
// read for its CRC-32: it is told as held, not as changed, and a second
// undo once it is free takes it back.
TEST_F(CraftedJournalTest, AFileHeldOpenWithoutReadSharingIsToldAsHeld) {
  scratch_.write("game/data/b.txt", "the add-on's");
  {
    CraftedJournal journal;
    journal.installation(1);
    journal.change({1, "data/b.txt", 0, 1, testing::workingFolder().fileIdentity("data/b.txt")});
    Statement crc = journal.database().prepare("UPDATE changes SET a_crc = ?1 WHERE id = 1");
    EXPECT_TRUE(
        crc.bind(1, static_cast<std::int64_t>(*fileCrc(testing::workingFolder(), "data/b.txt")))
            .run());
  }
  HANDLE holder = CreateFileA("data\\b.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const CommandRun held = run(runUndo, {"1"});
  CloseHandle(holder);
  EXPECT_EQ(held.status, 1);
  EXPECT_TRUE(held.out.starts_with("Could not remove data/b.txt: it is read-only or held open ("))
      << held.out;
  const CommandRun again = run(runUndo, {"1"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out, "Removed data/b.txt\nInstallation 1 is undone\n");
}
#endif

// Keys of rows that a build wrote before keys were made as now: as the path
// was (version 0), or with ASCII letters folded only (version 2). They are
// given the key of today once, so that they meet the rows written now. A
// path that is no UTF-8 (a Windows journal not yet converted) keeps its
// key, and the journal is looked at again next time.
TEST_F(CraftedJournalTest, AnOlderJournalsKeysAreFoldedOnce) {
  auto keys = [] {
    Database db;
    EXPECT_TRUE(db.open(kDatabase, false));
    Statement rows = db.prepare("SELECT key FROM changes ORDER BY id");
    std::vector<std::string> found;
    while (rows.step()) found.push_back(rows.text(0));
    Statement version = db.prepare("PRAGMA user_version");
    EXPECT_TRUE(version.step());
    found.push_back("version " + std::to_string(version.integer(0)));
    return found;
  };
  struct Case {
    int version;
    bool ansiRow;
  };
  for (const Case c : {Case{0, false}, Case{0, true}, Case{2, false}}) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << (c.ansiRow ? ", ANSI" : ""));
#ifdef _WIN32
    if (c.ansiRow) continue;  // the Windows build converts the row first
#endif
    fs::remove_all(".vived");
    {
      CraftedJournal journal;
      journal.installation(1);
      journal.change({1, "Data/Old.txt", 1, 1, std::nullopt});
      journal.change({2, "data/new.txt", 0, 1, std::nullopt});
      journal.change({3, "Data/\xc3\x89t\xc3\xa9.txt", 0, 1, std::nullopt});  // Data/Été.txt
      if (c.ansiRow) journal.change({4, "Data/\xca\xe8.txt", 0, 1, std::nullopt});
      if (c.version == 2) {
        EXPECT_TRUE(journal.database().execute(
            "UPDATE changes SET key = lower(path) WHERE path != lower(path)"));
      }
      EXPECT_TRUE(journal.database().execute("PRAGMA user_version = " + std::to_string(c.version)));
    }
    std::string problem;
    ASSERT_TRUE(Journal::openForInstalling(problem)) << problem;
    std::vector<std::string> expected = {"data/old.txt", "", "data/\xc3\xa9t\xc3\xa9.txt"};
    if (c.ansiRow) expected.push_back("");
    expected.push_back(c.ansiRow ? "version 0" : "version 3");
    EXPECT_EQ(keys(), expected);
  }
}

// The views read crafted rows too: a path outside the game folder that two
// installations name is no conflict, shows as refused, and its preview
// touches nothing.
TEST_F(CraftedJournalTest, TheViewsPassOverRowsNamingNoPathInsideTheGameFolder) {
  scratch_.write("outside/p.txt", "outside p");
  CraftedJournal journal;
  journal.installation(1);
  journal.installation(2);
  journal.change(
      {1, "../outside/p.txt", 0, 1, testing::workingFolder().fileIdentity("../outside/p.txt")}, 1);
  journal.change(
      {2, "../outside/p.txt", 1, 1, testing::workingFolder().fileIdentity("../outside/p.txt")}, 2);
  scratch_.write("game/.vived/backup/2/2", "crafted backup");
  const auto before = everything();

  const View conflicts = conflictsView();
  EXPECT_EQ(conflicts.json, "{\"conflicts\":[]}");
  const View shown = installationView(2);
  EXPECT_NE(shown.json.find("\"verify\":\"refused\""), std::string::npos) << shown.json;
  const View preview = undoPreviewView(2);
  EXPECT_NE(preview.json.find("\"step\":\"refused\""), std::string::npos) << preview.json;
  EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace vived::journal
