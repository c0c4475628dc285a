// The window's changes to the game folder, run as jobs: an install with the
// page's choices, an undo and a forget, each through the same installer and
// journal as the vkt commands, holding the game folder's writer lock only
// while it runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vkt/plan.h"
#include "window/jobs.h"

namespace vived::window {

// The answers for the files an install would replace: a standing one, and
// one per entry of the plan by its index.
struct ReplaceChoices {
  bool replaceAll = false;
  std::map<std::size_t, bool> byIndex;  // true: replace
};

// The plan's entries in order, the index the window names them by.
std::vector<const vkt::PlannedEntry*> planEntries(const vkt::FilePlan& plan);

// The answer for each file that plan would replace, by its path in the
// order the installer asks (true: replace); files that the plan did not show
// replaced, as when another change came first, get the standing answer.
struct ReplaceAnswers {
  std::map<std::string, std::vector<bool>> byPath;
  bool otherwise = false;
};
// None when an index is not one of a replace in plan.
std::optional<ReplaceAnswers> answersFor(const vkt::FilePlan& plan, const ReplaceChoices& choices);

// Installs file (relative to the game folder, the working folder) as vkt
// install does, answering the replace questions from answers.
JobOutcome installAddOn(const std::string& file, const vkt::FilePlan& plan,
                        const ReplaceAnswers& answers, JobProgress& progress);

// Undoes installation (a group of window/installation_groups.h), forcing the files of the paths in
// force. Each of them must be one that the undo's preview, made now, would keep as changed: the
// page chose them from a preview that may be older than this undo.
JobOutcome undoInstallation(std::int64_t installation, const std::set<std::string>& force,
                            JobProgress& progress);

// Forgets an undone installation (a group) and deletes its backups; tells the bytes
// freed.
JobOutcome forgetInstallation(std::int64_t installation, JobProgress& progress);

}  // namespace vived::window
