// Looking back over the journal and undoing installations.
#include <algorithm>
#include <map>
#include <set>

#include "common/paths.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "journal/stored_path.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace vived::journal {

const std::string& changeColumns(bool linkColumn, bool ownPathColumn) {
  static const std::string common = std::string("c.id, c.installation, c.path, ") + kChangeKey +
                                    ", c.before, c.after, c.undone,"
                                    " c.b_dev, c.b_ino, c.b_size, c.b_mtime, c.b_crc,"
                                    " c.a_dev, c.a_ino, c.a_size, c.a_mtime, c.a_ctime, c.a_crc";
  static const std::string variants[] = {common + ", NULL, NULL", common + ", NULL, c.b_path",
                                         common + ", c.b_link, NULL",
                                         common + ", c.b_link, c.b_path"};
  return variants[(linkColumn ? 2 : 0) + (ownPathColumn ? 1 : 0)];
}

const std::string& Journal::changeColumnsRead() const {
  return changeColumns(linkColumn_, ownPathColumn_);
}

namespace {

// The files an undo moves back before it flushes their folders and records
// them in one commit.
constexpr std::size_t kUndoBatch = 1024;

std::optional<platform::FileIdentity> identityAt(const Statement& row, int first,
                                                 bool withChanged) {
  const auto inode = row.optionalInteger(first + 1);
  if (!inode) return std::nullopt;
  platform::FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(row.integer(first));
  identity.inode = static_cast<std::uint64_t>(*inode);
  identity.size = row.integer(first + 2);
  identity.modified = row.integer(first + 3);
  identity.changed = withChanged ? row.integer(first + 4) : 0;
  return identity;
}

}  // namespace

Journal::Change changeFrom(const Statement& row) {
  Journal::Change change;
  change.id = row.integer(0);
  change.installation = row.integer(1);
  change.path = storedPathOnDisk(row.textView(2));
  change.key = row.text(3);
  change.hasBackup = row.integer(4) != 0;
  change.after = static_cast<int>(row.integer(5));
  change.undone = static_cast<int>(row.integer(6));
  change.backup = identityAt(row, 7, false);
  change.backupCrc = row.optionalInteger(11);
  change.written = identityAt(row, 12, true);
  change.writtenCrc = row.optionalInteger(17);
  change.link = row.optionalText(18);
  if (auto own = row.optionalText(19)) change.ownPath = storedPathOnDisk(*own);
  return change;
}

namespace {

bool isMissing(platform::FileSystem& files, const std::string& path) {
  return files.entryKind(path) == platform::EntryKind::missing;
}

std::string folderOf(const std::string& path);

// Makes the folders on the way to path that are missing; gives those made.
std::vector<std::string> makeFoldersFor(platform::FileSystem& files, const std::string& path) {
  std::vector<std::string> made;
  // Mostly the file's folder is there, and with it every folder on the way.
  const std::string own = folderOf(path);
  if (own.empty() || !isMissing(files, own)) return made;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (!isPathSeparator(path[i]) || isPathSeparator(path[i - 1])) continue;
    std::string folder = path.substr(0, i);
    if (files.entryKind(folder) == platform::EntryKind::missing && files.makeFolder(folder).ok()) {
      made.push_back(std::move(folder));
    }
  }
  return made;
}

// How far a file's identity is trusted to tell its bytes.
enum class Trust {
  identity,  // the same file not written since holds the same bytes (verify)
  content,   // the bytes are compared wherever their CRC-32 is known (undo, which
             // must not put back an original over a same-size edit whose time
             // was put back)
};

// Whether the file at path holds the bytes described by identity and crc.
bool holdsVersion(platform::FileSystem& files, const std::string& path,
                  const std::optional<platform::FileIdentity>& identity,
                  const std::optional<std::int64_t>& crc, Trust trust = Trust::content) {
  const auto current = files.fileIdentity(path);
  if (!current || !identity) return false;
  const bool contentDecides = crc && trust == Trust::content;
  // An edit in place moves the status-change time even where the write
  // time was put back; a time recorded as 0 is not known.
  const bool sameChange = identity->changed == 0 || current->changed == identity->changed;
  if (!contentDecides && sameChange && current->sameFile(*identity)) return true;
  if (!crc || current->size != identity->size) return false;
  const auto actual = fileCrc(files, path);
  // A file held open without read sharing cannot be read: it is the same
  // file or changed by its identity, and one held is then told as such.
  if (!actual) return current->sameFile(*identity);
  return static_cast<std::int64_t>(*actual) == *crc;
}

// Whether path holds the original that the change's backup keeps: the very
// link (by its text, never followed) for a deleted link, else its bytes.
bool holdsOriginal(platform::FileSystem& files, const Journal::Change& change,
                   const std::string& path) {
  if (change.link) return files.readLink(path) == change.link;
  return holdsVersion(files, path, change.backup, change.backupCrc);
}

// Whether the two files hold the same bytes.
bool sameBytes(platform::FileSystem& files, const std::string& first, const std::string& second) {
  std::unique_ptr<platform::ReadableFile> a = files.openForReading(first);
  std::unique_ptr<platform::ReadableFile> b = files.openForReading(second);
  if (!a || !b || a->size() != b->size()) return false;
  std::vector<char> left(64 * 1024);
  std::vector<char> right(left.size());
  for (;;) {
    const std::int64_t got = a->read(left.data(), left.size());
    if (got < 0) return false;
    std::int64_t have = 0;
    while (have < got) {
      const std::int64_t more = b->read(right.data() + have, static_cast<std::size_t>(got - have));
      if (more <= 0) return false;
      have += more;
    }
    if (got == 0) return b->read(right.data(), 1) == 0;
    if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(got), right.begin()))
      return false;
  }
}

// Whether path still holds the file kept in backup: the very same file
// (linked there and never replaced, as after an install killed before its
// rename), or, where the path does not hold what the installation wrote, the
// same bytes (a backup copied where there are no hard links).
bool holdsBackup(platform::FileSystem& files, const std::string& path, const std::string& backup,
                 bool holdsWritten) {
  const auto atPath = files.fileIdentity(path);
  const auto kept = files.fileIdentity(backup);
  if (!atPath || !kept) return false;
  if (atPath->device == kept->device && atPath->inode == kept->inode) return true;
  return !holdsWritten && sameBytes(files, path, backup);
}

// Whether name marks a temporary file of the program's own.
bool isTemporaryName(const std::string& name) {
  const std::string_view mark = platform::kTemporaryMark;
  return name.starts_with(mark) || name.find("." + std::string(mark)) != std::string::npos;
}

// The folder that holds path ("" for the game folder itself).
std::string folderOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !isPathSeparator(path[end - 1])) --end;
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

// The last component of path.
std::string nameOf(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  return path.substr(start);
}

// The path's components, neither empty nor ".", joined by '/', letters as
// they are.
std::string spelling(std::string_view path) {
  return joinedPath(path);
}

// Whether two paths name one file on this file system: spelled alike, or
// two spellings that the file system takes for one file (where it ignores
// letter case, in any script).
bool namesOneFile(platform::FileSystem& files, std::string_view a, std::string_view b) {
  if (spelling(a) == spelling(b)) return true;
  const auto first = files.fileIdentity(std::string(a));
  if (!first) return false;
  const auto second = files.fileIdentity(std::string(b));
  return second && first->sameFile(*second);
}

// Whether the file at path, which is there, bears another spelling of its
// name on disk: where names ignore letter case, a file put in its place
// would keep that spelling.
bool isSpelledOtherwiseOnDisk(platform::FileSystem& files, const std::string& path) {
  if (!files.namesIgnoreCase()) return false;
  const std::string folder = folderOf(path);
  const auto names = files.folderNames(folder.empty() ? "." : folder);
  if (!names) return false;
  return std::find(names->begin(), names->end(), nameOf(path)) == names->end();
}

// Where an original whose own path is own comes back: under its own name,
// in its folder as the game folder spells it now, so that no folder is
// made again in a second letter case.
std::string restoreTarget(platform::FileSystem& files, const std::string& own) {
  const std::string folder = folderOf(own);
  if (folder.empty()) return own;
  return files.spelledOnDisk(folder) + "/" + nameOf(own);
}

// Whether the folder and every folder on the way to it is a plain folder of
// the game folder, reached through no link.
bool isReachedWithoutLinks(platform::FileSystem& files, const std::string& folder) {
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && !isPathSeparator(folder[i])) continue;
    if (isPathSeparator(folder[i - 1])) continue;
    const std::string part = folder.substr(0, i);
    if (files.entryKind(part) != platform::EntryKind::folder || files.isLink(part)) {
      return false;
    }
  }
  return true;
}

// Whether path holds what the change left there.
bool holdsWrittenVersion(platform::FileSystem& files, const Journal::Change& change,
                         const std::string& path, Trust trust = Trust::content) {
  switch (change.after) {
    case kAfterAbsent:
      return isMissing(files, path);
    case kAfterPresent:
      return holdsVersion(files, path, change.written, change.writtenCrc, trust);
    default:
      return false;
  }
}

}  // namespace

FileState verifiedState(platform::FileSystem& files, const Journal::Change& change) {
  if (!isActionableStoredPath(change.path)) return FileState::refused;
  if (change.after == kAfterUnknown) return FileState::unknown;
  if (holdsWrittenVersion(files, change, change.path, Trust::identity)) return FileState::unchanged;
  return isMissing(files, change.path) ? FileState::missing : FileState::changed;
}

FileState Journal::stateOf(const Change& change) {
  const FileState state = verifiedState(files(), change);
  // A deleted link (or file) whose path now holds a folder that the same
  // installation made there, for a file of its own: as installed.
  if (state != FileState::changed || change.after != kAfterAbsent ||
      files().entryKind(change.path) != platform::EntryKind::folder) {
    return state;
  }
  Statement made = db_.prepare("SELECT 1 FROM folders WHERE installation = ?1 AND key = ?2");
  made.bind(1, change.installation).bind(2, change.key);
  return made.step() ? FileState::unchanged : state;
}

bool UndoReport::keptSomething() const {
  return std::any_of(events.begin(), events.end(), [](const UndoEvent& event) {
    switch (event.step) {
      case UndoStep::keptChanged:
      case UndoStep::failed:
      case UndoStep::backupGone:
      case UndoStep::removeFailed:
      case UndoStep::refused:
      case UndoStep::unrecorded:
      case UndoStep::unnameable:
        return true;
      default:
        return false;
    }
  });
}

bool UndoReport::forceWouldHelp() const {
  return std::any_of(events.begin(), events.end(),
                     [](const UndoEvent& event) { return event.step == UndoStep::keptChanged; });
}

std::optional<Journal::Change> Journal::loadChange(std::int64_t change) {
  Statement select =
      db_.prepare(std::string("SELECT ") + changeColumnsRead() + " FROM changes c WHERE c.id = ?1");
  select.bind(1, change);
  if (!select.step()) return std::nullopt;
  return changeFrom(select);
}

std::optional<std::vector<Journal::Change>> Journal::changesOf(std::int64_t installation) {
  Statement select = db_.prepare(std::string("SELECT ") + changeColumnsRead() +
                                 " FROM changes c WHERE c.installation = ?1 ORDER BY c.id");
  select.bind(1, installation);
  std::vector<Change> changes;
  while (select.step()) changes.push_back(changeFrom(select));
  if (select.failed()) return std::nullopt;
  return changes;
}

// The change to the same file by the first later installation that is still
// in place (its change not undone). The file is the one the path finds: a
// path whose folders were removed and made again in another letter case
// (which the game's names ignore) finds the file under its new spelling.
std::optional<Journal::Change> Journal::nextInPlace(const Change& change) {
  if (auto later = nextInPlaceByKey(change, change.key)) return later;
  if (!isMissing(files(), change.path)) return std::nullopt;  // the path finds itself
  const std::string onDisk = files().spelledOnDisk(change.path);
  const std::string key = pathKey(onDisk);
  if (key == change.key || spellingTaken(change, onDisk, false)) return std::nullopt;
  return nextInPlaceByKey(change, key);
}

// Whether the file found, another spelling of the change's path,
// is another change's: one of the same installation (a file it made after
// deleting one spelled alike), or with inPlaceToo one of any installation
// in place.
bool Journal::spellingTaken(const Change& change, const std::string& found, bool inPlaceToo) {
  Statement select = db_.prepare(std::string("SELECT c.path FROM changes c JOIN installations i"
                                             " ON i.id = c.installation WHERE ") +
                                 kChangeKey +
                                 " = ?1 AND c.id != ?2 AND (c.installation = ?3 OR"
                                 " (?4 AND c.undone != ?5 AND i.state != ?6))");
  select.bind(1, pathKey(found)).bind(2, change.id).bind(3, change.installation);
  select.bind(4, inPlaceToo ? 1 : 0).bind(5, kChangeUndone);
  select.bind(6, stateValue(InstallationState::undone));
  // Keys fold letter case on every system; where the file system keeps
  // names apart by case, only a row spelled as the file found names it.
  while (select.step()) {
    if (namesOneFile(files(), select.text(0), found)) return true;
  }
  return false;
}

// The file that the change's path finds, as the game finds it: its folders
// may have been made again in another letter case since. A file spelled
// otherwise that another change accounts for is not this change's.
std::string Journal::foundPath(const Change& change) {
  if (!isMissing(files(), change.path)) return change.path;
  std::string onDisk = files().spelledOnDisk(change.path);
  if (onDisk == change.path || isMissing(files(), onDisk)) return onDisk;
  if (!namesOneFile(files(), onDisk, change.path) && spellingTaken(change, onDisk, true)) {
    return change.path;
  }
  return onDisk;
}

// The journal's own moves and links give a file a new status-change time:
// the rows in place under the keys given that wrote the file at path take
// it, so that it is not taken for an edit. Rows with a CRC-32 are told by
// their bytes and stay as they are.
void Journal::noteOwnMove(const std::string& path, const std::vector<std::string>& keys) {
  if (dryRun_ || keys.empty()) return;
  const auto now = files().fileIdentity(path);
  if (!now) return;
  Statement update = db_.prepare(
      "UPDATE changes SET a_ctime = ?1 WHERE coalesce(nullif(key, ''), path) IN (?2, ?3, ?4)"
      " AND a_dev = ?5 AND a_ino = ?6 AND a_size = ?7 AND a_mtime = ?8 AND a_crc IS NULL"
      " AND undone != ?9");
  update.bind(1, now->changed);
  for (std::size_t i = 0; i < 3; ++i) {
    update.bind(2 + static_cast<int>(i), keys[std::min(i, keys.size() - 1)]);
  }
  update.bind(5, static_cast<std::int64_t>(now->device));
  update.bind(6, static_cast<std::int64_t>(now->inode)).bind(7, now->size);
  update.bind(8, now->modified).bind(9, kChangeUndone);
  update.run();
}

std::optional<Journal::Change> Journal::nextInPlaceByKey(const Change& change,
                                                         const std::string& key) {
  // Asked once per change of an undo: prepared once.
  Statement& select = nextInPlace_;
  if (!select.isValid()) {
    select = db_.prepare(std::string("SELECT ") + changeColumnsRead() +
                         " FROM changes c JOIN installations i ON i.id = c.installation"
                         " WHERE " +
                         kChangeKey +
                         " = ?1 AND c.installation > ?2 AND c.undone != ?3 AND i.state != ?4"
                         " ORDER BY c.installation, c.id LIMIT 1");
  }
  select.reset();
  select.bind(1, key).bind(2, change.installation).bind(3, kChangeUndone);
  select.bind(4, stateValue(InstallationState::undone));
  const bool found = select.step();
  std::optional<Change> row;
  if (found) row = changeFrom(select);
  select.reset();
  if (!row) return std::nullopt;
  Change later = std::move(*row);
  // A crafted row must not take another path's backup.
  if (!isActionableStoredPath(later.path)) return std::nullopt;
  return later;
}

// Whether the later change's backup holds what the earlier change left.
bool Journal::backupHolds(const Change& later, const Change& earlier) {
  // The later installation found nothing there and left nothing: no one's
  // bytes lie between the two.
  if (later.leftNothing()) return true;
  const std::string laterBackup = backupPath(later.installation, later.id);
  switch (earlier.after) {
    case kAfterAbsent:
      return !later.hasBackup;
    case kAfterPresent: {
      if (!later.hasBackup) return false;
      if (holdsVersion(files(), laterBackup, earlier.written, earlier.writtenCrc)) return true;
      // Where there are no hard links the backup is a copy, which keeps the
      // write time of what the earlier installation wrote.
      const auto kept = files().fileIdentity(laterBackup);
      return kept && earlier.written && kept->sameStamp(*earlier.written);
    }
    default:
      // The earlier write never showed as done: did it happen at all?
      if (!earlier.hasBackup) return !later.hasBackup;
      return later.hasBackup &&
             holdsVersion(files(), laterBackup, earlier.backup, earlier.backupCrc);
  }
}

// A dry run decides as the undo does and records nothing.
bool Journal::setChangeState(std::int64_t change, int undone) {
  if (dryRun_) return true;
  // Asked once per change of an undo: prepared once.
  Statement& update = setChangeState_;
  if (!update.isValid()) update = db_.prepare("UPDATE changes SET undone = ?2 WHERE id = ?1");
  return update.bind(1, change).bind(2, undone).run();
}

bool Journal::setInstallationState(std::int64_t installation, InstallationState state) {
  if (dryRun_) return true;
  Statement update = db_.prepare("UPDATE installations SET state = ?2 WHERE id = ?1");
  return update.bind(1, installation).bind(2, stateValue(state)).run();
}

// The change is the last one in place on its path: the folder gets back what
// was there before it, when the path still holds what it wrote. The
// original comes back under its own name, also where the file found is
// spelled otherwise.
void Journal::restoreOwn(const Change& change, const UndoOptions& options, UndoReport& report) {
  const std::string path = foundPath(change);
  const std::string target =
      change.hasBackup ? restoreTarget(files(), change.originalPath()) : path;
  const std::string backup = backupPath(change.installation, change.id);
  const std::string changedCopy = backup + ".changed";
  if (change.hasBackup && isMissing(files(), backup)) {
    // Restored by an undo that was interrupted before it could say so?
    if (holdsOriginal(files(), change, target) || holdsOriginal(files(), change, path)) {
      setChangeState(change.id, kChangeUndone);
    } else {
      report.events.push_back({UndoStep::backupGone, target, backup, 0});
      setChangeState(change.id, kChangeKept);
    }
    return;
  }
  const bool missing = isMissing(files(), path) || goneInDryRun_.count(path) != 0;
  if (!change.hasBackup && missing) {
    setChangeState(change.id, kChangeUndone);  // nothing to take away, or never made
    return;
  }
  const bool asWritten = holdsWrittenVersion(files(), change, path);
  // The old file still in place: the write never happened (an install killed
  // before its rename), or put back the same bytes.
  const bool originalThere = change.link ? holdsOriginal(files(), change, path)
                                         : holdsBackup(files(), path, backup, asWritten);
  if (change.hasBackup && !missing && originalThere) {
    if (!dryRun_) files().removeFile(backup);
    noteOwnMove(path, {change.key, pathKey(path)});
    setChangeState(change.id, kChangeUndone);
    return;
  }
  // Another file under the original's own name is no one's to replace.
  // (Where names ignore letter case, the two are one file.)
  const bool elsewhere = !namesOneFile(files(), target, path);
  if (elsewhere && !isMissing(files(), target) && goneInDryRun_.count(target) == 0) {
    report.events.push_back({UndoStep::keptChanged, target, backup, 0});
    setChangeState(change.id, kChangeKept);
    return;
  }
  UndoStep step = change.hasBackup ? UndoStep::restored : UndoStep::removed;
  std::string kept;
  if (!asWritten && !missing) {
    if (!options.forces(path) || files().entryKind(path) != platform::EntryKind::file) {
      report.events.push_back(
          {UndoStep::keptChanged, path, change.hasBackup ? backup : std::string(), 0});
      setChangeState(change.id, kChangeKept);
      return;
    }
    // Forced: the changed file goes into the backup folder first.
    if (!carriedOut([&] {
          return ensureBackupFolder(change.installation) && moveFile(files(), path, changedCopy);
        })) {
      report.events.push_back({UndoStep::failed, path, backup, 0});
      setChangeState(change.id, kChangeKept);
      return;
    }
    step = change.hasBackup ? UndoStep::forced : UndoStep::forcedRemoval;
    kept = changedCopy;
  } else if (change.hasBackup && !missing &&
             (spelling(target) != spelling(path) || isSpelledOtherwiseOnDisk(files(), target))) {
    // What the installation wrote under another spelling goes first, so
    // that the original takes its own name back also where the two
    // spellings are one file.
    if (!removeWritten(change, path, report)) return;
    if (!dryRun_) namesChangedIn(path);
    goneInDryRun(path);
  }
  if (change.hasBackup) {
    // From the backups into a folder that may be on another file system.
    if (!carriedOut([&] {
          noteFoldersMade(change.installation, makeFoldersFor(files(), target));
          return change.link ? moveLink(files(), backup, target)
                             : moveFile(files(), backup, target);
        })) {
      report.events.push_back({UndoStep::failed, target, backup, 0});
      setChangeState(change.id, kChangeKept);
      return;
    }
    if (!change.link) {
      noteOwnMove(target, {change.key, pathKey(change.originalPath()), pathKey(target)});
    }
  } else if (step != UndoStep::forcedRemoval && !removeWritten(change, path, report)) {
    return;
  }
  if (!dryRun_) namesChangedIn(target);
  if (!change.hasBackup) goneInDryRun(path);
  report.events.push_back({step, target, kept, 0});
  setChangeState(change.id, kChangeUndone);
}

// Removes the file the change wrote at path; where it cannot, says so and
// keeps the change.
bool Journal::removeWritten(const Change& change, const std::string& path, UndoReport& report) {
  const platform::Status removed = dryRun_ ? platform::Status{} : files().removeFile(path);
  if (removed.ok()) return true;
  report.events.push_back({UndoStep::removeFailed, path, removed.reason, 0});
  setChangeState(change.id, kChangeKept);
  return false;
}

// Folders that an undo made to put a file back: they go again, once empty,
// when the installations that need them are undone too.
void Journal::noteFoldersMade(std::int64_t installation, const std::vector<std::string>& folders) {
  Statement insert = db_.prepare("INSERT INTO folders(installation, path, key) VALUES(?1, ?2, ?3)");
  for (const std::string& folder : folders) {
    insert.bind(1, installation).bind(2, folder).bind(3, pathKey(folder)).run();
  }
}

// A later installation still in place changed the same path: the file stays,
// and the later change's backup becomes this change's backup, so that undoing
// the later installation brings back what was there before this one.
void Journal::handOver(const Change& change, const Change& later, const UndoOptions& options,
                       UndoReport& report) {
  const std::string backup = backupPath(change.installation, change.id);
  const std::string laterBackup = backupPath(later.installation, later.id);
  if (later.hasBackup && changeBackupProblem(files(), later, laterBackup)) {
    report.events.push_back({UndoStep::failed, change.path, backup, 0});
    setChangeState(change.id, kChangeKept);
    return;
  }
  const bool alreadyMoved = change.hasBackup && isMissing(files(), backup) && later.hasBackup &&
                            holdsOriginal(files(), change, laterBackup);
  if (!alreadyMoved) {
    if (change.hasBackup && isMissing(files(), backup)) {
      report.events.push_back({UndoStep::backupGone, change.path, backup, 0});
      setChangeState(change.id, kChangeKept);
      return;
    }
    std::string kept;
    if (!backupHolds(later, change)) {
      // Something else changed the file between the two installations.
      // A link that the later installation deleted is kept, as a link at
      // the path is by a forced restore of the installation's own.
      if (!options.forces(change.path) || later.link) {
        report.events.push_back(
            {UndoStep::keptChanged, change.path, change.hasBackup ? backup : std::string(), 0});
        setChangeState(change.id, kChangeKept);
        return;
      }
      if (later.hasBackup) {
        kept = backup + ".changed";
        if (!carriedOut([&] {
              return ensureBackupFolder(change.installation) &&
                     files().renameOver(laterBackup, kept);
            })) {
          report.events.push_back({UndoStep::failed, change.path, backup, 0});
          setChangeState(change.id, kChangeKept);
          return;
        }
      }
    }
    const bool moved = carriedOut([&] {
      if (change.hasBackup) {
        const bool renamed =
            ensureBackupFolder(later.installation) && files().renameOver(backup, laterBackup);
        if (renamed) namesChangedIn(laterBackup);
        return renamed;
      }
      return !later.hasBackup || !kept.empty() || files().removeFile(laterBackup).ok();
    });
    if (!moved) {
      report.events.push_back({UndoStep::failed, change.path, backup, 0});
      setChangeState(change.id, kChangeKept);
      return;
    }
  }
  Statement relink =
      db_.prepare(std::string("UPDATE changes SET before = ?2, b_dev = ?3, b_ino = ?4, b_size = ?5,"
                              " b_mtime = ?6, b_crc = ?7") +
                  (linkColumn_ ? ", b_link = ?8" : "") + (ownPathColumn_ ? ", b_path = ?9" : "") +
                  " WHERE id = ?1");
  relink.bind(1, later.id).bind(2, change.hasBackup ? 1 : 0);
  if (change.backup) {
    relink.bind(3, static_cast<std::int64_t>(change.backup->device));
    relink.bind(4, static_cast<std::int64_t>(change.backup->inode));
    relink.bind(5, change.backup->size).bind(6, change.backup->modified);
  }
  relink.bind(7, change.backupCrc);
  if (change.link) relink.bind(8, *change.link);
  // The original keeps its own name wherever its backup goes.
  if (change.hasBackup && change.originalPath() != later.path) {
    relink.bind(9, change.originalPath());
  }
  if (!dryRun_) {
    // The two rows go together: in the open batch, or in a transaction of
    // their own.
    Transaction own;
    if (!undoBatch_.isOpen()) own.begin(db_, Transaction::Lock::deferred);
    const bool recorded = relink.run() && setChangeState(change.id, kChangeUndone);
    if (own.isOpen()) own.commitIf(recorded);
  }
  report.events.push_back({UndoStep::handedOver, change.path, std::string(), later.installation});
}

namespace {

// The rows that name a file an earlier row of the same installation names
// in another spelling (data//a.txt after data/a.txt): an installation
// records each file once, so the repeat is crafted.
std::set<std::int64_t> repeatedRows(const std::vector<Journal::Change>& changes) {
  std::set<std::string> seen;
  std::set<std::int64_t> repeated;
  for (const Journal::Change& change : changes) {
    if (!seen.insert(pathKey(change.path)).second) repeated.insert(change.id);
  }
  return repeated;
}

}  // namespace

// Undoes the changes of one kind that are not undone yet, in one batch.
void Journal::undoEach(const std::vector<Change>& changes, ChangeKind kind,
                       const UndoOptions& options, UndoReport& report) {
  openUndoBatch();
  const std::set<std::int64_t> repeated = repeatedRows(changes);
  for (const Change& change : changes) {
    if (change.undone == kChangeUndone || (kind == ChangeKind::link) != change.link.has_value())
      continue;
    if (!isActionableStoredPath(change.path) || repeated.count(change.id) != 0) {
      report.events.push_back({UndoStep::refused, change.path, std::string(), 0});
      continue;
    }
    // A link is put back only where it leads inside; its backup stays.
    if (change.link && !isActionableStoredLink(change.path, *change.link)) {
      report.events.push_back(
          {UndoStep::refused, change.path, backupPath(change.installation, change.id), 0});
      continue;
    }
    if (!files().canHoldName(change.path)) {
      report.events.push_back({UndoStep::unnameable, change.path, std::string(), 0});
      continue;
    }
    undoChange(change, options, report);
    if (options.progress) options.progress(++undoDone_, undoTotal_);
  }
  if (!closeUndoBatch()) report.result = UndoResult::journalFailed;
}

void Journal::undoChange(const Change& change, const UndoOptions& options, UndoReport& report) {
  if (change.leftNothing()) {
    // Nothing was there before it and nothing after: whatever came since
    // stays, and a later installation's record of the path is its own.
    setChangeState(change.id, kChangeUndone);
  } else if (const auto later = nextInPlace(change)) {
    handOver(change, *later, options, report);
  } else {
    restoreOwn(change, options, report);
  }
  if (!undoBatch_.isOpen() || ++batched_ < kUndoBatch) return;
  if (closeUndoBatch()) {
    openUndoBatch();
  } else {
    report.result = UndoResult::journalFailed;
  }
}

// An undo records its changes a batch at a time: a commit and a flush of
// a folder per file cost far more than the moves themselves. The files
// are moved first and the batch's rows are committed only once the folders
// that the moves changed are flushed, so the journal never says undone what
// a crash could still take back; a crash before the commit leaves moves
// unrecorded, which the next undo recognises and records.
bool Journal::openUndoBatch() {
  batched_ = 0;
  return !dryRun_ && undoBatch_.begin(db_, Transaction::Lock::immediate);
}

bool Journal::closeUndoBatch() {
  if (!undoBatch_.isOpen()) return true;
  for (const auto& [folder, path] : unflushedFolders_) files().syncFolderOf(path);
  unflushedFolders_.clear();
  if (undoBatch_.commit()) return true;
  undoBatch_.rollback();
  return false;
}

// Outside a batch the folder is flushed at once, before the change's row
// is written.
void Journal::namesChangedIn(const std::string& path) {
  if (undoBatch_.isOpen()) {
    unflushedFolders_.emplace(folderOf(path), path);
  } else {
    files().syncFolderOf(path);
  }
}

void Journal::goneInDryRun(const std::string& path) {
  if (dryRun_) goneInDryRun_.insert(path);
}

// Whether the folder would be empty once the dry run's removals were done.
bool Journal::emptyAfterDryRun(const std::string& folder) const {
  const auto names = files().folderNames(folder);
  if (!names) return false;
  return std::all_of(names->begin(), names->end(), [&](const std::string& name) {
    return goneInDryRun_.count(folder + "/" + name) != 0;
  });
}

// Removes the folders this installation made, and those that undone or
// forgotten installations made and that were not empty then, deepest first.
void Journal::removeFolders(std::int64_t installation, UndoReport& report) {
  Statement select = db_.prepare(
      "SELECT f.rowid, f.path, f.installation FROM folders f LEFT JOIN installations i ON i.id = "
      "f.installation"
      " WHERE f.installation = ?1 OR i.id IS NULL OR i.state IN (?2, ?3, ?4)"
      " ORDER BY length(f.key) DESC");
  select.bind(1, installation).bind(2, stateValue(InstallationState::undone));
  select.bind(3, stateValue(InstallationState::partlyUndone)).bind(4, kForgotten);
  struct Folder {
    std::int64_t row = 0;
    std::string path;
    std::int64_t installation = 0;
  };
  std::vector<Folder> folders;
  while (select.step()) {
    folders.push_back({select.integer(0), storedPathOnDisk(select.textView(1)), select.integer(2)});
  }
  Statement drop = db_.prepare("DELETE FROM folders WHERE rowid = ?1");
  std::set<std::string> refused;
  for (const auto& [row, path, madeBy] : folders) {
    if (!isActionableStoredPath(path)) {
      // Told with the installation that recorded it, not with every undo after.
      if (madeBy == installation && refused.insert(path).second) {
        report.events.push_back({UndoStep::refused, path, std::string(), 0});
      }
      continue;
    }
    const platform::EntryKind kind = files().entryKind(path);
    if (kind == platform::EntryKind::folder && dryRun_) {
      if (!emptyAfterDryRun(path)) continue;
      goneInDryRun(path);
      report.events.push_back({UndoStep::removedFolder, path, std::string(), 0});
      continue;
    }
    if (kind == platform::EntryKind::folder) {
      if (!files().folderNames(path).value_or(std::vector<std::string>{"?"}).empty()) continue;
      if (!files().removeEmptyFolder(path)) continue;
      report.events.push_back({UndoStep::removedFolder, path, std::string(), 0});
    }
    if (!dryRun_) drop.bind(1, row).run();
  }
}

// Removes what installs killed part-way left of the program's own
// temporary files in the folders of the installation's paths: plain files
// only, in folders reached through no link.
void Journal::removeTemporaries(const std::vector<Change>& changes, UndoReport& report) {
  std::set<std::string> folders;
  for (const Change& change : changes) {
    if (isActionableStoredPath(change.path)) folders.insert(folderOf(change.path));
  }
  for (const std::string& folder : folders) {
    if (!folder.empty() && !isReachedWithoutLinks(files(), folder)) continue;
    std::vector<std::string> names =
        files().folderNames(folder.empty() ? "." : folder).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());  // told in an order that does not depend on the system
    for (const std::string& name : names) {
      if (!isTemporaryName(name)) continue;
      const std::string path = folder.empty() ? name : folder + "/" + name;
      if (files().entryKind(path) != platform::EntryKind::file) continue;
      if (carriedOut([&] { return files().removeFile(path).ok(); })) {
        goneInDryRun(path);
        report.events.push_back({UndoStep::removed, path, std::string(), 0});
      }
    }
  }
}

// The first backup of the changes still to undo that is not a plain file:
// a link there could lead anywhere, so the undo does nothing at all.
std::optional<std::string> Journal::unsafeBackupOf(const std::vector<Change>& changes) const {
  for (const Change& change : changes) {
    if (change.undone == kChangeUndone || !change.hasBackup) continue;
    const std::string backup = backupPath(change.installation, change.id);
    if (auto problem = changeBackupProblem(files(), change, backup)) return problem;
    if (auto problem = backupFileProblem(files(), backup + ".changed")) return problem;
  }
  return std::nullopt;
}

UndoReport Journal::undo(std::int64_t installation, bool force) {
  UndoOptions options;
  options.forceAll = force;
  return undo(installation, options);
}

UndoReport Journal::undo(std::int64_t installation, const UndoOptions& options) {
  dryRun_ = options.dryRun;
  goneInDryRun_.clear();
  // A dry run only reads: one read transaction spares a lock of the
  // database per question, and rolling it back leaves nothing behind.
  Transaction reading;
  if (dryRun_) reading.begin(db_, Transaction::Lock::deferred);
  UndoReport report = undoAll(installation, options);
  reading.rollback();
  dryRun_ = false;
  goneInDryRun_.clear();
  return report;
}

UndoReport Journal::undoAll(std::int64_t installation, const UndoOptions& options) {
  UndoReport report;
  Statement select = db_.prepare("SELECT state FROM installations WHERE id = ?1 AND state != ?2");
  select.bind(1, installation).bind(2, kForgotten);
  if (!select.step()) {
    report.result = select.failed() ? UndoResult::journalUnreadable : UndoResult::notFound;
    report.problem = db_.error();
    return report;
  }
  const InstallationState state = stateFrom(select.integer(0));
  if (state == InstallationState::undone) {
    report.result = UndoResult::alreadyUndone;
    return report;
  }
  select.reset();
  // Everything is read and checked before the first change.
  const auto changes = changesOf(installation);
  if (!changes) {
    report.result = UndoResult::journalUnreadable;
    report.problem = db_.error();
    return report;
  }
  auto unsafe = ansiPathProblem(installation, *changes);
  if (!unsafe) unsafe = backupFolderProblem(files(), installation);
  if (!unsafe) unsafe = unsafeBackupOf(*changes);
  if (unsafe) {
    report.result = UndoResult::journalUnreadable;
    report.problem = std::move(*unsafe);
    return report;
  }
  if (!setInstallationState(installation, InstallationState::undoing)) {
    report.result = UndoResult::journalFailed;
    return report;
  }
  undoDone_ = 0;
  undoTotal_ = static_cast<std::size_t>(
      std::count_if(changes->begin(), changes->end(),
                    [](const Change& change) { return change.undone != kChangeUndone; }));
  undoEach(*changes, ChangeKind::file, options, report);
  removeTemporaries(*changes, report);
  // Where the journal failed part-way, a backup may be the only copy of an
  // original that no change names: it stays, and is told.
  const std::vector<std::string> unnamed = unnamedBackups(installation, *changes);
  for (const std::string& backup : unnamed) {
    report.events.push_back({UndoStep::unrecorded, std::string(), backup, 0});
  }
  // What it did after that is named nowhere, and is told as such.
  if (state == InstallationState::journalFailed) {
    report.events.push_back({UndoStep::unrecorded, std::string(), std::string(), installation});
  }
  // Deleted links come back last, once the files and folders that this
  // undo removes are gone (a link to a folder, replaced by a folder of the
  // add-on's, comes back in its place), so that nothing the undo writes
  // goes through a link it put back.
  removeFolders(installation, report);
  undoEach(*changes, ChangeKind::link, options, report);
  if (dryRun_) return report;
  const auto after = changesOf(installation);
  const bool keptAny = !after || !unnamed.empty() || state == InstallationState::journalFailed ||
                       std::any_of(after->begin(), after->end(), [](const Change& change) {
                         return change.undone != kChangeUndone;
                       });
  if (!setInstallationState(
          installation, keptAny ? InstallationState::partlyUndone : InstallationState::undone)) {
    report.result = UndoResult::journalFailed;
  }
  if (!keptAny) {
    files().removeEmptyFolder(std::string(kBackupFolder) + "/" + std::to_string(installation));
  }
  return report;
}

std::optional<std::vector<InstallationSummary>> Journal::history() {
  // One pass over the changes, cheaper than a look-up per installation.
  Statement select = db_.prepare(
      "SELECT i.id, i.started, i.archive, i.state,"
      " coalesce(sum(c.before = 0 AND c.after != 0), 0),"
      " coalesce(sum(c.before = 1 AND c.after != 0), 0),"
      " coalesce(sum(c.before = 1 AND c.after = 0), 0)"
      " FROM installations i LEFT JOIN changes c ON c.installation = i.id"
      " WHERE i.state != ?1 GROUP BY i.id ORDER BY i.id DESC");
  select.bind(1, kForgotten);
  std::vector<InstallationSummary> summaries;
  while (select.step()) {
    InstallationSummary summary;
    summary.id = select.integer(0);
    summary.time = select.integer(1);
    summary.archive = select.text(2);
    summary.state = stateFrom(select.integer(3));
    summary.created = static_cast<int>(select.integer(4));
    summary.replaced = static_cast<int>(select.integer(5));
    summary.deleted = static_cast<int>(select.integer(6));
    summaries.push_back(std::move(summary));
  }
  if (select.failed()) return std::nullopt;
  return summaries;
}

std::optional<std::vector<VerifiedFile>> Journal::verify() {
  Statement select = db_.prepare(std::string("SELECT ") + changeColumnsRead() +
                                 " FROM changes c JOIN installations i ON i.id = c.installation"
                                 " WHERE c.undone != ?1 AND i.state != ?2 ORDER BY " +
                                 kChangeKey + ", c.installation, c.id");
  select.bind(1, kChangeUndone).bind(2, stateValue(InstallationState::undone));
  std::vector<Change> changes;
  while (select.step()) changes.push_back(changeFrom(select));
  if (select.failed()) return std::nullopt;
  std::vector<VerifiedFile> verified;
  // What verify learns is written where no writer has the journal open; a
  // reader never waits for one.
  db_.waitForWriters(false);
  Statement fill = db_.prepare("UPDATE changes SET a_crc = ?2 WHERE id = ?1");
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    if (!isActionableStoredPath(change.path)) {
      verified.push_back({change.installation, change.path, FileState::refused});
      continue;
    }
    if (change.hasBackup && isMissing(files(), backupPath(change.installation, change.id))) {
      verified.push_back({change.installation, change.path, FileState::backupMissing});
    }
    const bool lastOnPath = i + 1 == changes.size() || changes[i + 1].key != change.key;
    if (!lastOnPath) continue;
    const FileState state = stateOf(change);
    // Seen unchanged: its CRC-32 now tells it again after a copy of the
    // whole folder, which changes every identity.
    if (state == FileState::unchanged && change.after == kAfterPresent && !change.writtenCrc) {
      if (const auto crc = fileCrc(files(), change.path)) {
        fill.bind(1, change.id).bind(2, static_cast<std::int64_t>(*crc)).run();
      }
    }
    verified.push_back({change.installation, change.path, state});
  }
  db_.waitForWriters(true);
  return verified;
}

ForgetResult Journal::forget(std::int64_t installation, ForgetReport* report, bool deleteChanged) {
  ForgetReport ignored;
  ForgetReport& told = report != nullptr ? *report : ignored;
  Statement select = db_.prepare("SELECT state FROM installations WHERE id = ?1 AND state != ?2");
  select.bind(1, installation).bind(2, kForgotten);
  if (!select.step()) {
    told.problem = db_.error();
    return select.failed() ? ForgetResult::unreadable : ForgetResult::notFound;
  }
  const InstallationState state = stateFrom(select.integer(0));
  select.reset();
  if (auto unsafe = backupFolderProblem(files(), installation)) {
    told.problem = std::move(*unsafe);
    return ForgetResult::unreadable;
  }
  const auto changes = changesOf(installation);
  if (!changes) return ForgetResult::failed;
  if (auto unsafe = linkAmongBackups(installation, *changes)) {
    told.problem = std::move(*unsafe);
    return ForgetResult::unreadable;
  }
  if (!removeNamedBackups(installation, *changes, deleteChanged, told)) {
    return ForgetResult::failed;
  }
  // The folders an undone installation made and could not remove yet still
  // go once empty; an installation in place leaves its folders to the game.
  const bool keepFolders =
      state == InstallationState::undone || state == InstallationState::partlyUndone;
  return dropRecord(installation, keepFolders) ? ForgetResult::forgotten : ForgetResult::failed;
}

namespace {

// The deleted links that the changes keep, by the names of their backups.
std::map<std::string, const Journal::Change*> linkBackupsOf(
    const std::vector<Journal::Change>& changes) {
  std::map<std::string, const Journal::Change*> links;
  for (const Journal::Change& change : changes) {
    if (change.link) links.emplace(std::to_string(change.id), &change);
  }
  return links;
}

// Moves a changed file out of the backups that forget deletes, into a
// folder of its own in .vived; where it went, none when that folder cannot
// be made there (never through a link) or the move fails.
std::optional<std::string> keepChangedFile(platform::FileSystem& files, std::int64_t installation,
                                           const std::string& path, const std::string& name) {
  const std::string folder = std::string(kKeptFolder) + "/" + std::to_string(installation);
  for (const std::string& made : {std::string(kKeptFolder), folder}) {
    files.makeHiddenFolder(made);
    if (files.isLink(made) || files.entryKind(made) != platform::EntryKind::folder) {
      return std::nullopt;
    }
  }
  const std::string kept = folder + "/" + name;
  if (files.entryKind(kept) != platform::EntryKind::missing || !moveFile(files, path, kept)) {
    return std::nullopt;
  }
  return kept;
}

// A player's edit that undo --force moved aside is no backup: each is
// moved out of the backups before any of them is deleted.
bool keepChangedFiles(platform::FileSystem& files, std::int64_t installation,
                      const std::vector<Journal::Change>& changes, ForgetReport& report) {
  const std::string folder = std::string(kBackupFolder) + "/" + std::to_string(installation);
  for (const Journal::Change& change : changes) {
    const std::string name = std::to_string(change.id) + ".changed";
    const std::string path = folder + "/" + name;
    if (files.isLink(path) || files.entryKind(path) != platform::EntryKind::file) continue;
    const auto kept = keepChangedFile(files, installation, path, name);
    if (!kept) return false;
    report.changedKept.emplace_back(change.path, *kept);
  }
  return true;
}

}  // namespace

// The first entry in the installation's backup folder that is a link other
// than the deleted link a change keeps there.
std::optional<std::string> Journal::linkAmongBackups(std::int64_t installation,
                                                     const std::vector<Change>& changes) const {
  const std::string folder = std::string(kBackupFolder) + "/" + std::to_string(installation);
  const auto kept = linkBackupsOf(changes);
  for (const std::string& name : files().folderNames(folder).value_or(std::vector<std::string>{})) {
    const std::string path = folder + "/" + name;
    if (!files().isLink(path)) continue;
    const auto own = kept.find(name);
    if (own == kept.end()) return backupFileProblem(files(), path);
    if (auto problem = changeBackupProblem(files(), *own->second, path)) return problem;
  }
  return std::nullopt;
}

// The files in the installation's backup folder that none of its changes
// names and that are no other name of a file still in place (an install
// killed after linking a backup and before recording it).
std::vector<std::string> Journal::unnamedBackups(std::int64_t installation,
                                                 const std::vector<Change>& changes) {
  const std::string folder = std::string(kBackupFolder) + "/" + std::to_string(installation);
  std::vector<std::string> unnamed;
  if (files().entryKind(folder) != platform::EntryKind::folder) return unnamed;
  std::set<std::string> named;
  for (const Change& change : changes) {
    named.insert(std::to_string(change.id));
    named.insert(std::to_string(change.id) + ".changed");
  }
  for (const std::string& name : files().folderNames(folder).value_or(std::vector<std::string>{})) {
    const std::string path = folder + "/" + name;
    if (named.count(name) == 0 && !files().hasOtherNames(path)) unnamed.push_back(path);
  }
  return unnamed;
}

// Deletes the backups that the installation's changes name, read-only ones
// too. A file that no change names is deleted only where it is another name
// of a file still in place (an install killed after linking a backup and
// before recording it); otherwise it may be the only copy of an original
// (an installation whose journal failed part-way), and is kept and told.
bool Journal::removeNamedBackups(std::int64_t installation, const std::vector<Change>& changes,
                                 bool deleteChanged, ForgetReport& report) {
  const std::string folder = std::string(kBackupFolder) + "/" + std::to_string(installation);
  if (files().entryKind(folder) != platform::EntryKind::folder) return true;
  const std::vector<std::string> unnamed = unnamedBackups(installation, changes);
  const auto links = linkBackupsOf(changes);
  if (!deleteChanged && !keepChangedFiles(files(), installation, changes, report)) return false;
  const auto names = files().folderNames(folder);
  if (!names) return false;
  bool removed = true;
  for (const std::string& name : *names) {
    const std::string path = folder + "/" + name;
    // A kept link is removed as itself (checked above), never followed.
    const bool keptLink = links.count(name) != 0 && files().isLink(path);
    const bool ownsIt = (keptLink || files().entryKind(path) == platform::EntryKind::file) &&
                        std::find(unnamed.begin(), unnamed.end(), path) == unnamed.end();
    if (!ownsIt) {
      report.kept.push_back(path);
      continue;
    }
    const auto identity = files().fileIdentity(path);
    if (files().removeOwnFile(path)) {
      if (identity) report.freed += identity->size;
    } else {
      removed = false;
    }
  }
  if (!removed) return false;
  return !report.kept.empty() || files().removeEmptyFolder(folder);
}

// Drops the installation's record. The newest installation's row stays,
// marked forgotten, so that its id is never given to another.
bool Journal::dropRecord(std::int64_t installation, bool keepFolders) {
  Statement newest = db_.prepare("SELECT max(id) FROM installations");
  if (!newest.step()) return false;
  const bool isNewest = newest.integer(0) == installation;
  newest.reset();
  Transaction dropping(db_, Transaction::Lock::deferred);
  bool dropped = dropping.isOpen();
  for (const char* table : {"changes", "passed", "folders"}) {
    if (keepFolders && std::string_view(table) == "folders") continue;
    Statement drop = db_.prepare(std::string("DELETE FROM ") + table + " WHERE installation = ?1");
    dropped = dropped && drop.bind(1, installation).run();
  }
  // Only the newest forgotten row is needed to hold the largest id.
  Statement older = db_.prepare("DELETE FROM installations WHERE state = ?1 AND id < ?2");
  dropped = dropped && older.bind(1, kForgotten).bind(2, installation).run();
  Statement drop = db_.prepare(isNewest ? "UPDATE installations SET state = ?2 WHERE id = ?1"
                                        : "DELETE FROM installations WHERE id = ?1");
  drop.bind(1, installation);
  if (isNewest) drop.bind(2, kForgotten);
  dropped = dropped && drop.run();
  dropping.commitIf(dropped);
  return dropped;
}

}  // namespace vived::journal
