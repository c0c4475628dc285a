#include "journal/journal.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/paths.h"
#include "journal/journal_internal.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace vived::journal {
namespace {

// Entries per transaction while recording, when the caller does not commit
// sooner.
constexpr std::size_t kBatchEntries = 1024;

// The values of one row of changes, as writePending() gives them.
constexpr int kChangeValues = 16;
constexpr std::size_t kRowsPerInsert = 32;

std::string insertChangesSql(std::size_t rows) {
  std::string sql =
      "INSERT INTO changes(id, installation, path, key, before, after,"
      " b_dev, b_ino, b_size, b_mtime, a_dev, a_ino, a_size, a_mtime, a_ctime, a_crc) VALUES";
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ",(";
    for (int value = 0; value < kChangeValues; ++value) sql += value == 0 ? "?" : ",?";
    sql += ")";
  }
  return sql;
}

// Most rows are new files whose key is their path: their constant values
// are written into the statement and the installation is bound once (?1),
// which halves what each row binds. Where their ids follow the largest in
// the table, SQLite gives the same ids itself (one more than the largest),
// which spares it a search of the table per row: NewFileIds::assigned.
enum class NewFileIds { given, assigned };

// What a new file's row binds besides its id: path, after and the five
// values of the identity written.
constexpr int kNewFileValuesBesideId = 7;

int newFileValues(NewFileIds ids) {
  return kNewFileValuesBesideId + (ids == NewFileIds::given ? 1 : 0);
}

std::string insertNewFilesSql(std::size_t rows, NewFileIds ids) {
  std::string sql =
      "INSERT INTO changes(id, installation, path, key, before, after,"
      " a_dev, a_ino, a_size, a_mtime, a_ctime) VALUES";
  int next = 2;
  auto parameter = [&next] { return "?" + std::to_string(next++); };
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ",(";
    sql += ids == NewFileIds::given ? parameter() : std::string("NULL");  // id
    sql += ",?1,";
    sql += parameter();  // path
    sql += ",'',0";
    for (int value = 1; value < kNewFileValuesBesideId; ++value) sql += "," + parameter();
    sql += ")";
  }
  return sql;
}

std::int64_t asStored(std::uint64_t value) {
  return static_cast<std::int64_t>(value);
}

// The folders that path names ahead of its file name, shallowest first.
std::vector<std::string> foldersOf(const std::string& path) {
  std::vector<std::string> folders;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (isPathSeparator(path[i]) && !isPathSeparator(path[i - 1]))
      folders.push_back(path.substr(0, i));
  }
  return folders;
}

}  // namespace

namespace {

// True when path is its own key: its components, neither empty nor ".",
// joined by '/', and nothing a key would change (ASCII capitals, or
// anything past ASCII, which is left to the key).
bool isOwnKey(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find("//") != std::string_view::npos) {
    return false;
  }
  // "." as a component: the whole path, its first, its last or one between.
  if (path == "." || path.starts_with("./") || path.ends_with("/.") ||
      path.find("/./") != std::string_view::npos) {
    return false;
  }
  return std::none_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
}

// Writes path's key into key, whose room is used again. Letters are folded
// on every system, not only where the file system ignores their case: the
// game's names ignore it everywhere, and one journal may be written by the
// builds of both systems, whose rows for one file must meet.
void assignPathKey(std::string& key, std::string_view path) {
  if (isOwnKey(path)) {
    key.assign(path);
    return;
  }
  key.clear();
  appendPathCaseKey(key, path);
}

}  // namespace

std::string pathKey(std::string_view path) {
  std::string key;
  assignPathKey(key, path);
  return key;
}

int stateValue(InstallationState state) {
  return static_cast<int>(state);
}

InstallationState stateFrom(std::int64_t value) {
  return value >= 0 && value <= stateValue(InstallationState::journalFailed)
             ? static_cast<InstallationState>(value)
             : InstallationState::inPlace;
}

Journal::~Journal() {
  const bool settled = !recording_ || (writePending() && recordingBatch_.commit());
  if (ahead_ && settled) {
    // Everything it noted is in the database, or was never done.
    ahead_.reset();
    removeFileOk(files(), kAheadLog);
  }
}

bool Journal::prepareRecording() {
  // A checkpoint flushes the database file: rarely while recording, and
  // once more when the journal is closed, which leaves it as one file.
  // A small page cache keeps the installer's memory flat however many files
  // an archive holds: a batch's pages that do not fit go to the log before
  // the commit, which WAL ignores until the commit frame is written.
  if (!db_.execute("PRAGMA wal_autocheckpoint=4000; PRAGMA cache_size=-64") ||
      !db_.execute(kDropOldKeyIndex)) {
    return false;
  }
  insertChange_ = db_.prepare(insertChangesSql(1));
  insertChanges_ = db_.prepare(insertChangesSql(kRowsPerInsert));
  insertNewFile_ = db_.prepare(insertNewFilesSql(1, NewFileIds::given));
  insertNewFiles_ = db_.prepare(insertNewFilesSql(kRowsPerInsert, NewFileIds::given));
  insertNewFilesAssigned_ = db_.prepare(insertNewFilesSql(kRowsPerInsert, NewFileIds::assigned));
  updateAfter_ = db_.prepare(
      "UPDATE changes SET after = ?2, a_dev = ?3, a_ino = ?4, a_size = ?5, a_mtime = ?6,"
      " a_ctime = ?7, a_crc = ?8 WHERE id = ?1");
  insertPassed_ = db_.prepare("INSERT INTO passed(installation, path, reason) VALUES(?1, ?2, ?3)");
  insertFolder_ = db_.prepare("INSERT INTO folders(installation, path, key) VALUES(?1, ?2, ?3)");
  keyOfChange_ =
      db_.prepare(std::string("SELECT ") + kChangeKey + " FROM changes c WHERE c.id = ?1");
  return insertChange_.isValid() && insertChanges_.isValid() && insertNewFile_.isValid() &&
         insertNewFiles_.isValid() && insertNewFilesAssigned_.isValid() && updateAfter_.isValid() &&
         insertPassed_.isValid() && insertFolder_.isValid() && keyOfChange_.isValid();
}

void Journal::fail(std::string_view what) {
  if (!recording_) return;
  recording_ = false;
  // Rows written again below must not take new ids.
  largestId_.reset();
  // Whatever can still be kept is kept: the changes so far did happen.
  if (writePending() && recordingBatch_.commit()) {
    clearAheadLog();
  } else {
    recordingBatch_.rollback();
  }
  pending_.clear();
  // Said where it still can be: undo then knows that it cannot restore
  // everything. On a full disk the room kept for it is given up first.
  if (!markFailed() && removeFileOk(files(), kReserve)) markFailed();
  if (!problem_) problem_ = std::string(what);
}

bool Journal::markFailed() {
  Statement mark = db_.prepare("UPDATE installations SET state = ?2 WHERE id = ?1");
  return mark.bind(1, installation_).bind(2, stateValue(InstallationState::journalFailed)).run();
}

std::optional<std::string> Journal::takeProblem() {
  if (!problem_ || problemTaken_) return std::nullopt;
  problemTaken_ = true;
  return problem_;
}

bool Journal::beginInstallation(std::string_view archive, std::int64_t time,
                                const std::optional<AddOnFile>& addOn, std::int64_t runStart) {
  if (!insertChange_.isValid()) return false;
  if (recording_) endInstallation();
  // The first of a run names itself: its id is the one the table gives next.
  Statement insert = db_.prepare(
      std::string("INSERT INTO installations(archive, started, state") +
      (addOnColumns_ ? ", addon_name, addon_crc, addon_size" : "") +
      (runColumn_ ? ", addon_run" : "") + ") VALUES(?1, ?2, ?3" +
      (addOnColumns_ ? ", ?4, ?5, ?6" : "") +
      (runColumn_ ? ", coalesce(?7, (SELECT coalesce(max(id), 0) + 1 FROM installations))" : "") +
      ")");
  insert.bind(1, archive).bind(2, time).bind(3, stateValue(InstallationState::interrupted));
  if (addOnColumns_ && addOn) {
    insert.bind(4, addOn->name).bind(5, static_cast<std::int64_t>(addOn->crc));
    insert.bind(6, addOn->size);
  }
  if (runColumn_ && runStart != 0) insert.bind(7, runStart);
  Statement last = db_.prepare("SELECT coalesce(max(id), 0) FROM changes");
  if (!insert.run() || !last.step()) {
    problem_ = db_.error();
    return false;
  }
  installation_ = db_.lastInsertId();
  nextChange_ = last.integer(0) + 1;
  largestId_ = nextChange_ - 1;
  firstChange_ = nextChange_;
  touched_.clear();
  pending_.clear();
  knownFolders_.clear();
  lastPath_.clear();
  lastKey_.clear();
  lastFolder_.clear();
  backupFolderMade_ = false;
  recording_ = recordingBatch_.begin(db_, Transaction::Lock::immediate);
  if (!recording_) problem_ = db_.error();
  return recording_;
}

std::string Journal::backupPath(std::int64_t installation, std::int64_t change) const {
  return std::string(kBackupFolder) + "/" + std::to_string(installation) + "/" +
         std::to_string(change);
}

bool Journal::ensureBackupFolder(std::int64_t installation) {
  if (installation == installation_ && backupFolderMade_) return true;
  const bool made =
      files().makeHiddenFolder(kBackupFolder) &&
      files().makeHiddenFolder(std::string(kBackupFolder) + "/" + std::to_string(installation));
  if (installation == installation_) backupFolderMade_ = made;
  return made;
}

// The installer names each path in a before-call and then in an after-call.
const std::string& Journal::keyOf(const std::string& path) {
  if (path != lastPath_) {
    lastPath_ = path;
    assignPathKey(lastKey_, path);
  }
  return lastKey_;
}

std::optional<std::int64_t> Journal::findChange(const std::string& key) {
  std::optional<std::int64_t> found;
  touched_.find(tagOf(key), [&](std::uint32_t offset) {
    const std::int64_t change = firstChange_ + offset;
    if (!changeHasKey(change, key)) return false;
    found = change;
    return true;
  });
  return found;
}

// A change still in memory is asked there; one written already, the open
// transaction.
bool Journal::changeHasKey(std::int64_t change, const std::string& key) {
  if (const Pending* pending = pendingChange(change)) return pending->key() == key;
  keyOfChange_.bind(1, change);
  const bool same = keyOfChange_.step() && keyOfChange_.text(0) == key;
  const bool failed = keyOfChange_.failed();
  keyOfChange_.reset();
  if (failed) fail(db_.error());
  return same;
}

// Ids rise through pending_ but may skip one that was dropped (a file whose
// folder had to be made first is announced twice).
Journal::Pending* Journal::pendingChange(std::int64_t change) {
  const auto found =
      std::lower_bound(pending_.begin(), pending_.end(), change,
                       [](const Pending& pending, std::int64_t id) { return pending.id < id; });
  return found != pending_.end() && found->id == change ? &*found : nullptr;
}

Journal::Pending& Journal::addChange(const std::string& path, const std::string& key,
                                     bool hasBackup, int after) {
  if (pending_.size() >= kBatchEntries) commit();
  Pending& change = pending_.emplace_back();
  change.id = nextChange_++;
  change.path = path;
  if (key != path) change.ownKey = key;
  change.hasBackup = hasBackup;
  change.after = after;
  touched_.insert(tagOf(key), static_cast<std::uint32_t>(change.id - firstChange_));
  return change;
}

// Binds change as the row whose first value is at first.
void Journal::bindChange(Statement& insert, int first, const Pending& change) const {
  auto at = [first](int column) { return first + column - 1; };
  insert.bind(at(1), change.id).bind(at(2), installation_).bindUntilRun(at(3), change.path);
  insert.bindUntilRun(at(4), change.ownKey).bind(at(5), change.hasBackup ? 1 : 0);
  insert.bind(at(6), change.after);
  if (change.backup) {
    insert.bind(at(7), asStored(change.backup->device)).bind(at(8), asStored(change.backup->inode));
    insert.bind(at(9), change.backup->size).bind(at(10), change.backup->modified);
  }
  if (change.written) {
    insert.bind(at(11), asStored(change.written->device));
    insert.bind(at(12), asStored(change.written->inode)).bind(at(13), change.written->size);
    insert.bind(at(14), change.written->modified).bind(at(15), change.written->changed);
  }
  if (change.crc) insert.bind(at(16), static_cast<std::int64_t>(*change.crc));
}

// A new file whose key is its path, with no CRC: insertNewFiles_ takes it.
bool Journal::isNewFileRow(const Pending& change) {
  return !change.hasBackup && !change.backup && change.ownKey.empty() && !change.crc;
}

// Binds change as insertNewFiles_'s row whose first value is at first.
void Journal::bindNewFile(Statement& insert, int first, const Pending& change, bool givenId) {
  if (givenId) insert.bind(first++, change.id);
  insert.bindUntilRun(first, change.path).bind(first + 1, change.after);
  if (change.written) {
    insert.bind(first + 2, asStored(change.written->device));
    insert.bind(first + 3, asStored(change.written->inode)).bind(first + 4, change.written->size);
    insert.bind(first + 5, change.written->modified).bind(first + 6, change.written->changed);
  }
}

// True when the count changes from next have the ids that follow the
// largest in the table, one after another.
bool Journal::idsFollowLargest(std::size_t next, std::size_t count) const {
  return largestId_ && pending_[next].id == *largestId_ + 1 &&
         pending_[next + count - 1].id == pending_[next].id + static_cast<std::int64_t>(count) - 1;
}

void Journal::noteWritten(std::int64_t id) {
  if (largestId_ && id > *largestId_) largestId_ = id;
}

// Hands the changes recorded in memory to the open transaction, many rows
// to a statement (a statement's run costs about as much as its rows), in
// the order they were recorded: each run of new files through the shorter
// statement, each run of other changes through the whole one.
bool Journal::writePending() {
  std::size_t next = 0;
  while (next < pending_.size()) {
    const bool newFiles = isNewFileRow(pending_[next]);
    std::size_t end = next + 1;
    while (end < pending_.size() && isNewFileRow(pending_[end]) == newFiles) ++end;
    if (!(newFiles ? writeNewFiles(next, end) : writeChanges(next, end))) return false;
    next = end;
  }
  pending_.clear();
  return true;
}

bool Journal::writeChanges(std::size_t next, std::size_t end) {
  const std::size_t first = next;
  for (; end - next >= kRowsPerInsert; next += kRowsPerInsert) {
    for (std::size_t row = 0; row < kRowsPerInsert; ++row) {
      bindChange(insertChanges_, static_cast<int>(row) * kChangeValues + 1, pending_[next + row]);
    }
    if (!insertChanges_.run()) return false;
    noteWritten(pending_[next + kRowsPerInsert - 1].id);
  }
  for (; next < end; ++next) {
    bindChange(insertChange_, 1, pending_[next]);
    if (!insertChange_.run()) return false;
    noteWritten(pending_[next].id);
  }
  return writeLinks(first, end);
}

// The rows of deleted links are written by the statements of every other
// change, which have no room for the link's text: it follows them here, in
// the same transaction. Links are few.
bool Journal::writeLinks(std::size_t next, std::size_t end) {
  for (; next < end; ++next) {
    const Pending& change = pending_[next];
    if (!change.link) continue;
    Statement text = db_.prepare("UPDATE changes SET b_link = ?2 WHERE id = ?1");
    if (!text.bind(1, change.id).bind(2, *change.link).run()) return false;
  }
  return true;
}

bool Journal::writeNewFiles(std::size_t next, std::size_t end) {
  for (; end - next >= kRowsPerInsert; next += kRowsPerInsert) {
    const NewFileIds ids =
        idsFollowLargest(next, kRowsPerInsert) ? NewFileIds::assigned : NewFileIds::given;
    Statement& insert = ids == NewFileIds::assigned ? insertNewFilesAssigned_ : insertNewFiles_;
    insert.bind(1, installation_);
    for (std::size_t row = 0; row < kRowsPerInsert; ++row) {
      bindNewFile(insert, static_cast<int>(row) * newFileValues(ids) + 2, pending_[next + row],
                  ids == NewFileIds::given);
    }
    if (!insert.run()) return false;
    const std::int64_t last = pending_[next + kRowsPerInsert - 1].id;
    if (ids == NewFileIds::assigned && db_.lastInsertId() != last) {
      // Another writer got in between: these rows took other ids. They go,
      // and the failure writes what is left with the ids it was given.
      Statement drop = db_.prepare("DELETE FROM changes WHERE id BETWEEN ?1 AND ?2");
      const std::int64_t assignedLast = db_.lastInsertId();
      drop.bind(1, assignedLast - static_cast<std::int64_t>(kRowsPerInsert) + 1)
          .bind(2, assignedLast)
          .run();
      largestId_.reset();
      problem_ = "the journal's change ids are out of step";
      return false;
    }
    noteWritten(last);
  }
  for (; next < end; ++next) {
    bindNewFile(insertNewFile_.bind(1, installation_), 2, pending_[next], true);
    if (!insertNewFile_.run()) return false;
    noteWritten(pending_[next].id);
  }
  return true;
}

// Remembers the folders on the way to path that are not there yet: the
// caller is about to make them, and an undo removes them again once empty.
void Journal::noteNewFolders(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !isPathSeparator(path[end - 1])) --end;  // past the file's name
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  if (end == 0) return;
  // Archives list a folder's files together: the same folder as last time
  // is known without a look-up.
  const std::string_view parent = std::string_view(path).substr(0, end);
  if (parent == lastFolder_) return;
  lastFolder_.assign(parent);
  if (knownFolders_.count(lastFolder_)) return;
  for (const std::string& folder : foldersOf(path)) {
    if (knownFolders_.count(folder)) continue;
    if (files().entryKind(folder) == platform::EntryKind::missing) {
      insertFolder_.bind(1, installation_).bind(2, folder).bind(3, pathKey(folder));
      if (!insertFolder_.run()) return fail(db_.error());
      logFolderAhead(folder);
    }
    knownFolders_.insert(folder);
  }
}

void Journal::markUnknown(std::int64_t change) {
  if (Pending* pending = pendingChange(change)) {
    pending->after = kAfterUnknown;
    return;
  }
  Statement unknown = db_.prepare("UPDATE changes SET after = ?2 WHERE id = ?1");
  if (!unknown.bind(1, change).bind(2, kAfterUnknown).run()) fail(db_.error());
}

void Journal::dropChange(std::int64_t change, const std::string& key) {
  touched_.erase(tagOf(key), static_cast<std::uint32_t>(change - firstChange_));
  if (!pending_.empty() && pending_.back().id == change) {
    pending_.pop_back();
    return;
  }
  Statement drop = db_.prepare("DELETE FROM changes WHERE id = ?1");
  largestId_.reset();  // it may have been this one
  if (!drop.bind(1, change).run()) fail(db_.error());
}

std::int64_t Journal::beforeCreate(const std::string& path) {
  newChange_ = 0;
  if (!recording_) return 0;
  const std::string& key = keyOf(path);
  if (const auto known = findChange(key)) {
    // Written or deleted before by this installation: what was there at its
    // start is already recorded. A deletion that found nothing found no
    // folders either: those made now are noted.
    noteNewFolders(path);
    markUnknown(*known);
    return *known;
  }
  noteNewFolders(path);
  if (recording_) newChange_ = addChange(path, key, false, kAfterUnknown).id;
  return newChange_;
}

std::int64_t Journal::beforeReplace(const std::string& path) {
  newChange_ = 0;
  if (!recording_) return 0;
  const std::string& key = keyOf(path);
  if (const auto known = findChange(key)) {
    markUnknown(*known);
    return *known;
  }
  if (files().entryKind(path) != platform::EntryKind::file) {
    return beforeCreate(path);  // not a plain file: nothing to keep
  }
  // A file the system will not let be replaced (read-only on Windows) is
  // refused further on: no backup of it is made, none is left behind.
  if (files().isProtectedFile(path)) return 0;
  if (!ensureBackupFolder(installation_)) {
    fail("cannot make a backup folder in .vived");
    return 0;
  }
  const std::int64_t change = nextChange_;
  const std::string backup = backupPath(installation_, change);
  platform::LinkResult linked = files().hardLink(path, backup);
  if (linked == platform::LinkResult::noHardLinks) {
    linked = files().copyFileDurably(path, backup) ? platform::LinkResult::linked
                                                   : platform::LinkResult::failed;
  }
  // The backup's own identity: the very file that was there, when linked.
  const auto kept = files().fileIdentity(backup);
  if (linked != platform::LinkResult::linked || !kept) {
    fail("cannot back up " + path);
    return 0;
  }
  Pending& added = addChange(path, key, true, kAfterUnknown);
  added.backup = kept;
  newChange_ = added.id;
  return newChange_;
}

void Journal::recordAfter(std::int64_t change, const std::string& path,
                          std::optional<std::uint32_t> crc,
                          std::optional<platform::FileIdentity> known) {
  const auto identity = known ? known : files().fileIdentity(path);
  if (Pending* pending = pendingChange(change)) {
    pending->after = identity ? kAfterPresent : kAfterAbsent;
    pending->written = identity;
    pending->crc = identity ? crc : std::nullopt;
    return;
  }
  updateAfter_.bind(1, change);
  if (identity) {
    updateAfter_.bind(2, kAfterPresent).bind(3, asStored(identity->device));
    updateAfter_.bind(4, asStored(identity->inode)).bind(5, identity->size);
    updateAfter_.bind(6, identity->modified).bind(7, identity->changed);
    if (crc) updateAfter_.bind(8, static_cast<std::int64_t>(*crc));
  } else {
    updateAfter_.bind(2, kAfterAbsent);
  }
  if (!updateAfter_.run()) fail(db_.error());
}

void Journal::afterWrite(const std::string& path, std::optional<std::uint32_t> crc,
                         std::optional<platform::FileIdentity> identity) {
  newChange_ = 0;
  if (!recording_) return;
  if (const auto change = findChange(keyOf(path))) recordAfter(*change, path, crc, identity);
}

void Journal::afterWrite(std::int64_t change, const std::string& path,
                         std::optional<std::uint32_t> crc,
                         std::optional<platform::FileIdentity> identity) {
  newChange_ = 0;
  if (recording_ && change != 0) recordAfter(change, path, crc, identity);
}

void Journal::writeAbandoned(const std::string& path) {
  const std::int64_t made = newChange_;
  newChange_ = 0;
  if (!recording_) return;
  const std::string key = keyOf(path);
  const auto change = findChange(key);
  if (!change) return;
  if (*change != made) {
    // An earlier change of this installation stands: record what is there.
    return recordAfter(*change, path, std::nullopt);
  }
  dropChange(made, key);
  // The backup was a second name of the file still in place.
  if (removeFileOk(files(), backupPath(installation_, made))) noteOwnMove(path, {key});
}

DeleteResult Journal::deleteWithBackup(const std::string& path) {
  newChange_ = 0;
  const platform::EntryKind kind = files().entryKind(path);
  if (kind == platform::EntryKind::missing) {
    noteNothingToDelete(path);
    return DeleteResult::missing;
  }
  if (kind == platform::EntryKind::folder) return DeleteResult::failed;
  auto plainly = [&] {
    return removeFileOk(files(), path) ? DeleteResult::deleted : DeleteResult::failed;
  };
  if (!recording_) return plainly();
  // A symbolic link is kept as itself, whatever it leads to (a file, a
  // folder, nothing); never followed.
  const std::optional<std::string> link =
      kind == platform::EntryKind::other ? files().readLink(path) : std::nullopt;
  if (kind != platform::EntryKind::file && !link) return plainly();
  // Moving it into the backups would delete what the system refuses to.
  if (files().isProtectedFile(path)) return DeleteResult::failed;
  const std::string key = keyOf(path);
  if (const auto known = findChange(key)) {
    // This installation wrote the file: its bytes need no backup.
    if (!removeFileOk(files(), path)) return DeleteResult::failed;
    recordAfter(*known, path, std::nullopt);
    return DeleteResult::deleted;
  }
  const auto identity = link ? std::nullopt : files().fileIdentity(path);
  if ((!link && !identity) || !ensureBackupFolder(installation_)) {
    fail("cannot make a backup folder in .vived");
    return plainly();
  }
  if (link && !linkColumn_) {
    fail("cannot record a link in this journal");
    return plainly();
  }
  Pending& added = addChange(path, key, true, kAfterAbsent);
  added.backup = identity;
  added.link = link;
  const std::int64_t change = added.id;
  if (!commit(Flush::now)) return plainly();
  // The rename into the backup folder is the deletion; from a folder on
  // another file system, a copy there (of a link: one made again from its
  // text) and then the removal.
  const std::string backup = backupPath(installation_, change);
  if (link ? moveLink(files(), path, backup) : moveFile(files(), path, backup)) {
    files().syncFolderOf(path);
    return DeleteResult::deleted;
  }
  dropChange(change, key);  // not deleted: the record goes again
  return DeleteResult::failed;
}

// A deletion that found nothing is recorded as a change that left nothing,
// so that an undo of an earlier installation that left a file there hands
// it over rather than bringing it back while this one is in place.
void Journal::noteNothingToDelete(const std::string& path) {
  if (!recording_) return;
  const std::string& key = keyOf(path);
  if (!findChange(key)) addChange(path, key, false, kAfterAbsent);
}

void Journal::passed(const std::string& path, Passed why) {
  newChange_ = 0;
  if (!recording_) return;
  insertPassed_.bind(1, installation_).bind(2, path).bind(3, static_cast<std::int64_t>(why));
  if (!insertPassed_.run()) fail(db_.error());
}

bool Journal::commit(Flush flush) {
  if (!recording_) return false;
  if (!writePending() || !recordingBatch_.commit()) {
    fail(db_.error());
    return false;
  }
  clearAheadLog();
  if (flush == Flush::now) {
    const std::string wal = std::string(kDatabase) + "-wal";
    if (!files().syncFile(wal)) {
      fail("cannot flush the journal");
      return false;
    }
    if (backupFolderMade_) files().syncFolderOf(backupPath(installation_, 0));
  }
  if (!recordingBatch_.begin(db_, Transaction::Lock::immediate)) {
    recording_ = false;
    if (!problem_) problem_ = db_.error();
    return false;
  }
  return true;
}

void Journal::endInstallation() {
  if (!recording_) return;
  Statement end = db_.prepare("UPDATE installations SET state = ?2 WHERE id = ?1");
  if (!writePending() ||
      !end.bind(1, installation_).bind(2, stateValue(InstallationState::inPlace)).run()) {
    return fail(db_.error());
  }
  if (!recordingBatch_.commit()) return fail(db_.error());
  clearAheadLog();
  recording_ = false;
}

}  // namespace vived::journal
