/*
 * Turns the state of the game folder and its journal into JSON for the page: which installed files
 * have changed, which add-ons there are, and what a plan would replace. These functions work on
 * the working folder and open what they need anew at each call. Installations are shown by the id
 * of their group in the history, so ids from the journal pass through InstallationGroups before
 * they are written. Verifying is split in two: readVerify does the slow reading once, and
 * verifyPageJson cuts pages from its result.
 */
#include "window/readings.h"

#include <algorithm>
#include <map>
#include <memory>

#include "encoding/json.h"
#include "game/facts.h"
#include "platform/file_system.h"
#include "vkt/plan.h"
#include "window/installation_groups.h"
#include "window/messages.h"

namespace vived::window {

namespace msg = messages;

VerifyReading readVerify() {
  VerifyReading reading;
  std::string problem;
  const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem);
  if (!journal) {
    // No journal yet is nothing installed; one that cannot be opened is unreadable.
    if (!problem.empty()) reading.status = journal::ViewStatus::unreadable;
    return reading;
  }
  std::optional<std::vector<journal::VerifiedFile>> files = journal->verify();
  if (!files) {
    reading.status = journal::ViewStatus::unreadable;
    return reading;
  }
  // Named by the installations the history shows.
  std::optional<std::vector<journal::InstallationRecord>> records = journal->installationRows();
  // Without the records there are no groups, and the files keep the installation ids that the
  // journal gave them.
  const InstallationGroups groups(records ? std::move(*records)
                                          : std::vector<journal::InstallationRecord>{});
  for (journal::VerifiedFile& file : *files) {
    if (const InstallationGroup* group = groups.groupOf(file.installation)) {
      file.installation = group->id;
    }
    if (file.state == journal::FileState::unchanged) {
      ++reading.asInstalled;
    } else {
      // Only files that are not as installed are kept by name; the others are just counted.
      reading.changed.push_back(std::move(file));
    }
  }
  return reading;
}

std::string verifyPageJson(const VerifyReading& reading, std::uint64_t read,
                           const journal::Paging& paging) {
  const auto total = static_cast<std::int64_t>(reading.changed.size());
  // An offset past the end gives an empty page, not an error. With 10 files, offset 8 and limit 5,
  // first is 8 and last is 8 + min(5, 2) = 10.
  const std::int64_t first = std::clamp<std::int64_t>(paging.offset, 0, total);
  // A negative limit means all the rest. Taking the smaller of limit and what is left before
  // adding keeps a huge limit from overflowing.
  const std::int64_t last =
      paging.limit < 0 ? total : first + std::min(paging.limit, total - first);
  JsonWriter json;
  json.beginObject();
  json.key("state").text("done");
  json.key("read").number(static_cast<std::int64_t>(read));
  json.key("total").number(total);
  json.key("offset").number(first);
  json.key("files").beginArray();
  for (std::int64_t i = first; i < last; ++i) {
    const journal::VerifiedFile& file = reading.changed[static_cast<std::size_t>(i)];
    json.beginObject();
    json.key("path").text(journal::validJournalText(file.path));
    json.key("installation").number(file.installation);
    json.key("state").text(journal::fileStateName(file.state));
    json.endObject();
  }
  json.endArray();
  json.key("asInstalled").number(reading.asInstalled);
  json.key("changed").number(total);
  json.endObject();
  return json.str();
}

namespace {

// An add-on's installations by the ids the history shows, with the marks of
// their groups.
AddOnInstalled installedAs(const InstallationGroups& groups,
                           const std::vector<std::int64_t>& installations) {
  AddOnInstalled shown;
  // Keeps the order in which ids are first met.
  const auto addOnce = [](std::vector<std::int64_t>& ids, std::int64_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (std::int64_t installation : installations) {
    const InstallationGroup* group = groups.groupOf(installation);
    // Several installations of one group come down to a single id; one that no group holds is
    // shown by its own.
    addOnce(shown.installed, group ? group->id : installation);
  }
  // These are the ids shown, so groups are looked up by find, and an id without a group has no
  // marks to add.
  for (std::int64_t id : shown.installed) {
    const InstallationGroup* group = groups.find(id);
    if (!group) continue;
    for (std::int64_t other : group->overwrote) addOnce(shown.overwrote, other);
    for (std::int64_t other : group->overwrittenBy) addOnce(shown.overwrittenBy, other);
  }
  // Marks gathered from several groups come in no order, so they are sorted here; installed keeps
  // the order it was given.
  for (std::vector<std::int64_t>* ids : {&shown.overwrote, &shown.overwrittenBy}) {
    std::sort(ids->begin(), ids->end());
  }
  return shown;
}

}  // namespace

std::string listAddOnsJson(AddOnCatalog& catalog, ReadProgress& progress) {
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  const AddOnNames names = addOnNamesIn(*files);
  const std::vector<AddOn> found =
      catalog.list(names, [&progress](std::size_t done, std::size_t total) {
        progress.done = static_cast<std::int64_t>(done);
        progress.total = static_cast<std::int64_t>(total);
      });
  // Ends the count at the number of add-ons found, whatever the callback was last told.
  progress.done = static_cast<std::int64_t>(found.size());
  std::string problem;
  const std::optional<journal::InstalledAddOns> installed = journal::installedAddOns(problem);
  std::optional<std::vector<journal::InstallationRecord>> records = readInstallationRecords();
  const InstallationGroups groups(records ? std::move(*records)
                                          : std::vector<journal::InstallationRecord>{});
  JsonWriter json;
  json.beginObject().key("addons").beginArray();
  for (const AddOn& addOn : found) {
    // An add-on whose bytes are not known, or a journal that gave no answer, lists the add-on with
    // no installations.
    const std::vector<std::int64_t> ids =
        installed && addOn.bytes ? installed->madeFrom(*addOn.bytes) : std::vector<std::int64_t>{};
    writeAddOnJson(json, addOn, installedAs(groups, ids), names);
  }
  json.endArray().endObject();
  return json.str();
}

namespace {

Answer errorAnswer(int status, const char* error) {
  JsonWriter json;
  json.beginObject().key("error").text(error).endObject();
  return {status, json.str()};
}

}  // namespace

Answer readPlan(const std::string& file) {
  const vkt::FilePlan plan = vkt::planInWorkingFolder(file);
  // Only these two states are errors; a plan in another state is answered with 200.
  if (plan.state == vkt::PlanFileState::cannotOpen) return errorAnswer(404, msg::kCannotOpen);
  if (plan.state == vkt::PlanFileState::notRecognised) {
    return errorAnswer(400, msg::kNotRecognised);
  }
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  std::string json = vkt::planJson(file, plan, addOnNamesIn(*files), true);
  // The plan is an object: whose files it replaces goes in as its last member.
  json.pop_back();
  // The comma relies on the plan's object having a member already: {"a":1} becomes
  // {"a":1,"replacing":[...],"installations":{...}}.
  json += "," + replacedOwnersJson(plan) + "}";
  return {200, std::move(json)};
}

// Gives two members without the braces around them, to be set into another object. The first lists
// the replaced entries by index with the installation that last wrote each; the second gives the
// file of each installation named there.
std::string replacedOwnersJson(const vkt::FilePlan& plan) {
  std::vector<std::size_t> indexes;
  std::vector<std::string> paths;
  std::size_t index = 0;
  for (const vkt::ArchivePlan& archive : plan.archives) {
    for (const vkt::PlannedEntry& entry : archive.entries) {
      if (entry.outcome == vkt::Outcome::replace) {
        indexes.push_back(index);
        paths.push_back(entry.path);
      }
      // Counts all entries across the archives, not just the replaced ones: behind an archive of
      // three entries, the next one's first entry has index 3.
      ++index;
    }
  }
  // Runs parallel to paths and indexes. 0 means that no writer is known, and stays so when the
  // journal is missing or the lookup fails.
  std::vector<std::int64_t> writers(paths.size(), 0);
  std::optional<std::vector<journal::InstallationRecord>> records;
  std::string problem;
  // A plan that replaces nothing never opens the journal.
  if (!paths.empty()) {
    if (const std::unique_ptr<journal::Journal> journal = journal::Journal::openExisting(problem)) {
      writers = journal->lastWriters(paths).value_or(writers);
      records = journal->installationRows();
    }
  }
  const InstallationGroups groups(records ? std::move(*records)
                                          : std::vector<journal::InstallationRecord>{});
  JsonWriter json;
  json.beginObject().key("replacing").beginArray();
  // Keyed by id, so an installation that wrote several of the files is named once. The pointers
  // lead into groups, which must live until the loop below is done.
  std::map<std::int64_t, const InstallationGroup*> named;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const InstallationGroup* group = writers[i] != 0 ? groups.groupOf(writers[i]) : nullptr;
    json.beginObject().key("index").number(static_cast<std::int64_t>(indexes[i]));
    json.key("installation").number(group ? group->id : 0);
    json.endObject();
    if (group) named[group->id] = group;
  }
  json.endArray().key("installations").beginObject();
  for (const auto& [id, group] : named) {
    json.key(std::to_string(id)).text(journal::validJournalText(group->file));
  }
  json.endObject().endObject();
  const std::string text = json.str();
  // Cuts off the first and last character, the object's own braces.
  return text.substr(1, text.size() - 2);
}

}  // namespace vived::window
