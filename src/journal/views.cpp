/*
 * Turns journal reads and undos into JSON answers, each wrapped in a View that carries a status,
 * the JSON text and a problem text. A view opens the journal through openForView and lets the
 * small name and write helpers render what it reads; a failed read leaves early through
 * unreadable, with no JSON. A journal that does not exist is no error: the listing views answer
 * with empty lists, those asked about one installation with notFound. Previews and real undos
 * share undoResultView and undoJson, so both come out in the same shape.
 */
#include "journal/views.h"

#include <algorithm>
#include <memory>

#include "common/utf8.h"
#include "encoding/json.h"

namespace vived::journal {
namespace {

// These words are part of the JSON, so changing one changes what its readers see, while renaming
// an enumerator does not. The switch has no default: a value that matches no case gets the word
// after it. The other name functions work the same way.
const char* outcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::created:
      return "created";
    case FileOutcome::replaced:
      return "replaced";
    case FileOutcome::deleted:
      return "deleted";
    case FileOutcome::kept:
      return "kept";
    case FileOutcome::skipped:
      return "skipped";
    case FileOutcome::refused:
      return "refused";
  }
  return "created";
}

// Tells what became of one file's change. stateName does so for the whole installation, and the
// two share the words "in-place" and "undone".
const char* changeUndoName(ChangeUndo undo) {
  switch (undo) {
    case ChangeUndo::inPlace:
      return "in-place";
    case ChangeUndo::undone:
      return "undone";
    case ChangeUndo::kept:
      return "kept";
  }
  return "in-place";
}

// Word for the undo as a whole; its single steps get theirs from undoStepName.
const char* undoResultName(UndoResult result) {
  switch (result) {
    case UndoResult::done:
      return "done";
    case UndoResult::notFound:
      return "not-found";
    case UndoResult::alreadyUndone:
      return "already-undone";
    case UndoResult::journalFailed:
      return "journal-failed";
    case UndoResult::journalUnreadable:
      return "journal-unreadable";
  }
  return "done";
}

// An empty list still writes its key, with an empty array.
void writeIds(JsonWriter& json, std::string_view name, const std::vector<std::int64_t>& ids) {
  json.key(name).beginArray();
  for (std::int64_t id : ids) json.number(id);
  json.endArray();
}

// Begins with a bare object, so the caller must have written a key or opened an array first:
// historyView calls it inside its array, installationView right after a key.
void writeRecord(JsonWriter& json, const InstallationRecord& record) {
  const InstallationSummary& summary = record.summary;
  json.beginObject();
  json.key("id").number(summary.id);
  json.key("file").text(validJournalText(summary.archive));
  json.key("time").number(summary.time);
  json.key("state").text(stateName(summary.state));
  json.key("created").number(summary.created);
  json.key("replaced").number(summary.replaced);
  json.key("deleted").number(summary.deleted);
  json.key("backupBytes").number(record.backupBytes);
  writeIds(json, "overwrote", record.overwrote);
  writeIds(json, "overwrittenBy", record.overwrittenBy);
  // Without an add-on the whole key is left out, not written as null.
  if (record.addOn) {
    json.key("addOn").beginObject();
    json.key("name").text(validJournalText(record.addOn->name));
    json.key("crc").number(record.addOn->crc);
    json.key("size").number(record.addOn->size);
    json.endObject();
  }
  json.endObject();
}

void writeFile(JsonWriter& json, const InstalledFile& file) {
  json.beginObject();
  json.key("path").text(validJournalText(file.path));
  json.key("outcome").text(outcomeName(file.outcome));
  // A kept, skipped or refused file has no change that could be undone, so its "undo" key is left
  // out.
  const bool isChange = file.outcome == FileOutcome::created ||
                        file.outcome == FileOutcome::replaced ||
                        file.outcome == FileOutcome::deleted;
  if (isChange) json.key("undo").text(changeUndoName(file.undo));
  if (file.verify) json.key("verify").text(fileStateName(*file.verify));
  // 0 stands for no such installation.
  if (file.overwrittenBy != 0) json.key("overwrittenBy").number(file.overwrittenBy);
  json.endObject();
}

// Opens the journal for a view; an empty view's status when there is none.
std::unique_ptr<Journal> openForView(View& view) {
  // A null journal means one of two things, told apart by the problem text. If it is filled,
  // opening failed and the status becomes unreadable; if it is empty, there is no journal and the
  // status stays as it was. Callers therefore look at the status as well as the pointer.
  std::unique_ptr<Journal> journal = Journal::openExisting(view.problem);
  if (!journal && !view.problem.empty()) view.status = ViewStatus::unreadable;
  return journal;
}

// Pass the journal whose read has just failed, as the problem text is taken from its
// databaseError.
View unreadable(Journal& journal) {
  return {ViewStatus::unreadable, std::string(), journal.databaseError()};
}

// Gives the index just past the page's last row. With 10 rows, offset 8 and limit 5 it is min(10,
// 13) = 10.
std::size_t pageEnd(std::size_t size, const Paging& paging) {
  // A negative offset counts as 0 and one past the end as size, so the sum below starts from a row
  // count that exists.
  const std::size_t begin =
      std::min(size, static_cast<std::size_t>(std::max<std::int64_t>(paging.offset, 0)));
  // A negative limit means all the rest. It has to be caught before the cast: with offset 3, a
  // limit of -1 would become the largest size_t, and the sum would wrap round to 2.
  if (paging.limit < 0) return size;
  return std::min(size, begin + static_cast<std::size_t>(paging.limit));
}

// Runs the journal's own undo as a dry run, so the preview follows the same code as the real
// thing. No paths are forced, so a file changed since shows as keptChanged, which is the step
// forceablePaths looks for.
UndoReport previewOf(Journal& journal, std::int64_t id) {
  UndoOptions options;
  options.dryRun = true;
  return journal.undo(id, options);
}

View undoResultView(Journal& journal, std::int64_t id, const UndoReport& report) {
  switch (report.result) {
    case UndoResult::notFound:
      return {ViewStatus::notFound, std::string(), std::string()};
    case UndoResult::journalUnreadable:
      return {ViewStatus::unreadable, std::string(), report.problem};
    // Steps may have been taken before the journal failed, so the events go out along with the
    // error. The other answers here fill at most one of the two texts.
    case UndoResult::journalFailed:
      return {ViewStatus::unreadable, undoJson(id, report), journal.databaseError()};
    // Takes in done and alreadyUndone: both are ok as a status, and the "result" word in the JSON
    // tells them apart.
    default:
      return {ViewStatus::ok, undoJson(id, report), std::string()};
  }
}

}  // namespace

// The three words are also used by undoStepName, so a planned undo in conflictsView reads like the
// step it leads to.
const char* conflictUndoName(ConflictUndo undo) {
  switch (undo) {
    case ConflictUndo::handOver:
      return "hand-over";
    case ConflictUndo::restore:
      return "restore";
    case ConflictUndo::keep:
      return "keep-changed";
  }
  return "hand-over";
}

// The words name the action rather than its completion, which suits a preview as well as an undo
// that has run.
const char* undoStepName(UndoStep step) {
  switch (step) {
    case UndoStep::removed:
      return "remove";
    case UndoStep::restored:
      return "restore";
    case UndoStep::handedOver:
      return "hand-over";
    case UndoStep::keptChanged:
      return "keep-changed";
    case UndoStep::forced:
      return "force-restore";
    case UndoStep::forcedRemoval:
      return "force-remove";
    case UndoStep::removedFolder:
      return "remove-folder";
    case UndoStep::failed:
      return "failed";
    case UndoStep::backupGone:
      return "backup-gone";
    case UndoStep::removeFailed:
      return "remove-failed";
    case UndoStep::refused:
      return "refused";
    case UndoStep::unrecorded:
      return "unrecorded";
    case UndoStep::unnameable:
      return "unnameable";
  }
  return "failed";
}

// Shared by writeFile, conflictsView and verifyJson, so a file's state is spelled alike in all
// three.
const char* fileStateName(FileState state) {
  switch (state) {
    case FileState::unchanged:
      return "as-installed";
    case FileState::changed:
      return "changed";
    case FileState::missing:
      return "missing";
    case FileState::unknown:
      return "unknown";
    case FileState::backupMissing:
      return "backup-missing";
    case FileState::refused:
      return "refused";
  }
  return "unknown";
}

const char* stateName(InstallationState state) {
  switch (state) {
    case InstallationState::interrupted:
      return "interrupted";
    case InstallationState::inPlace:
      return "in-place";
    case InstallationState::undoing:
      return "undoing";
    case InstallationState::undone:
      return "undone";
    case InstallationState::partlyUndone:
      return "partly-undone";
    case InstallationState::journalFailed:
      return "journal-failed";
  }
  return "in-place";
}

// Writes the events in the report's order, with "index" as the position in it. The totals at the
// end come from the report's own keptSomething and forceWouldHelp.
std::string undoJson(std::int64_t id, const UndoReport& report) {
  JsonWriter json;
  json.beginObject();
  json.key("installation").number(id);
  json.key("result").text(undoResultName(report.result));
  json.key("events").beginArray();
  for (std::size_t i = 0; i < report.events.size(); ++i) {
    const UndoEvent& event = report.events[i];
    json.beginObject();
    json.key("index").number(static_cast<std::int64_t>(i));
    json.key("step").text(undoStepName(event.step));
    json.key("path").text(validJournalText(event.path));
    if (!event.backup.empty()) json.key("backup").text(validJournalText(event.backup));
    // This is the other installation an event concerns, not the one being undone. If 3 is undone
    // after 4 wrote the same path, the outer "installation" is 3 and the hand-over event's is 4.
    if (event.installation != 0) json.key("installation").number(event.installation);
    // The key is written for this step alone and is otherwise absent, not false. forceablePaths
    // picks its paths by the same test, so the two must change together.
    if (event.step == UndoStep::keptChanged) json.key("canForce").boolean(true);
    json.endObject();
  }
  json.endArray();
  json.key("keptSomething").boolean(report.keptSomething());
  json.key("forceWouldHelp").boolean(report.forceWouldHelp());
  json.endObject();
  return json.str();
}

// Reads all records and cuts the page out here, so "total" counts every installation and not just
// those on the page.
View historyView(Paging paging) {
  View view;
  std::unique_ptr<Journal> journal = openForView(view);
  std::vector<InstallationRecord> records;
  if (journal) {
    auto read = journal->records();
    if (!read) return unreadable(*journal);
    records = std::move(*read);
  }
  // A null journal gets this far. Only an unreadable one leaves here; with no journal at all, the
  // JSON is written with a total of 0.
  if (view.status != ViewStatus::ok) return view;
  JsonWriter json;
  json.beginObject().key("total").number(static_cast<std::int64_t>(records.size()));
  json.key("installations").beginArray();
  const std::size_t end = pageEnd(records.size(), paging);
  // The start is not held to the size as in pageEnd. With 10 records and offset 20, end is 10 and
  // i starts at 20, so the page is empty.
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(paging.offset, 0)); i < end;
       ++i) {
    writeRecord(json, records[i]);
  }
  json.endArray().endObject();
  view.json = json.str();
  return view;
}

// Unlike historyView, leaves the paging to the journal: detail gets offset and limit unaltered,
// and the offset written is the one it reports back.
View installationView(std::int64_t id, Paging paging) {
  View view;
  std::unique_ptr<Journal> journal = openForView(view);
  if (!journal) {
    // With no journal there is no such installation either; an unreadable status set by
    // openForView must survive.
    if (view.status == ViewStatus::ok) view.status = ViewStatus::notFound;
    return view;
  }
  bool found = false;
  const auto detail = journal->detail(id, paging.offset, paging.limit, found);
  // A failed read and an unknown id are separate outcomes: detail returns nothing for the first
  // and clears found for the second.
  if (!detail) return unreadable(*journal);
  if (!found) return {ViewStatus::notFound, std::string(), std::string()};
  JsonWriter json;
  json.beginObject().key("installation");
  writeRecord(json, detail->record);
  json.key("total").number(detail->totalFiles).key("offset").number(detail->offset);
  json.key("files").beginArray();
  for (const InstalledFile& file : detail->files) writeFile(json, file);
  json.endArray().endObject();
  view.json = json.str();
  return view;
}

View undoPreviewView(std::int64_t id) {
  View view;
  std::unique_ptr<Journal> journal = openForView(view);
  if (!journal) {
    if (view.status == ViewStatus::ok) view.status = ViewStatus::notFound;
    return view;
  }
  return undoResultView(*journal, id, previewOf(*journal, id));
}

// Carries out the undo for real. Paths in forced are handed to the journal as they are, and
// progress is passed on to it.
View undoView(std::int64_t id, const std::set<std::string>& forced,
              const std::function<void(std::size_t done, std::size_t total)>& progress) {
  View view;
  std::unique_ptr<Journal> journal = openForView(view);
  if (!journal) {
    if (view.status == ViewStatus::ok) view.status = ViewStatus::notFound;
    return view;
  }
  // What a killed installation noted ahead is undone with the rest.
  journal->recoverAhead();
  UndoOptions options;
  options.forcePaths = forced;
  options.progress = progress;
  return undoResultView(*journal, id, journal->undo(id, options));
}

// Lists the paths a preview would keep because they changed. An empty set means the undo would
// keep no file for that reason; nullopt means there was no preview to go by, be it for lack of a
// journal, an unknown id or an installation already undone.
std::optional<std::set<std::string>> forceablePaths(std::int64_t id) {
  View view;
  std::unique_ptr<Journal> journal = openForView(view);
  if (!journal) return std::nullopt;
  const UndoReport preview = previewOf(*journal, id);
  if (preview.result != UndoResult::done) return std::nullopt;
  std::set<std::string> paths;
  for (const UndoEvent& event : preview.events) {
    // The path is stored byte for byte, while undoJson shows it through validJournalText. For a
    // path that is not valid UTF-8 the two differ.
    if (event.step == UndoStep::keptChanged) paths.insert(event.path);
  }
  return paths;
}

View conflictsView() {
  View view;
  std::unique_ptr<Journal> journal = openForView(view);
  std::vector<Conflict> conflicts;
  if (journal) {
    auto read = journal->conflicts();
    if (!read) return unreadable(*journal);
    conflicts = std::move(*read);
  }
  // Without a journal the list is simply empty; an unreadable journal stops here with its problem
  // text.
  if (view.status != ViewStatus::ok) return view;
  JsonWriter json;
  json.beginObject().key("conflicts").beginArray();
  for (const Conflict& conflict : conflicts) {
    json.beginObject();
    json.key("path").text(validJournalText(conflict.path));
    json.key("current").number(conflict.current);
    json.key("state").text(fileStateName(conflict.state));
    json.key("writers").beginArray();
    for (const ConflictWriter& writer : conflict.writers) {
      json.beginObject();
      json.key("installation").number(writer.installation);
      json.key("file").text(validJournalText(writer.archive));
      json.key("undo").text(conflictUndoName(writer.undo));
      json.key("then").number(writer.then);
      json.endObject();
    }
    json.endArray().endObject();
  }
  json.endArray().endObject();
  view.json = json.str();
  return view;
}

// With no journal, verifyJson still runs on an empty list and writes zero for both counts.
View verifyView() {
  View view;
  std::unique_ptr<Journal> journal = openForView(view);
  std::vector<VerifiedFile> files;
  if (journal) {
    auto read = journal->verify();
    if (!read) return unreadable(*journal);
    files = std::move(*read);
  }
  if (view.status == ViewStatus::ok) view.json = verifyJson(files);
  return view;
}

// Whatever is not unchanged counts, so missing, unknown and refused files are included.
std::int64_t changedCount(const std::vector<VerifiedFile>& files) {
  return std::count_if(files.begin(), files.end(),
                       [](const VerifiedFile& file) { return file.state != FileState::unchanged; });
}

std::string verifyJson(const std::vector<VerifiedFile>& files) {
  JsonWriter json;
  json.beginObject().key("files").beginArray();
  for (const VerifiedFile& file : files) {
    json.beginObject();
    json.key("path").text(validJournalText(file.path));
    json.key("installation").number(file.installation);
    json.key("state").text(fileStateName(file.state));
    json.endObject();
  }
  const std::int64_t changed = changedCount(files);
  json.endArray();
  // The two counts add up to the number of files. Of 5 files with one missing and one unknown, 3
  // are as installed and 2 changed.
  json.key("asInstalled").number(static_cast<std::int64_t>(files.size()) - changed);
  json.key("changed").number(changed);
  json.endObject();
  return json.str();
}

// Returns nullopt on failure, with problem filled from the journal. No journal at all is a success
// with no add-ons, recognised by the problem text staying empty, so the caller should pass in an
// empty string.
std::optional<InstalledAddOns> installedAddOns(std::string& problem) {
  std::unique_ptr<Journal> journal = Journal::openExisting(problem);
  if (!journal) {
    if (!problem.empty()) return std::nullopt;
    return InstalledAddOns({});
  }
  auto installed = journal->installedAddOns();
  if (!installed) problem = journal->databaseError();
  return installed;
}

// Makes journal text fit for JSON, which has to be valid UTF-8. Valid characters are copied
// unchanged; the result is for display, as different broken names can come out the same.
std::string validJournalText(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character character = readUtf8Character(text, at);
    if (character.valid) {
      valid.append(text.substr(at, character.length));
    } else {
      // U+FFFD, the replacement character, in UTF-8. It takes three bytes, so the result can
      // outgrow the reserved size; the string then simply grows.
      valid.append("\xEF\xBF\xBD");
    }
    // Moves on by the reported length for invalid input too; the loop ends only because that
    // length is not zero.
    at += character.length;
  }
  return valid;
}

}  // namespace vived::journal
