// Looking back over the journal and undoing installations.
#include <algorithm>

#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "platform/journal_fs.h"
#include "platform/platform.h"

namespace vived::journal {
namespace {

const std::string kChangeColumns = std::string("c.id, c.installation, c.path, ") + kChangeKey +
                                   ", c.before, c.after, c.undone,"
                                   " c.b_dev, c.b_ino, c.b_size, c.b_mtime, c.b_crc,"
                                   " c.a_dev, c.a_ino, c.a_size, c.a_mtime, c.a_ctime, c.a_crc";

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

Journal::Change changeFrom(const Statement& row) {
  Journal::Change change;
  change.id = row.integer(0);
  change.installation = row.integer(1);
  change.path = row.text(2);
  change.key = row.text(3);
  change.hasBackup = row.integer(4) != 0;
  change.after = static_cast<int>(row.integer(5));
  change.undone = static_cast<int>(row.integer(6));
  change.backup = identityAt(row, 7, false);
  change.backupCrc = row.optionalInteger(11);
  change.written = identityAt(row, 12, true);
  change.writtenCrc = row.optionalInteger(17);
  return change;
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Makes the folders on the way to path that are missing.
void makeFoldersFor(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (!isSeparator(path[i]) || isSeparator(path[i - 1])) continue;
    const std::string folder = path.substr(0, i);
    if (platform::entryKind(folder) == platform::EntryKind::missing)
      gameFolder().makeFolder(folder);
  }
}

// Whether the file at path holds the bytes described by identity and crc:
// the same file not written since, or failing that the same CRC-32.
bool holdsVersion(const std::string& path, const std::optional<platform::FileIdentity>& identity,
                  const std::optional<std::int64_t>& crc) {
  const auto current = platform::fileIdentity(path);
  if (!current || !identity) return false;
  if (current->sameFile(*identity)) return true;
  if (!crc || current->size != identity->size) return false;
  const auto actual = fileCrc(path);
  return actual && static_cast<std::int64_t>(*actual) == *crc;
}

bool isMissing(const std::string& path) {
  return platform::entryKind(path) == platform::EntryKind::missing;
}

}  // namespace

std::optional<Journal::Change> Journal::loadChange(std::int64_t change) {
  Statement select =
      db_.prepare(std::string("SELECT ") + kChangeColumns + " FROM changes c WHERE c.id = ?1");
  select.bind(1, change);
  if (!select.step()) return std::nullopt;
  return changeFrom(select);
}

std::vector<Journal::Change> Journal::changesOf(std::int64_t installation) {
  Statement select = db_.prepare(std::string("SELECT ") + kChangeColumns +
                                 " FROM changes c WHERE c.installation = ?1 ORDER BY c.id");
  select.bind(1, installation);
  std::vector<Change> changes;
  while (select.step()) changes.push_back(changeFrom(select));
  return changes;
}

// The change to the same path by the first later installation that is still
// in place (its change not undone).
std::optional<Journal::Change> Journal::nextInPlace(const Change& change) {
  Statement select =
      db_.prepare(std::string("SELECT ") + kChangeColumns +
                  " FROM changes c JOIN installations i ON i.id = c.installation"
                  " WHERE " +
                  kChangeKey +
                  " = ?1 AND c.installation > ?2 AND c.undone != ?3 AND i.state != ?4"
                  " ORDER BY c.installation, c.id LIMIT 1");
  select.bind(1, change.key).bind(2, change.installation).bind(3, kUndone);
  select.bind(4, stateValue(InstallationState::undone));
  if (!select.step()) return std::nullopt;
  return changeFrom(select);
}

bool Journal::holdsWrittenVersion(const Change& change, const std::string& path) {
  switch (change.after) {
    case kAfterAbsent:
      return isMissing(path);
    case kAfterPresent:
      return holdsVersion(path, change.written, change.writtenCrc);
    default:
      return false;
  }
}

// Whether the later change's backup holds what the earlier change left.
bool Journal::backupHolds(const Change& later, const Change& earlier) {
  const std::string laterBackup = backupPath(later.installation, later.id);
  switch (earlier.after) {
    case kAfterAbsent:
      return !later.hasBackup;
    case kAfterPresent: {
      if (!later.hasBackup) return false;
      if (holdsVersion(laterBackup, earlier.written, earlier.writtenCrc)) return true;
      // Where there are no hard links the backup is a copy, which keeps the
      // write time of what the earlier installation wrote.
      const auto kept = platform::fileIdentity(laterBackup);
      return kept && earlier.written && kept->sameStamp(*earlier.written);
    }
    default:
      // The earlier write never showed as done: did it happen at all?
      if (!earlier.hasBackup) return !later.hasBackup;
      return later.hasBackup && holdsVersion(laterBackup, earlier.backup, earlier.backupCrc);
  }
}

bool Journal::setChangeState(std::int64_t change, int undone) {
  Statement update = db_.prepare("UPDATE changes SET undone = ?2 WHERE id = ?1");
  return update.bind(1, change).bind(2, undone).run();
}

bool Journal::setInstallationState(std::int64_t installation, InstallationState state) {
  Statement update = db_.prepare("UPDATE installations SET state = ?2 WHERE id = ?1");
  return update.bind(1, installation).bind(2, stateValue(state)).run();
}

// The change is the last one in place on its path: the folder gets back what
// was there before it, when the path still holds what it wrote.
void Journal::restoreOwn(const Change& change, bool force, UndoReport& report) {
  const std::string& path = change.path;
  const std::string backup = backupPath(change.installation, change.id);
  const std::string changedCopy = backup + ".changed";
  if (change.hasBackup && isMissing(backup)) {
    // Restored by an undo that was interrupted before it could say so?
    if (holdsVersion(path, change.backup, change.backupCrc)) {
      setChangeState(change.id, kUndone);
    } else {
      report.events.push_back({UndoStep::failed, path, backup, 0});
      setChangeState(change.id, kKept);
    }
    return;
  }
  const bool missing = isMissing(path);
  if (!change.hasBackup && missing) {
    setChangeState(change.id, kUndone);  // nothing to take away
    return;
  }
  // An announced write that never showed as done, with the old file still in
  // place: nothing happened.
  const bool untouched = change.after == kAfterUnknown && change.hasBackup &&
                         holdsVersion(path, change.backup, change.backupCrc);
  if (untouched) {
    gameFolder().removeFile(backup);
    setChangeState(change.id, kUndone);
    return;
  }
  const bool asWritten = holdsWrittenVersion(change, path);
  UndoStep step = change.hasBackup ? UndoStep::restored : UndoStep::removed;
  std::string kept;
  if (!asWritten && !missing) {
    if (!force || platform::entryKind(path) != platform::EntryKind::file) {
      report.events.push_back(
          {UndoStep::keptChanged, path, change.hasBackup ? backup : std::string(), 0});
      setChangeState(change.id, kKept);
      return;
    }
    // Forced: the changed file goes into the backup folder first.
    if (!ensureBackupFolder(change.installation) || !platform::renameOver(path, changedCopy)) {
      report.events.push_back({UndoStep::failed, path, backup, 0});
      setChangeState(change.id, kKept);
      return;
    }
    step = change.hasBackup ? UndoStep::forced : UndoStep::forcedRemoval;
    kept = changedCopy;
  }
  bool done = true;
  if (change.hasBackup) {
    makeFoldersFor(path);
    done = platform::renameOver(backup, path);
  } else if (step != UndoStep::forcedRemoval) {
    done = gameFolder().removeFile(path).ok();
  }
  if (!done) {
    report.events.push_back({UndoStep::failed, path, backup, 0});
    setChangeState(change.id, kKept);
    return;
  }
  platform::syncFolderOf(path);
  report.events.push_back({step, path, kept, 0});
  setChangeState(change.id, kUndone);
}

// A later installation still in place changed the same path: the file stays,
// and the later change's backup becomes this change's backup, so that undoing
// the later installation brings back what was there before this one.
void Journal::handOver(const Change& change, const Change& later, bool force, UndoReport& report) {
  const std::string backup = backupPath(change.installation, change.id);
  const std::string laterBackup = backupPath(later.installation, later.id);
  const bool alreadyMoved = change.hasBackup && isMissing(backup) && later.hasBackup &&
                            holdsVersion(laterBackup, change.backup, change.backupCrc);
  if (!alreadyMoved) {
    if (change.hasBackup && isMissing(backup)) {
      report.events.push_back({UndoStep::failed, change.path, backup, 0});
      setChangeState(change.id, kKept);
      return;
    }
    std::string kept;
    if (!backupHolds(later, change)) {
      // Something else changed the file between the two installations.
      if (!force) {
        report.events.push_back(
            {UndoStep::keptChanged, change.path, change.hasBackup ? backup : std::string(), 0});
        setChangeState(change.id, kKept);
        return;
      }
      if (later.hasBackup) {
        kept = backup + ".changed";
        if (!ensureBackupFolder(change.installation) || !platform::renameOver(laterBackup, kept)) {
          report.events.push_back({UndoStep::failed, change.path, backup, 0});
          setChangeState(change.id, kKept);
          return;
        }
      }
    }
    bool moved = true;
    if (change.hasBackup) {
      moved = ensureBackupFolder(later.installation) && platform::renameOver(backup, laterBackup);
      if (moved) platform::syncFolderOf(laterBackup);
    } else if (later.hasBackup && kept.empty()) {
      moved = gameFolder().removeFile(laterBackup).ok();
    }
    if (!moved) {
      report.events.push_back({UndoStep::failed, change.path, backup, 0});
      setChangeState(change.id, kKept);
      return;
    }
  }
  Statement relink = db_.prepare(
      "UPDATE changes SET before = ?2, b_dev = ?3, b_ino = ?4, b_size = ?5, b_mtime = ?6,"
      " b_crc = ?7 WHERE id = ?1");
  relink.bind(1, later.id).bind(2, change.hasBackup ? 1 : 0);
  if (change.backup) {
    relink.bind(3, static_cast<std::int64_t>(change.backup->device));
    relink.bind(4, static_cast<std::int64_t>(change.backup->inode));
    relink.bind(5, change.backup->size).bind(6, change.backup->modified);
  }
  relink.bind(7, change.backupCrc);
  db_.execute("BEGIN");
  const bool recorded = relink.run() && setChangeState(change.id, kUndone);
  db_.execute(recorded ? "COMMIT" : "ROLLBACK");
  report.events.push_back({UndoStep::handedOver, change.path, std::string(), later.installation});
}

void Journal::undoChange(const Change& change, bool force, UndoReport& report) {
  if (const auto later = nextInPlace(change)) {
    handOver(change, *later, force, report);
  } else {
    restoreOwn(change, force, report);
  }
}

// Removes the folders this installation made, and those that undone
// installations made and that were not empty then, deepest first.
void Journal::removeFolders(std::int64_t installation, UndoReport& report) {
  Statement select = db_.prepare(
      "SELECT f.rowid, f.path FROM folders f JOIN installations i ON i.id = f.installation"
      " WHERE f.installation = ?1 OR i.state IN (?2, ?3) ORDER BY length(f.key) DESC");
  select.bind(1, installation).bind(2, stateValue(InstallationState::undone));
  select.bind(3, stateValue(InstallationState::partlyUndone));
  std::vector<std::pair<std::int64_t, std::string>> folders;
  while (select.step()) folders.emplace_back(select.integer(0), select.text(1));
  Statement drop = db_.prepare("DELETE FROM folders WHERE rowid = ?1");
  for (const auto& [row, path] : folders) {
    const platform::EntryKind kind = platform::entryKind(path);
    if (kind == platform::EntryKind::folder) {
      if (!platform::folderNames(path).value_or(std::vector<std::string>{"?"}).empty()) continue;
      if (!platform::removeEmptyFolder(path)) continue;
      report.events.push_back({UndoStep::removedFolder, path, std::string(), 0});
    }
    drop.bind(1, row).run();
  }
}

UndoReport Journal::undo(std::int64_t installation, bool force) {
  UndoReport report;
  Statement select = db_.prepare("SELECT state FROM installations WHERE id = ?1");
  select.bind(1, installation);
  if (!select.step()) {
    report.result = select.failed() ? UndoResult::journalFailed : UndoResult::notFound;
    return report;
  }
  if (stateFrom(select.integer(0)) == InstallationState::undone) {
    report.result = UndoResult::alreadyUndone;
    return report;
  }
  select.reset();
  if (!setInstallationState(installation, InstallationState::undoing)) {
    report.result = UndoResult::journalFailed;
    return report;
  }
  for (const Change& change : changesOf(installation)) {
    if (change.undone != kUndone) undoChange(change, force, report);
  }
  const std::vector<Change> after = changesOf(installation);
  const bool keptAny = std::any_of(after.begin(), after.end(),
                                   [](const Change& change) { return change.undone != kUndone; });
  if (!setInstallationState(
          installation, keptAny ? InstallationState::partlyUndone : InstallationState::undone)) {
    report.result = UndoResult::journalFailed;
  }
  removeFolders(installation, report);
  if (!keptAny) {
    platform::removeEmptyFolder(std::string(kBackupFolder) + "/" + std::to_string(installation));
  }
  return report;
}

std::optional<std::vector<InstallationSummary>> Journal::history() {
  // One pass over the changes (they have no index by installation, which
  // would cost every installation it records).
  Statement select = db_.prepare(
      "SELECT i.id, i.started, i.archive, i.state,"
      " coalesce(sum(c.before = 0 AND c.after != 0), 0),"
      " coalesce(sum(c.before = 1 AND c.after != 0), 0),"
      " coalesce(sum(c.before = 1 AND c.after = 0), 0)"
      " FROM installations i LEFT JOIN changes c ON c.installation = i.id"
      " GROUP BY i.id ORDER BY i.id DESC");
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
  Statement select = db_.prepare(std::string("SELECT ") + kChangeColumns +
                                 " FROM changes c JOIN installations i ON i.id = c.installation"
                                 " WHERE c.undone != ?1 AND i.state != ?2 ORDER BY " +
                                 kChangeKey + ", c.installation, c.id");
  select.bind(1, kUndone).bind(2, stateValue(InstallationState::undone));
  std::vector<Change> changes;
  while (select.step()) changes.push_back(changeFrom(select));
  if (select.failed()) return std::nullopt;
  std::vector<VerifiedFile> files;
  Statement fill = db_.prepare("UPDATE changes SET a_crc = ?2 WHERE id = ?1");
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    if (change.hasBackup && isMissing(backupPath(change.installation, change.id))) {
      files.push_back({change.installation, change.path, FileState::backupMissing});
    }
    const bool lastOnPath = i + 1 == changes.size() || changes[i + 1].key != change.key;
    if (!lastOnPath) continue;
    FileState state = FileState::unknown;
    if (change.after != kAfterUnknown) {
      const bool missing = isMissing(change.path);
      if (holdsWrittenVersion(change, change.path)) {
        state = FileState::unchanged;
        // Seen unchanged: its CRC-32 now tells it again after a copy of the
        // whole folder, which changes every identity.
        if (change.after == kAfterPresent && !change.writtenCrc) {
          if (const auto crc = fileCrc(change.path)) {
            fill.bind(1, change.id).bind(2, static_cast<std::int64_t>(*crc)).run();
          }
        }
      } else {
        state = missing ? FileState::missing : FileState::changed;
      }
    }
    files.push_back({change.installation, change.path, state});
  }
  return files;
}

ForgetResult Journal::forget(std::int64_t installation) {
  Statement select = db_.prepare("SELECT id FROM installations WHERE id = ?1");
  select.bind(1, installation);
  if (!select.step()) return select.failed() ? ForgetResult::failed : ForgetResult::notFound;
  select.reset();
  const std::string folder = std::string(kBackupFolder) + "/" + std::to_string(installation);
  if (platform::entryKind(folder) == platform::EntryKind::folder) {
    for (const std::string& name :
         platform::folderNames(folder).value_or(std::vector<std::string>{})) {
      gameFolder().removeFile(folder + "/" + name);
    }
    if (!platform::removeEmptyFolder(folder)) return ForgetResult::failed;
  }
  bool dropped = db_.execute("BEGIN");
  for (const char* table : {"changes", "passed", "folders"}) {
    Statement drop = db_.prepare(std::string("DELETE FROM ") + table + " WHERE installation = ?1");
    dropped = dropped && drop.bind(1, installation).run();
  }
  Statement drop = db_.prepare("DELETE FROM installations WHERE id = ?1");
  dropped = dropped && drop.bind(1, installation).run();
  db_.execute(dropped ? "COMMIT" : "ROLLBACK");
  return dropped ? ForgetResult::forgotten : ForgetResult::failed;
}

}  // namespace vived::journal
