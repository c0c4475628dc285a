// Opening a journal: the schema, a new journal made whole, the columns and
// names an older one is given, and the checks before anything is written.
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "encoding/code_page.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "journal/messages.h"
#include "journal/stored_path.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace vived::journal {
namespace {

constexpr char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS installations(
  id INTEGER PRIMARY KEY,
  archive TEXT NOT NULL,
  started INTEGER NOT NULL,
  state INTEGER NOT NULL,
  addon_name TEXT, addon_crc INTEGER, addon_size INTEGER, addon_run INTEGER);
CREATE TABLE IF NOT EXISTS changes(
  id INTEGER PRIMARY KEY,
  installation INTEGER NOT NULL,
  path TEXT NOT NULL,
  key TEXT NOT NULL,
  before INTEGER NOT NULL,
  after INTEGER NOT NULL,
  undone INTEGER NOT NULL DEFAULT 0,
  b_dev INTEGER, b_ino INTEGER, b_size INTEGER, b_mtime INTEGER, b_crc INTEGER,
  a_dev INTEGER, a_ino INTEGER, a_size INTEGER, a_mtime INTEGER, a_ctime INTEGER, a_crc INTEGER,
  b_link TEXT, b_path TEXT);
CREATE TABLE IF NOT EXISTS passed(
  installation INTEGER NOT NULL,
  path TEXT NOT NULL,
  reason INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS folders(
  installation INTEGER NOT NULL,
  path TEXT NOT NULL,
  key TEXT NOT NULL);
)";

// The columns that journals made before them lack, and are given on open:
// table, column, type.
struct AddedColumn {
  const char* table;
  const char* name;
  const char* type;
};
constexpr AddedColumn kAddedColumns[] = {{"installations", "addon_name", "TEXT"},
                                         {"installations", "addon_crc", "INTEGER"},
                                         {"installations", "addon_size", "INTEGER"},
                                         {"installations", "addon_run", "INTEGER"},
                                         {"changes", "b_link", "TEXT"},
                                         {"changes", "b_path", "TEXT"}};

// A new journal is made whole under another name and then given its own: no
// flush is needed until it is complete (SQLite would flush a new file six
// times), and a crash meanwhile leaves no journal rather than half of one.
// Removes a database file and the log and index SQLite keeps beside it.
void removeDatabaseFiles(platform::FileSystem& files, const std::string& database) {
  for (const char* suffix : {"", "-wal", "-shm"}) removeFileOk(files, database + suffix);
}

// Writes the schema into a new database at path; closing it moves the log
// into the file.
bool writeSchema(const std::string& path, std::string& problem) {
  Database fresh;
  if (!fresh.open(path, true) ||
      !fresh.execute("PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL;") ||
      !fresh.execute(kSchema)) {
    problem = fresh.error();
    return false;
  }
  return true;
}

bool makeDatabase(platform::FileSystem& files, std::string& problem) {
  const std::string made = std::string(kDatabase) + ".new";
  removeDatabaseFiles(files, made);  // a crash's
  if (!writeSchema(made, problem)) {
    removeDatabaseFiles(files, made);  // a folder where no journal can be kept keeps none of it
    return false;
  }
  if (!files.syncFile(made)) {
    problem = "cannot flush a new journal";
    removeDatabaseFiles(files, made);
    return false;
  }
  // A link, unlike a rename, never replaces a journal that another run made
  // meanwhile.
  if (files.hardLink(made, kDatabase) == platform::LinkResult::noHardLinks) {
    files.renameOver(made, kDatabase);
  }
  removeFileOk(files, made);
  files.syncFolderOf(kDatabase);
  return true;  // made here or by another run; opening it tells
}

// Whether the open database is a journal, asked before anything is written
// to it: an empty file would otherwise become one.
bool holdsJournal(Database& db, std::string& problem) {
  Statement tables = db.prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
      " AND name IN ('installations', 'changes')");
  if (!tables.step()) {
    problem = db.error();
    return false;
  }
  if (tables.integer(0) != 2) {
    problem = formatText(journal_messages::kNotAJournal, kDatabase);
    return false;
  }
  return true;
}

// Makes the room that a journal failing on a full disk gives up to record
// its failure, where it is missing (the first time, or given up before).
void keepReserve(platform::FileSystem& files) {
  if (files.entryKind(kReserve) != platform::EntryKind::missing) return;
  const std::unique_ptr<platform::AppendOnlyFile> reserve = files.openAppendOnly(kReserve);
  if (!reserve || !reserve->append(std::string(kReserveBytes, '\0'))) removeFileOk(files, kReserve);
}

}  // namespace

bool Journal::openDatabase(bool create, std::string& problem) {
  if (create && files().entryKind(kDatabase) == platform::EntryKind::missing &&
      !makeDatabase(files(), problem)) {
    return false;
  }
  if (!db_.open(kDatabase, create) || !holdsJournal(db_, problem)) {
    if (problem.empty()) problem = db_.error();
    return false;
  }
  // WAL: a commit appends to one file and readers never block the writer.
  // NORMAL: a commit is not flushed on its own; commit(Flush::now) and the
  // installer's flush of the file system make it durable where it matters.
  if (!db_.execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") ||
      !db_.execute(kSchema)) {
    problem = db_.error();
    return false;
  }
  addColumns();
  return true;
}

// Gives a journal made by an older build the columns it lacks. Where it
// cannot be written they stay missing, and what they would hold is unknown
// (such a journal holds no deleted link: an older build kept none).
void Journal::addColumns() {
  std::set<std::string> have;
  for (const char* table : {"installations", "changes"}) {
    Statement columns =
        db_.prepare(std::string("SELECT name FROM pragma_table_info('") + table + "')");
    while (columns.step()) have.insert(std::string(table) + "." + columns.text(0));
  }
  addOnColumns_ = true;
  linkColumn_ = true;
  ownPathColumn_ = true;
  runColumn_ = true;
  for (const AddedColumn& column : kAddedColumns) {
    const std::string table = column.table;
    if (have.count(table + "." + column.name) != 0) continue;
    const bool added = db_.executeWithoutWaiting("ALTER TABLE " + table + " ADD COLUMN " +
                                                 column.name + " " + column.type);
    const std::string_view name = column.name;
    bool& known = name == "b_path"      ? ownPathColumn_
                  : name == "addon_run" ? runColumn_
                  : table == "changes"  ? linkColumn_
                                        : addOnColumns_;
    known = added && known;
  }
}

// A journal that the Windows build wrote before it kept names as UTF-8 holds
// them in the system's ANSI code page. Its rows are given the UTF-8 paths and
// keys that every row has now, once and before the first new row, so that an
// old row and a new one for the same file meet. user_version tells that it
// was done; only the Windows build, which knows the code page, does it.
void Journal::convertAnsiPaths() {
#ifdef _WIN32
  constexpr std::int64_t kUtf8Paths = 1;
  Statement version = db_.prepare("PRAGMA user_version");
  if (!version.step() || version.integer(0) >= kUtf8Paths) return;
  version.reset();
  Transaction converting(db_, Transaction::Lock::immediate);
  if (!converting.isOpen()) return;
  bool ok = true;
  for (const auto& [table, keyed] :
       {std::pair{"changes", true}, std::pair{"folders", true}, std::pair{"passed", false}}) {
    std::vector<std::pair<std::int64_t, std::string>> converted;
    Statement rows = db_.prepare(std::string("SELECT rowid, path FROM ") + table);
    while (rows.step()) {
      const std::string_view path = rows.textView(1);
      std::string onDisk = storedPathOnDisk(path);
      if (onDisk != path) converted.emplace_back(rows.integer(0), std::move(onDisk));
    }
    ok = ok && !rows.failed();
    Statement update = db_.prepare(std::string("UPDATE ") + table + " SET path = ?2" +
                                   (keyed ? ", key = ?3" : "") + " WHERE rowid = ?1");
    for (const auto& [row, path] : converted) {
      update.bind(1, row).bind(2, path);
      if (keyed) update.bind(3, pathKey(path));
      ok = ok && update.run();
    }
  }
  ok = ok && db_.execute("PRAGMA user_version = 1");
  // Left as it was, a path is still read from the code page where used.
  converting.commitIf(ok);
#endif
}

// Keys were made three ways: as the path was (the Linux build, version 0),
// with ASCII letters folded (version 2), and now with the letter-case key
// of every script (version 3). Rows written before are given the key that
// every row has now, once and before the first new row, so that they meet
// the other build's rows and the new ones. A path that is no UTF-8 (a
// Windows journal not yet converted above, which only the Windows build can
// read) keeps its key, and user_version stays for the Windows build to see.
void Journal::foldKeys() {
  constexpr std::int64_t kFoldedKeys = 3;
  Statement version = db_.prepare("PRAGMA user_version");
  if (!version.step() || version.integer(0) >= kFoldedKeys) return;
  version.reset();
  Transaction converting(db_, Transaction::Lock::immediate);
  if (!converting.isOpen()) return;
  bool ok = true;
  bool allUtf8 = true;
  // changes keeps an empty key where the path is its own.
  for (const auto& [table, emptyForOwn] :
       {std::pair{"changes", true}, std::pair{"folders", false}}) {
    std::vector<std::pair<std::int64_t, std::string>> folded;
    Statement rows = db_.prepare(std::string("SELECT rowid, path, key FROM ") + table);
    while (rows.step()) {
      const std::string_view path = rows.textView(1);
      if (validUtf8(path) != path) {
        allUtf8 = false;
        continue;
      }
      const std::string key = pathKey(path);
      const std::string stored = emptyForOwn && key == path ? std::string() : key;
      const std::string_view had = rows.textView(2);
      if (had != stored && !(emptyForOwn && had == key))
        folded.emplace_back(rows.integer(0), stored);
    }
    ok = ok && !rows.failed();
    Statement update =
        db_.prepare(std::string("UPDATE ") + table + " SET key = ?2 WHERE rowid = ?1");
    for (const auto& [row, key] : folded) ok = ok && update.bind(1, row).bind(2, key).run();
  }
  if (allUtf8) {
    ok = ok && db_.execute("PRAGMA user_version = " + std::to_string(kFoldedKeys));
  }
  converting.commitIf(ok);
}

std::optional<std::string> ansiPathProblem(std::int64_t installation,
                                           const std::vector<Journal::Change>& changes) {
#ifdef _WIN32
  (void)installation;
  (void)changes;
#else
  for (const Journal::Change& change : changes) {
    if (validUtf8(change.path) == change.path) continue;
    const auto id = static_cast<long long>(installation);
    return formatText(journal_messages::kAnsiPaths, id, validUtf8(change.path).c_str(), id);
  }
#endif
  return std::nullopt;
}

std::unique_ptr<Journal> Journal::openForInstalling(std::string& problem) {
  return openForInstalling(platform::openFileSystem("."), problem);
}

std::unique_ptr<Journal> Journal::openForInstalling(std::unique_ptr<platform::FileSystem> files,
                                                    std::string& problem) {
  problem.clear();
  if (auto unsafe = journalFolderProblem(*files)) {
    problem = std::move(*unsafe);
    return nullptr;
  }
  if (!files->makeHiddenFolder(kFolder)) {
    problem = "cannot make the folder .vived";
    return nullptr;
  }
  std::unique_ptr<Journal> journal(new Journal(std::move(files)));
  if (!journal->openDatabase(true, problem)) return nullptr;
  if (!journal->recoverAhead() || !journal->prepareRecording()) {
    if (problem.empty()) problem = journal->db_.error();
    return nullptr;
  }
  journal->ahead_ = journal->files().openAppendOnly(kAheadLog);
  keepReserve(journal->files());
  return journal;
}

std::unique_ptr<Journal> Journal::openExisting(std::string& problem) {
  return openExisting(platform::openFileSystem("."), problem);
}

std::unique_ptr<Journal> Journal::openExisting(std::unique_ptr<platform::FileSystem> files,
                                               std::string& problem) {
  problem.clear();
  if (auto unsafe = journalFolderProblem(*files)) {
    problem = std::move(*unsafe);
    return nullptr;
  }
  if (files->entryKind(kDatabase) == platform::EntryKind::missing) return nullptr;
  std::unique_ptr<Journal> journal(new Journal(std::move(files)));
  if (!journal->openDatabase(false, problem)) return nullptr;
  // Readers go over much of the file: mapped, its pages are not copied.
  journal->db_.execute("PRAGMA mmap_size=268435456");
  // Without it (a journal on a read-only disk, or one that a writer has
  // open) the same questions are answered, only more slowly.
  journal->db_.executeWithoutWaiting(kMakeKeyIndex);
  return journal;
}

}  // namespace vived::journal
