// The journal's views as records: the history with what links the
// installations, one installation's files, the paths that several
// installations wrote, and the installations that an add-on made.
#include <algorithm>
#include <map>
#include <set>

#include "common/letter_case.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"
#include "journal/stored_path.h"

namespace vived::journal {
namespace {

// The changes that an undo would still act on: neither undone themselves
// nor of an installation undone (the rows nextInPlace() finds).
constexpr char kLiveChange[] = "c.undone != 1 AND i.state NOT IN (3, 100)";

// The queries here spell these values as plain numbers inside SQL text, where the compiler cannot
// follow a renamed or renumbered constant. Renumbering one stops the build here instead of quietly
// selecting the wrong rows.
static_assert(kChangeUndone == 1 && kForgotten == 100 &&
              static_cast<int>(InstallationState::undone) == 3);

// Reads name, CRC and size from three adjacent columns starting at first. A NULL CRC or size gives
// nullopt, which is also what callers get when their query selects NULL in place of columns the
// journal does not have.
std::optional<AddOnFile> addOnFrom(const Statement& row, int first) {
  const auto crc = row.optionalInteger(first + 1);
  const auto size = row.optionalInteger(first + 2);
  if (!crc || !size) return std::nullopt;
  return AddOnFile{row.text(first), static_cast<std::uint32_t>(*crc), *size};
}

// The order of the tests matters: a change that left nothing must be answered before the backup
// test, which reports whatever has no backup as created.
FileOutcome outcomeOf(const Journal::Change& change) {
  if (change.leftNothing()) return FileOutcome::deleted;  // found nothing to delete
  if (!change.hasBackup) return FileOutcome::created;
  return change.after == kAfterAbsent ? FileOutcome::deleted : FileOutcome::replaced;
}

FileOutcome passedOutcome(std::int64_t reason) {
  switch (static_cast<Passed>(reason)) {
    case Passed::kept:
      return FileOutcome::kept;
    case Passed::refused:
      return FileOutcome::refused;
    case Passed::skipped:
      break;
  }
  // Reached by Passed::skipped and by a stored number that matches none of the cases.
  return FileOutcome::skipped;
}

ChangeUndo undoOf(const Journal::Change& change, InstallationState state) {
  // The installation's state outranks the row's own mark: once the whole installation is undone,
  // even a change marked kept reads as undone.
  if (state == InstallationState::undone || change.undone == kChangeUndone)
    return ChangeUndo::undone;
  return change.undone == kChangeKept ? ChangeUndo::kept : ChangeUndo::inPlace;
}

void addOnce(std::vector<std::int64_t>& ids, std::int64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The file's name without its folders, and without its extension.
std::string_view baseName(std::string_view path) {
  // Either separator ends a folder, so "mods\a/b.zip" gives "b.zip". A name without one is
  // returned whole.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view stem(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  // Only the last dot counts: "pack.v2.zip" becomes "pack.v2". A name whose one dot comes first,
  // such as ".zip", stays whole rather than becoming empty.
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// Answers in the order of rows_, which installedAddOns() fills by ascending id. An empty result
// means no installation in place matches the file.
std::vector<std::int64_t> InstalledAddOns::madeFrom(const AddOnFile& file) const {
  // A zip's archives were recorded under their own names: the name without
  // its extension tells them as well as it can.
  const std::string name = letterCaseKey(stem(baseName(file.name)));
  std::vector<std::int64_t> ids;
  for (const Row& row : rows_) {
    // Where the add-on was recorded, sameBytes() alone decides and an equal name does not help.
    // The name is compared just for rows without that record, with letter case and folders left
    // out.
    const bool same =
        row.addOn ? row.addOn->sameBytes(file) : letterCaseKey(stem(baseName(row.archive))) == name;
    if (same) ids.push_back(row.id);
  }
  return ids;
}

std::optional<InstalledAddOns> Journal::installedAddOns() {
  // Both forms return five columns in the same positions, so the loop below serves either. With
  // the NULLs, addOnFrom() yields nullopt and madeFrom() falls back to names.
  Statement select = db_.prepare(
      addOnColumns_ ? "SELECT id, archive, addon_name, addon_crc, addon_size FROM installations"
                      " WHERE state NOT IN (3, 100) ORDER BY id"
                    : "SELECT id, archive, NULL, NULL, NULL FROM installations"
                      " WHERE state NOT IN (3, 100) ORDER BY id");
  std::vector<InstalledAddOns::Row> rows;
  while (select.step()) {
    rows.push_back({select.integer(0), select.text(1), addOnFrom(select, 2)});
  }
  // The loop ends both at the last row and on an error. Without this test a list cut short would
  // pass for the complete one.
  if (select.failed()) return std::nullopt;
  return InstalledAddOns(std::move(rows));
}

// Returns one id per path, in the order of paths, so callers can match them by index; 0 stands for
// no writer. One failed lookup gives up the whole answer.
std::optional<std::vector<std::int64_t>> Journal::lastWriters(
    const std::vector<std::string>& paths) {
  // The installation ranks before the change id. If installation 4 made changes 10 and 12 and
  // installation 6 made change 11, the row returned is 11 and the writer is 6.
  Statement select = db_.prepare(std::string("SELECT c.installation, c.after") +
                                 " FROM changes c JOIN installations i ON i.id = c.installation"
                                 " WHERE " +
                                 kLiveChange + " AND " + kChangeKey +
                                 " = ?1 ORDER BY c.installation DESC, c.id DESC LIMIT 1");
  std::vector<std::int64_t> writers;
  writers.reserve(paths.size());
  for (const std::string& path : paths) {
    // The one statement is reused for each path, so it has to be reset before the next key is
    // bound.
    select.reset();
    select.bind(1, pathKey(path));
    // A deletion left no file of its own there.
    const bool wrote = select.step() && select.integer(1) != kAfterAbsent;
    if (select.failed()) return std::nullopt;
    // The search does not go back past a deletion: if installation 3 created the file and 5
    // deleted it, the answer is 0, not 3.
    writers.push_back(wrote ? select.integer(0) : 0);
  }
  return writers;
}

// Who overwrote whom: along each path, every installation in place and the
// one in place before it.
bool Journal::linkOverwrites(std::map<std::int64_t, InstallationRecord*>& byId) {
  // From the index by path alone; the installations undone are left out
  // here, from the records.
  Statement select = db_.prepare(std::string("SELECT ") + kChangeKey +
                                 ", c.installation FROM changes c WHERE c.undone != 1"
                                 " ORDER BY 1, 2");
  std::string lastKey;
  std::int64_t lastInstallation = 0;
  // A set, because two installations often share many paths and the pair is needed once. Its order
  // also makes the id lists filled below ascend.
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  while (select.step()) {
    const std::string_view key = select.textView(0);
    const std::int64_t installation = select.integer(1);
    const auto record = byId.find(installation);
    // Skipped before lastKey and lastInstallation are updated, so the chain closes over the gap:
    // with 2, 5 (undone) and 7 on one path, the pair is (2, 7). Forgotten installations drop out
    // too, as installationRows() does not load them.
    if (record == byId.end() || record->second->summary.state == InstallationState::undone) {
      continue;
    }
    // Several changes by one installation to the same path follow each other in this order and
    // must not pair it with itself.
    if (key == lastKey && lastInstallation != 0 && lastInstallation != installation) {
      pairs.insert({lastInstallation, installation});
    }
    lastKey.assign(key);  // in the room it has
    lastInstallation = installation;
  }
  if (select.failed()) return false;
  // Both ids of a pair were found in byId above, so the indexing cannot insert a null record.
  for (const auto& [earlier, later] : pairs) {
    addOnce(byId[earlier]->overwrittenBy, later);
    addOnce(byId[later]->overwrote, earlier);
  }
  return true;
}

std::optional<std::vector<InstallationRecord>> Journal::records() {
  std::optional<std::vector<InstallationRecord>> records = installationRows();
  if (!records) return std::nullopt;
  std::map<std::int64_t, InstallationRecord*> byId;
  // The map points into the vector, so it is built after the last record is added; growing the
  // vector later would leave the pointers dangling.
  for (InstallationRecord& record : *records) byId[record.summary.id] = &record;
  if (!countChanges(byId) || !linkOverwrites(byId)) return std::nullopt;
  return records;
}

// Lists installations newest first, those undone included and those forgotten left out. Missing
// columns are selected as NULL, which keeps the add-on at 4 to 6 and the run at 7.
std::optional<std::vector<InstallationRecord>> Journal::installationRows() {
  Statement select =
      db_.prepare(std::string("SELECT id, started, archive, state, ") +
                  (addOnColumns_ ? "addon_name, addon_crc, addon_size" : "NULL, NULL, NULL") +
                  ", " + (runColumn_ ? "addon_run" : "NULL") +
                  " FROM installations WHERE state != 100 ORDER BY id DESC");
  std::vector<InstallationRecord> records;
  while (select.step()) {
    InstallationRecord& record = records.emplace_back();
    record.summary.id = select.integer(0);
    record.summary.time = select.integer(1);
    record.summary.archive = select.text(2);
    record.summary.state = stateFrom(select.integer(3));
    record.addOn = addOnFrom(select, 4);
    record.run = select.optionalInteger(7).value_or(0);
  }
  if (select.failed()) return std::nullopt;
  return records;
}

// The counts of history(), and the backups a forget deletes: those of
// changes not undone (an undone change's backup went back into place, or to
// the installation it was handed to, whose row now names it). One pass.
bool Journal::countChanges(std::map<std::int64_t, InstallationRecord*>& byId) {
  Statement changes =
      db_.prepare("SELECT installation, before, after, undone, b_size FROM changes");
  InstallationRecord* record = nullptr;
  std::int64_t last = 0;
  while (changes.step()) {
    const std::int64_t installation = changes.integer(0);
    // Rows of one installation that follow each other share a single lookup. The rows may come in
    // any order: a change of id simply looks up again.
    if (record == nullptr || installation != last) {
      const auto found = byId.find(installation);
      record = found == byId.end() ? nullptr : found->second;
      last = installation;
      if (record == nullptr) continue;
    }
    const bool before = changes.integer(1) != 0;
    const bool after = changes.integer(2) != 0;
    InstallationSummary& summary = record->summary;
    // A change with nothing before and nothing after falls through all three counts.
    if (!before && after) ++summary.created;
    if (before && after) ++summary.replaced;
    if (before && !after) ++summary.deleted;
    if (before && changes.integer(3) != kChangeUndone) {
      record->backupBytes += changes.optionalInteger(4).value_or(0);
    }
  }
  return !changes.failed();
}

// Nullopt means the journal could not be read; an unknown or forgotten id instead gives an empty
// detail with found false. The page runs over one combined list, the changes by id and then the
// passed files.
std::optional<InstallationDetail> Journal::detail(std::int64_t installation, std::int64_t offset,
                                                  std::int64_t limit, bool& found) {
  found = false;
  // All records are loaded even for one installation, since its overwrite links come from
  // comparing it with the others.
  auto all = records();
  if (!all) return std::nullopt;
  const auto record = std::find_if(
      all->begin(), all->end(),
      [installation](const InstallationRecord& each) { return each.summary.id == installation; });
  if (record == all->end()) return InstallationDetail{};
  found = true;
  InstallationDetail detail;
  detail.record = std::move(*record);
  detail.offset = std::max<std::int64_t>(offset, 0);
  const InstallationState state = detail.record.summary.state;

  Statement count = db_.prepare(
      "SELECT (SELECT count(*) FROM changes WHERE installation = ?1),"
      " (SELECT count(*) FROM passed WHERE installation = ?1)");
  count.bind(1, installation);
  if (!count.step()) return std::nullopt;
  const std::int64_t changeCount = count.integer(0);
  detail.totalFiles = changeCount + count.integer(1);
  // A negative limit asks for everything from the offset on.
  const std::int64_t wanted = limit < 0 ? detail.totalFiles : limit;

  Statement changes =
      db_.prepare(std::string("SELECT ") + changeColumnsRead() +
                  " FROM changes c WHERE c.installation = ?1 ORDER BY c.id LIMIT ?2 OFFSET ?3");
  changes.bind(1, installation).bind(2, wanted).bind(3, detail.offset);
  while (changes.step()) {
    const Change change = changeFrom(changes);
    InstalledFile file;
    file.path = change.path;
    file.outcome = outcomeOf(change);
    file.undo = undoOf(change, state);
    if (file.undo != ChangeUndo::undone) {
      // A file that a later installation has overwritten is not verified, because what is on disk
      // is no longer this change's doing. The later writer is named instead.
      const auto later = isActionableStoredPath(change.path) ? nextInPlace(change) : std::nullopt;
      if (later) {
        file.overwrittenBy = later->installation;
      } else {
        file.verify = stateOf(change);
      }
    }
    detail.files.push_back(std::move(file));
  }
  if (changes.failed()) return std::nullopt;

  // With 10 changes, 4 passed files, offset 8 and limit 5, the changes fill 2 places and leave
  // room for 3 passed files.
  const std::int64_t room = wanted - static_cast<std::int64_t>(detail.files.size());
  if (room > 0) {
    Statement passed = db_.prepare(
        "SELECT path, reason FROM passed WHERE installation = ?1 ORDER BY rowid"
        " LIMIT ?2 OFFSET ?3");
    passed.bind(1, installation).bind(2, room);
    // The offset counts from the start of the combined list, so the changes are taken off: with 10
    // changes, offset 12 starts at the third passed file, while offset 8 starts at the first.
    passed.bind(3, std::max<std::int64_t>(detail.offset - changeCount, 0));
    while (passed.step()) {
      InstalledFile file;
      file.path = storedPathOnDisk(passed.textView(0));
      file.outcome = passedOutcome(passed.integer(1));
      detail.files.push_back(std::move(file));
    }
    if (passed.failed()) return std::nullopt;
  }
  return detail;
}

std::optional<std::vector<Conflict>> Journal::conflicts() {
  // Used in the outer query and in the subquery, so that both judge by the same live changes. A
  // path counts as a conflict by its number of distinct installations, not of changes.
  const std::string live = std::string(
                               " FROM changes c JOIN installations i ON i.id = c.installation"
                               " WHERE ") +
                           kLiveChange;
  // The 4 in ORDER BY is a position in the list from changeColumnsRead(), so reordering that list
  // affects this query. The loop below needs the rows of one key together, with installations
  // ascending.
  Statement select = db_.prepare(std::string("SELECT ") + changeColumnsRead() + ", i.archive" +
                                 live + " AND " + kChangeKey + " IN (SELECT " + kChangeKey + live +
                                 " GROUP BY 1 HAVING count(DISTINCT c.installation) > 1)" +
                                 " ORDER BY 4, c.installation, c.id");
  std::vector<Conflict> conflicts;
  std::vector<Change> run;  // the changes to one path, by installation
  std::vector<std::string> archives;
  auto settle = [&] {
    // Also covers the empty run of a journal without conflicts, and guarantees that run[i - 1]
    // exists for the last writer.
    if (run.size() < 2) return;
    Conflict conflict;
    const Change& last = run.back();
    conflict.path = last.path;
    conflict.current = last.installation;
    conflict.state = stateOf(last);
    for (std::size_t i = 0; i < run.size(); ++i) {
      ConflictWriter writer;
      writer.installation = run[i].installation;
      writer.archive = archives[i];
      if (i + 1 < run.size()) {
        writer.undo = ConflictUndo::handOver;
        // For writers 2, 5 and 7, undoing 2 hands over to 5 and undoing 5 to 7. The last one
        // points back: 7 names 5, whose bytes would return.
        writer.then = run[i + 1].installation;
      } else {
        // As restoreOwn() decides: what the last writer left, or nothing
        // where it was, gives the earlier bytes back; anything else stays.
        const bool changed =
            conflict.state == FileState::changed || conflict.state == FileState::unknown;
        writer.undo = changed ? ConflictUndo::keep : ConflictUndo::restore;
        writer.then = run[i - 1].installation;
      }
      conflict.writers.push_back(std::move(writer));
    }
    conflicts.push_back(std::move(conflict));
  };
  while (select.step()) {
    Change change = changeFrom(select);
    if (!isActionableStoredPath(change.path)) continue;
    if (!run.empty() && run.back().key != change.key) {
      settle();
      run.clear();
      archives.clear();
    }
    // One change per installation and path: its last.
    if (!run.empty() && run.back().installation == change.installation) {
      // The archive name stays as it is, since the installation is the same. Pushing another would
      // put archives out of step with run, which settle() reads by the same index.
      run.back() = std::move(change);
      continue;
    }
    run.push_back(std::move(change));
    // The archive is selected right after the change columns, so their count is its index.
    archives.push_back(select.text(kChangeColumnCount));
  }
  if (select.failed()) return std::nullopt;
  // No further key follows the last path to settle it in the loop.
  settle();
  return conflicts;
}

}  // namespace vived::journal
