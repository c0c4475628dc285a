/*
 * Gathers the journal's installation records into groups and answers requests about a group: its
 * history entry, conflicts, undo, undo preview and forgetting. A group's id is first resolved to
 * its members' ids through a short-lived InstallationGroups; the journal is then opened again and
 * worked on member by member, newest first. The members' undo reports are merged into one, and
 * settle() gives that its final result once the last is in. Groups point into the record list that
 * InstallationGroups owns, so only ids are carried out of the lookup.
 */
#include "window/installation_groups.h"

#include <algorithm>
#include <memory>

#include "common/text.h"
#include "encoding/json.h"
#include "window/messages.h"

namespace vived::window {
namespace {

namespace msg = messages;
using journal::InstallationRecord;
using journal::InstallationState;

// The case of the extension does not matter: "Pack.ZIP" counts as well as "pack.zip". A name
// without an extension is no container.
bool isContainerName(std::string_view name) {
  const std::optional<std::string_view> extension = getExtension(name);
  return extension && asciiEqualNoCase(*extension, "zip");
}

void addOnce(std::vector<std::int64_t>& ids, std::int64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The ids are taken by value, so that sorting them for the output leaves the group's own list as
// it was.
void writeIds(JsonWriter& json, std::string_view name, std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  json.key(name).beginArray();
  for (std::int64_t id : ids) json.number(id);
  json.endArray();
}

// Sums the members' counts into one entry. The group must have at least one member, since the time
// is read from the last.
void writeGroup(JsonWriter& json, const InstallationGroup& group) {
  std::int64_t created = 0;
  std::int64_t replaced = 0;
  std::int64_t deleted = 0;
  std::int64_t backupBytes = 0;
  for (const InstallationRecord* member : group.members) {
    created += member->summary.created;
    replaced += member->summary.replaced;
    deleted += member->summary.deleted;
    backupBytes += member->backupBytes;
  }
  json.beginObject();
  json.key("id").number(group.id);
  json.key("file").text(journal::validJournalText(group.file));
  // Members are newest first, so the last one is the oldest: the time comes from the same record
  // that gives the group its id.
  json.key("time").number(group.members.back()->summary.time);
  json.key("state").text(journal::stateName(groupState(group)));
  json.key("created").number(created);
  json.key("replaced").number(replaced);
  json.key("deleted").number(deleted);
  json.key("backupBytes").number(backupBytes);
  writeIds(json, "overwrote", group.overwrote);
  writeIds(json, "overwrittenBy", group.overwrittenBy);
  if (group.container) {
    json.key("members").beginArray();
    // Walked backwards, so the page gets the members in the order they were installed, unlike the
    // groups themselves, which come newest first.
    for (auto member = group.members.rbegin(); member != group.members.rend(); ++member) {
      json.beginObject();
      json.key("id").number((*member)->summary.id);
      json.key("file").text(journal::validJournalText((*member)->summary.archive));
      json.key("state").text(journal::stateName((*member)->summary.state));
      json.endObject();
    }
    json.endArray();
  }
  json.endObject();
}

// The ids of a group's members, newest first; none when the journal cannot
// be read or holds no such group.
std::optional<std::vector<std::int64_t>> membersOf(std::int64_t id) {
  // Only ids are needed here, so the lighter read for grouping is enough.
  std::optional<std::vector<InstallationRecord>> records =
      readInstallationRecords(RecordsRead::grouping);
  if (!records) return std::nullopt;
  const InstallationGroups groups(std::move(*records));
  const InstallationGroup* group = groups.find(id);
  // An empty list means no such group, nullopt an unreadable journal; callers answer the two
  // differently. The id of a later member is no group's either: with members 7, 8 and 9, only 7
  // finds the group.
  if (!group) return std::vector<std::int64_t>{};
  std::vector<std::int64_t> ids;
  for (const InstallationRecord* member : group->members) ids.push_back(member->summary.id);
  return ids;
}

// No paths are forced here, so files changed since the installation show up as keptChanged events,
// which forceable() collects.
journal::UndoReport preview(journal::Journal& journal, std::int64_t id) {
  journal::UndoOptions options;
  options.dryRun = true;
  return journal.undo(id, options);
}

std::set<std::string> forceable(const journal::UndoReport& report) {
  std::set<std::string> paths;
  for (const journal::UndoEvent& event : report.events) {
    if (event.step == journal::UndoStep::keptChanged) paths.insert(event.path);
  }
  return paths;
}

// The members' reports as one: done when any member was undone now.
void merge(journal::UndoReport& all, journal::UndoReport&& member, bool& anyDone) {
  if (member.result == journal::UndoResult::done) anyDone = true;
  // A failure is written into the joint report and no later success clears it; a later failure
  // replaces it. Other results only show through anyDone.
  if (member.result == journal::UndoResult::journalFailed ||
      member.result == journal::UndoResult::journalUnreadable) {
    all.result = member.result;
    all.problem = member.problem;
  }
  for (journal::UndoEvent& event : member.events) all.events.push_back(std::move(event));
}

bool failedToRead(const journal::UndoReport& report) {
  return report.result == journal::UndoResult::journalFailed ||
         report.result == journal::UndoResult::journalUnreadable;
}

// Call this after the last merge. A read failure stands; otherwise one member undone now is enough
// for done, so one done and two already undone give done.
void settle(journal::UndoReport& all, bool anyDone) {
  if (failedToRead(all)) return;
  all.result = anyDone ? journal::UndoResult::done : journal::UndoResult::alreadyUndone;
}

}  // namespace

// The groups hold pointers into records_, which must therefore not be changed after this. Indices
// rather than pointers are kept for the groups, because groups_ grows during the first loop and
// may move its elements.
InstallationGroups::InstallationGroups(std::vector<InstallationRecord> records)
    : records_(std::move(records)) {
  // Newest first: a group is met at its newest member.
  std::map<std::int64_t, std::size_t> byRun;
  for (const InstallationRecord& record : records_) {
    // A record without a run falls back to its own id and so stands alone. For example, 12 (run
    // 0), 11 (run 5) and 10 (run 5) give the groups {12} and {11, 10}, the second going by id 10.
    const std::int64_t run = record.run != 0 ? record.run : record.summary.id;
    auto [found, added] = byRun.try_emplace(run, groups_.size());
    if (added) groups_.emplace_back();
    InstallationGroup& group = groups_[found->second];
    group.members.push_back(&record);
    byMember_[record.summary.id] = found->second;
  }
  // A second pass, because a group's oldest member is known only when all records have been
  // placed.
  for (InstallationGroup& group : groups_) {
    const InstallationRecord& first = *group.members.back();
    group.id = first.summary.id;
    // A single member also counts as a container's when its add-on is named after a ZIP other than
    // the archive itself, as when only one archive was installed from it.
    group.container =
        group.members.size() > 1 || (first.addOn && isContainerName(first.addOn->name) &&
                                     first.addOn->name != first.summary.archive);
    group.file = group.container && first.addOn ? first.addOn->name : first.summary.archive;
  }
  // Comes last: it needs every group's id and a complete byMember_.
  linkOverwrites();
}

// Turns links between installations into links between groups. Links within a group and to ids
// that no group holds are dropped, and repeats are joined: if 5 and 6 form one group and overwrote
// 3 and 4 of another, the first lists only 3.
void InstallationGroups::linkOverwrites() {
  for (InstallationGroup& group : groups_) {
    for (const InstallationRecord* member : group.members) {
      for (std::int64_t other : member->overwrote) {
        const InstallationGroup* by = groupOf(other);
        if (by && by->id != group.id) addOnce(group.overwrote, by->id);
      }
      for (std::int64_t other : member->overwrittenBy) {
        const InstallationGroup* by = groupOf(other);
        if (by && by->id != group.id) addOnce(group.overwrittenBy, by->id);
      }
    }
  }
}

// The pointer is valid only as long as this object lives.
const InstallationGroup* InstallationGroups::groupOf(std::int64_t installation) const {
  const auto found = byMember_.find(installation);
  return found == byMember_.end() ? nullptr : &groups_[found->second];
}

const InstallationGroup* InstallationGroups::find(std::int64_t id) const {
  const InstallationGroup* group = groupOf(id);
  return group && group->id == id ? group : nullptr;
}

std::string InstallationGroups::historyJson(const journal::Paging& paging) const {
  const auto total = static_cast<std::int64_t>(groups_.size());
  // A negative offset starts at the first group, and one past the end gives an empty list; total
  // still counts all groups.
  const std::int64_t first = std::clamp<std::int64_t>(paging.offset, 0, total);
  // A negative limit means all the rest. Taking the minimum before adding keeps a huge limit from
  // overflowing: with 10 groups, offset 8 and limit 5, the page is 8 up to 10.
  const std::int64_t last =
      paging.limit < 0 ? total : first + std::min(paging.limit, total - first);
  JsonWriter json;
  json.beginObject().key("total").number(total);
  json.key("installations").beginArray();
  for (std::int64_t i = first; i < last; ++i)
    writeGroup(json, groups_[static_cast<std::size_t>(i)]);
  json.endArray().endObject();
  return json.str();
}

std::optional<std::vector<InstallationRecord>> readInstallationRecords(RecordsRead read) {
  std::string problem;
  const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem);
  if (!journal) {
    // No journal and no problem text means that there is none yet, which is an empty history and
    // not an error.
    if (!problem.empty()) return std::nullopt;
    return std::vector<InstallationRecord>{};
  }
  return read == RecordsRead::whole ? journal->records() : journal->installationRows();
}

journal::View groupedConflictsView() {
  std::string problem;
  const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem);
  if (!journal) {
    if (!problem.empty()) return {journal::ViewStatus::unreadable, {}, problem};
    return {journal::ViewStatus::ok, "{\"conflicts\":[]}", {}};
  }
  std::optional<std::vector<journal::Conflict>> conflicts = journal->conflicts();
  std::optional<std::vector<InstallationRecord>> records = journal->installationRows();
  if (!conflicts || !records)
    return {journal::ViewStatus::unreadable, {}, journal->databaseError()};
  const InstallationGroups groups(std::move(*records));
  // An installation that is in no group keeps its own id.
  const auto idOf = [&groups](std::int64_t installation) {
    const InstallationGroup* group = groups.groupOf(installation);
    return group ? group->id : installation;
  };
  JsonWriter json;
  json.beginObject().key("conflicts").beginArray();
  for (const journal::Conflict& conflict : *conflicts) {
    json.beginObject();
    json.key("path").text(journal::validJournalText(conflict.path));
    json.key("current").number(idOf(conflict.current));
    json.key("state").text(journal::fileStateName(conflict.state));
    // Writers are not joined by group: two members of one container that wrote the same path give
    // two entries with the same installation number.
    json.key("writers").beginArray();
    for (const journal::ConflictWriter& writer : conflict.writers) {
      const InstallationGroup* group = groups.groupOf(writer.installation);
      json.beginObject();
      json.key("installation").number(idOf(writer.installation));
      json.key("file").text(journal::validJournalText(group ? group->file : writer.archive));
      json.key("undo").text(journal::conflictUndoName(writer.undo));
      // Zero stands for no installation and is passed on without a lookup.
      json.key("then").number(writer.then != 0 ? idOf(writer.then) : 0);
      json.endObject();
    }
    json.endArray().endObject();
  }
  json.endArray().endObject();
  return {journal::ViewStatus::ok, json.str(), {}};
}

// Needs at least one member. When the states differ, the order of the list below decides, not the
// order of the members: undone, journalFailed and interrupted together give interrupted.
InstallationState groupState(const InstallationGroup& group) {
  const InstallationState first = group.members.front()->summary.state;
  bool same = true;
  for (const InstallationRecord* member : group.members) {
    same = same && member->summary.state == first;
  }
  if (same) return first;
  for (InstallationState asking : {InstallationState::undoing, InstallationState::interrupted,
                                   InstallationState::journalFailed}) {
    for (const InstallationRecord* member : group.members) {
      if (member->summary.state == asking) return asking;
    }
  }
  return InstallationState::partlyUndone;  // some undone, some not
}

journal::View undoGroupPreview(std::int64_t group) {
  const std::optional<std::vector<std::int64_t>> members = membersOf(group);
  if (!members) return {journal::ViewStatus::unreadable, {}, {}};
  if (members->empty()) return {journal::ViewStatus::notFound, {}, {}};
  std::string problem;
  const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem);
  // The journal was readable a moment ago in membersOf(), so even its absence counts as unreadable
  // here.
  if (!journal) return {journal::ViewStatus::unreadable, {}, problem};
  journal::UndoReport all;
  bool anyDone = false;
  for (std::int64_t member : *members) merge(all, preview(*journal, member), anyDone);
  settle(all, anyDone);
  if (failedToRead(all)) return {journal::ViewStatus::unreadable, {}, all.problem};
  return {journal::ViewStatus::ok, journal::undoJson(group, all), {}};
}

// Gives nullopt both for an unreadable journal and for an unknown group; an empty set means that
// the group has nothing to force.
std::optional<std::set<std::string>> groupForceablePaths(std::int64_t group) {
  const std::optional<std::vector<std::int64_t>> members = membersOf(group);
  if (!members || members->empty()) return std::nullopt;
  std::string problem;
  const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem);
  if (!journal) return std::nullopt;
  std::set<std::string> paths;
  for (std::int64_t member : *members) paths.merge(forceable(preview(*journal, member)));
  return paths;
}

JobOutcome undoGroup(std::int64_t group, const std::set<std::string>& force,
                     JobProgress& progress) {
  const std::optional<std::vector<std::int64_t>> members = membersOf(group);
  if (!members) return {std::nullopt, msg::kJournalUnreadable};
  if (members->empty()) return {std::nullopt, msg::kNotFound};
  std::string problem;
  const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem);
  if (!journal) return {std::nullopt, msg::kJournalUnreadable};
  // What a killed installation noted ahead is undone with the rest.
  journal->recoverAhead();
  // Runs parallel to members: forced[i] holds the paths that member i would keep as changed.
  std::vector<std::set<std::string>> forced;
  std::set<std::string> forceableNow;
  for (std::int64_t member : *members) {
    forced.push_back(forceable(preview(*journal, member)));
    forceableNow.insert(forced.back().begin(), forced.back().end());
  }
  // Checked for all paths before the first real undo, so a stale choice refuses the whole job with
  // nothing undone by it.
  for (const std::string& path : force) {
    if (forceableNow.count(path) == 0) return {std::nullopt, msg::kPreviewChanged};
  }
  journal::UndoReport all;
  bool anyDone = false;
  std::int64_t before = 0;  // the files of the members undone so far
  for (std::size_t i = 0; i < members->size(); ++i) {
    journal::UndoOptions options;
    // Each member is given only the forced paths that its own preview listed.
    for (const std::string& path : force) {
      if (forced[i].count(path) != 0) options.forcePaths.insert(path);
    }
    std::int64_t total = 0;
    // The files of later members are not known yet, so the total grows as they start: members of
    // 10 and 5 files show 10, then 15, with the second counting on from 10. The callback refers to
    // this round's total and must not be used after it.
    options.progress = [&](std::size_t done, std::size_t files) {
      total = static_cast<std::int64_t>(files);
      progress.total = std::max(progress.total.load(), before + total);
      progress.done = before + static_cast<std::int64_t>(done);
    };
    merge(all, journal->undo((*members)[i], options), anyDone);
    before += total;
  }
  settle(all, anyDone);
  if (failedToRead(all)) return {std::nullopt, msg::kJournalUnreadable};
  // Fills the bar even when the last calls reported fewer files than the total.
  progress.done = progress.total.load();
  return {journal::undoJson(group, all), {}};
}

JobOutcome forgetGroup(std::int64_t group, JobProgress& progress) {
  const std::optional<std::vector<std::int64_t>> members = membersOf(group);
  if (!members) return {std::nullopt, msg::kJournalUnreadable};
  if (members->empty()) return {std::nullopt, msg::kNotFound};
  std::string problem;
  const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem);
  if (!journal) return {std::nullopt, msg::kJournalUnreadable};
  progress.total = static_cast<std::int64_t>(members->size());
  std::int64_t freed = 0;
  std::vector<std::string> kept;
  // The first member that cannot be forgotten ends the job, and those before it stay forgotten.
  // The oldest comes last, so the id that names the group is the last to go.
  for (std::int64_t member : *members) {
    journal::ForgetReport report;
    switch (journal->forget(member, &report)) {
      case journal::ForgetResult::notFound:
        return {std::nullopt, msg::kNotFound};
      case journal::ForgetResult::unreadable:
        return {std::nullopt, msg::kJournalUnreadable};
      case journal::ForgetResult::failed:
        return {std::nullopt, msg::kNotUndone};
      case journal::ForgetResult::forgotten:
        break;
    }
    freed += report.freed;
    kept.insert(kept.end(), report.kept.begin(), report.kept.end());
    ++progress.done;
  }
  JsonWriter json;
  json.beginObject();
  json.key("freed").number(freed);
  json.key("kept").beginArray();
  for (const std::string& path : kept) json.text(path);
  json.endArray();
  json.endObject();
  return {json.str(), {}};
}

}  // namespace vived::window
