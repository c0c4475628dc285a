// The installations as the page shows them: the members of a ZIP container
// installed together are one installation of one add-on, named by the
// container, undone and forgotten as one. An installation that is no
// container's is a group of its own. A group goes by its first member's id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/views.h"
#include "window/jobs.h"

namespace vived::window {

struct InstallationGroup {
  std::int64_t id = 0;  // its first member's
  std::string file;     // the container, or the archive
  bool container = false;
  std::vector<const journal::InstallationRecord*> members;  // newest first
  // Other groups whose files this one replaced, and the reverse.
  std::vector<std::int64_t> overwrote;
  std::vector<std::int64_t> overwrittenBy;
};

class InstallationGroups {
 public:
  // records: newest first, as Journal::records() gives them.
  explicit InstallationGroups(std::vector<journal::InstallationRecord> records);
  InstallationGroups(const InstallationGroups&) = delete;
  InstallationGroups& operator=(const InstallationGroups&) = delete;

  const std::vector<InstallationGroup>& groups() const { return groups_; }
  // The group of an installation; none for an id the journal does not hold.
  const InstallationGroup* groupOf(std::int64_t installation) const;
  // The group that goes by id; none when id is no group's.
  const InstallationGroup* find(std::int64_t id) const;

  // {"total":N,"installations":[{"id","file","time","state","created",
  //  "replaced","deleted","backupBytes","overwrote":[],"overwrittenBy":[],
  //  "members":[{"id","file","state"}]?}]}, newest first; members only for
  //  a container's.
  std::string historyJson(const journal::Paging& paging) const;

 private:
  void linkOverwrites();

  std::vector<journal::InstallationRecord> records_;
  std::vector<InstallationGroup> groups_;
  std::map<std::int64_t, std::size_t> byMember_;  // member id -> index in groups_
};

// GET /api/conflicts: as journal::conflictsView() gives it, with each
// installation named as the history names it (a container's by its id and
// file).
journal::View groupedConflictsView();

// The installations of the game folder's journal (none without one), for
// groups: whole (counts, marks), or only what groups them (fast); none when
// it cannot be read.
enum class RecordsRead { whole, grouping };
std::optional<std::vector<journal::InstallationRecord>> readInstallationRecords(
    RecordsRead read = RecordsRead::whole);

// The state the page shows for a group: its members' when they agree, else
// the one that asks the most of the player.
journal::InstallationState groupState(const InstallationGroup& group);

// Undoes the members of group, newest first, forcing the paths in force;
// each forced path must be one that a member's undo, as previewed now, would
// keep as changed. The events of all, as one undo.
JobOutcome undoGroup(std::int64_t group, const std::set<std::string>& force, JobProgress& progress);
// The undo preview of a group: its members', newest first, as one.
journal::View undoGroupPreview(std::int64_t group);
// The paths that forcing would restore in a group's undo now.
std::optional<std::set<std::string>> groupForceablePaths(std::int64_t group);
// Forgets each member of an undone group.
JobOutcome forgetGroup(std::int64_t group, JobProgress& progress);

}  // namespace vived::window
