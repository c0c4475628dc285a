// The journal's views as JSON: what `vkt history|show|conflicts|verify
// --json` and `vkt undo --dry-run --json` print, and what the window serves
// from the same functions. Each function opens the journal of the game
// folder (the working folder) on its own; a missing journal is an empty one.
//
//   historyView(offset, limit)          GET /api/installations
//   installationView(id, offset, limit) GET /api/installations/ID
//   undoPreviewView(id)                 GET /api/installations/ID/undo
//   undoView(id, forced)                POST /api/installations/ID/undo
//   conflictsView()                     GET /api/conflicts
//   verifyView()                        GET /api/verify
//   installedAddOns() + madeFrom()      the "installed" of GET /api/addons
//
// Only undoView() changes anything; its caller holds the writer lock
// (journal/writer_lock.h), as vkt undo does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"

namespace vived::journal {

enum class ViewStatus { ok, notFound, unreadable };

struct View {
  ViewStatus status = ViewStatus::ok;
  std::string json;     // ok: the view, compact, without a line end
  std::string problem;  // unreadable: why
};

// A page of a list: limit < 0 asks for everything from offset on.
struct Paging {
  std::int64_t offset = 0;
  std::int64_t limit = -1;
};

// {"total":N,"installations":[{"id","file","time","state","created",
//  "replaced","deleted","backupBytes","overwrote":[],"overwrittenBy":[],
//  "addOn":{"name","crc","size"}?}]}, newest first.
View historyView(Paging paging = {});
// {"installation":{...as in history},"total":N,"offset":N,"files":[{"path",
//  "outcome","undo","verify"?,"overwrittenBy"?}]}
View installationView(std::int64_t id, Paging paging = {});
// {"installation":ID,"result":"...","events":[{"index","step","path",
//  "backup"?,"installation"?,"canForce"?}],"keptSomething","forceWouldHelp"}
View undoPreviewView(std::int64_t id);
// Runs the undo, forcing the files of the paths forced (as the preview's
// events name them); the events as undoPreviewView() gives them.
View undoView(std::int64_t id, const std::set<std::string>& forced,
              const std::function<void(std::size_t done, std::size_t total)>& progress = {});
// The paths that an undo of id now would keep because they changed, and
// that forcing would restore; none when id cannot be undone or read.
std::optional<std::set<std::string>> forceablePaths(std::int64_t id);
// {"conflicts":[{"path","current","state","writers":[{"installation",
//  "file","undo","then"}]}]}
View conflictsView();
// {"files":[{"path","installation","state"}],"asInstalled":N,"changed":N}
View verifyView();

// The JSON of verify's files, as verifyView() gives it.
std::string verifyJson(const std::vector<VerifiedFile>& files);
// The files that do not hold what their installation wrote.
std::int64_t changedCount(const std::vector<VerifiedFile>& files);

// The JSON of an undo's events (a preview's or a run's).
std::string undoJson(std::int64_t id, const UndoReport& report);
// Names as the JSON gives them.
const char* undoStepName(UndoStep step);
const char* conflictUndoName(ConflictUndo undo);
const char* fileStateName(FileState state);
// A name the journal holds, as valid UTF-8: the journal is outside input, and
// each bad sequence becomes U+FFFD so that the JSON around it stays valid.
std::string validJournalText(std::string_view text);
const char* stateName(InstallationState state);

// The installations in place, for telling which add-ons are installed;
// none when the journal cannot be read (problem says why).
std::optional<InstalledAddOns> installedAddOns(std::string& problem);

}  // namespace vived::journal
