#include "window/readings.h"

#include <algorithm>
#include <memory>

#include "encoding/json.h"
#include "game/facts.h"
#include "platform/file_system.h"
#include "vkt/plan.h"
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
  for (journal::VerifiedFile& file : *files) {
    if (file.state == journal::FileState::unchanged) {
      ++reading.asInstalled;
    } else {
      reading.changed.push_back(std::move(file));
    }
  }
  return reading;
}

std::string verifyPageJson(const VerifyReading& reading, std::uint64_t read,
                           const journal::Paging& paging) {
  const auto total = static_cast<std::int64_t>(reading.changed.size());
  const std::int64_t first = std::clamp<std::int64_t>(paging.offset, 0, total);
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

std::string listAddOnsJson(AddOnCatalog& catalog, ReadProgress& progress) {
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  const AddOnNames names = addOnNamesIn(*files);
  const std::vector<AddOn> found =
      catalog.list(names, [&progress](std::size_t done, std::size_t total) {
        progress.done = static_cast<std::int64_t>(done);
        progress.total = static_cast<std::int64_t>(total);
      });
  progress.done = static_cast<std::int64_t>(found.size());
  std::string problem;
  const std::optional<journal::InstalledAddOns> installed = journal::installedAddOns(problem);
  JsonWriter json;
  json.beginObject().key("addons").beginArray();
  for (const AddOn& addOn : found) {
    std::vector<std::int64_t> ids;
    if (installed && addOn.bytes) ids = installed->madeFrom(*addOn.bytes);
    writeAddOnJson(json, addOn, ids, names);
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
  if (plan.state == vkt::PlanFileState::cannotOpen) return errorAnswer(404, msg::kCannotOpen);
  if (plan.state == vkt::PlanFileState::notRecognised) {
    return errorAnswer(400, msg::kNotRecognised);
  }
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  return {200, vkt::planJson(file, plan, addOnNamesIn(*files), true)};
}

}  // namespace vived::window
