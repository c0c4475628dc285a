/*
 * Finds the add-on files below the working folder, reads what the window shows of them and writes
 * that as JSON. list goes through the files found and takes each from the cache or reads it anew,
 * while describe reads a single file at once. Both give ids through idFor, which fileOf later
 * turns back into paths. One mutex guards the id maps, the cache and the folder counter; the slow
 * reading happens outside it. clear starts a new generation, which isStale recognises by the
 * number at the end of an id.
 */
#include "window/addon_catalog.h"

#include "archive/format.h"
#include "common/game_paths.h"
#include "common/text.h"
#include "platform/file_walk.h"
#include "vkt/archives.h"
#include "vkt/findings.h"
#include "vkt/report.h"

namespace vived::window {
namespace {

// The state of the file as a whole decides first. A file that was read is still "damaged" if one
// of its archives is not whole; a container without archives passes the loop and is "readable".
const char* fileStateName(const vkt::InspectedFile& file) {
  switch (file.state) {
    case vkt::FileState::cannotOpen:
      return "cannot-open";
    case vkt::FileState::notRecognised:
      return "not-recognised";
    case vkt::FileState::containerDamaged:
      return "damaged";
    case vkt::FileState::read:
      break;
  }
  for (const vkt::InspectedArchive& archive : file.archives) {
    if (archive.state != vkt::ArchiveState::whole) return "damaged";
  }
  return "readable";
}

// How much of an add-on's names is looked at for its code page.
constexpr std::size_t kCodePageSample = 64 * 1024;

std::string untilZeroByte(const std::string& bytes) {
  // Without a zero byte, find gives npos and substr keeps the whole text.
  return bytes.substr(0, bytes.find('\0'));
}

}  // namespace

bool isAddOnFileName(const std::string& name) {
  const std::optional<std::string_view> extension = getExtension(name);
  return extension && (asciiEqualNoCase(*extension, "vkt") || asciiEqualNoCase(*extension, "zip"));
}

std::vector<AddOn> AddOnCatalog::list(const AddOnNames& names, const Progress& progress) {
  const std::vector<platform::FoundFile> found =
      platform::findFiles(".", kAddOnDepth, isAddOnFileName,
                          [](const std::string& path) { return !isInJournalFolder(path); });
  std::vector<AddOn> addOns;
  addOns.reserve(found.size());
  for (const platform::FoundFile& file : found) {
    // Called before each file with the number already done: for 3 files 0, 1 and 2 of 3, and not
    // at all when none is found.
    if (progress) progress(addOns.size(), found.size());
    addOns.push_back(cachedOrRead(file, names));
  }
  return addOns;
}

// The lock is not held while a file is read: a request that looks up an id
// meanwhile is answered at once.
AddOn AddOnCatalog::cachedOrRead(const platform::FoundFile& file, const AddOnNames& names) {
  std::uint64_t folder = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Remembers the generation, to be compared again after the unlocked read.
    folder = folder_;
    const auto cached = cache_.find(file.path);
    if (cached != cache_.end() && cached->second.size == file.size &&
        cached->second.modified == file.modified) {
      return cached->second.addOn;
    }
  }
  AddOn addOn = read(file.path, file.size, names);
  const std::lock_guard<std::mutex> lock(mutex_);
  // A file of the folder before a clear() is neither kept nor given an id.
  if (folder != folder_) return addOn;
  addOn.id = idFor(file.path);
  // Two requests may have read the same file at once; the later one overwrites the entry, and
  // idFor gives both the same id.
  cache_.insert_or_assign(file.path, Cached{file.size, file.modified, addOn});
  return addOn;
}

std::optional<std::string> AddOnCatalog::fileOf(const std::string& id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = filesById_.find(id);
  if (found == filesById_.end()) return std::nullopt;
  return found->second;
}

bool AddOnCatalog::isStale(const std::string& id) {
  const std::size_t dash = id.rfind('-');
  // At most 19 digits get through, and the largest such number, 10^19 - 1, still fits in 64 bits,
  // so the sum below cannot overflow.
  if (dash == std::string::npos || dash + 1 == id.size() || id.size() - dash > 20) return false;
  std::uint64_t given = 0;
  for (char c : id.substr(dash + 1)) {
    if (c < '0' || c > '9') return false;
    given = given * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  // After one clear() the counter is 1, so "a3-0" is stale and "a3-1" is not.
  return given < folder_;
}

AddOn AddOnCatalog::describe(const std::string& file, std::int64_t size, const AddOnNames& names) {
  AddOn addOn = read(file, size, names);
  const std::lock_guard<std::mutex> lock(mutex_);
  // No time stamp is at hand here, so an entry could not be checked against the file later.
  cache_.erase(file);  // read again by the next list, with its time stamp
  addOn.id = idFor(file);
  return addOn;
}

void AddOnCatalog::clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  idsByFile_.clear();
  filesById_.clear();
  cache_.clear();
  // Numbering starts again at a1, and only the counter keeps a new "a1-1" apart from an old
  // "a1-0". It changes under the same lock as the maps, so cachedOrRead sees both or neither.
  ++folder_;
}

// The caller must hold mutex_, since nothing is locked here. The reference points into idsByFile_
// and must be copied before the lock is released, because clear() empties the map.
const std::string& AddOnCatalog::idFor(const std::string& file) {
  const auto found = idsByFile_.find(file);
  if (found != idsByFile_.end()) return found->second;
  // The map only grows between two clear()s, so its size plus one is a number not yet used in this
  // generation.
  const std::string id =
      "a" + std::to_string(idsByFile_.size() + 1) + "-" + std::to_string(folder_);
  filesById_[id] = file;
  return idsByFile_[file] = id;
}

// Touches no member of the catalog, which is why it can run without the lock.
AddOn AddOnCatalog::read(const std::string& file, std::int64_t size, const AddOnNames& names) {
  AddOn addOn;
  addOn.file = file;
  addOn.size = size;
  const vkt::InspectedFile inspected = vkt::inspectFile(file, names);
  addOn.container = inspected.kind == vkt::FileKind::container;
  addOn.state = fileStateName(inspected);
  addOn.bytes = journal::hashAddOnFile(file);
  // The bytes the card shows or names: the descriptions and the entries' paths.
  std::string text;
  for (const vkt::InspectedArchive& archive : inspected.archives) {
    text += untilZeroByte(archive.header.description) + '\n';
    for (const ArchiveEntry& entry : archive.entries) {
      // Tested before appending, so the sample may pass the limit by one path. The break ends only
      // this archive's entries; later archives still add their descriptions.
      if (text.size() > kCodePageSample) break;
      text.append(entryPath(entry)).push_back('\n');
    }
  }
  addOn.folderCodePage = names.codePage().number();
  addOn.codePage = codePageHint(text, addOn.folderCodePage);
  for (const vkt::InspectedArchive& archive : inspected.archives) {
    // The first description that is not empty stands for the whole file, while entries and
    // warnings add up over its archives.
    if (addOn.description.empty()) addOn.description = untilZeroByte(archive.header.description);
    addOn.entries += static_cast<std::int64_t>(archive.entries.size());
    for (const vkt::Finding& finding : vkt::checkArchive(archive, names)) {
      addOn.warnings.push_back(
          {vkt::findingName(finding.kind), vkt::findingMessage(finding, archive, names)});
    }
  }
  return addOn;
}

void writeAddOnJson(JsonWriter& json, const AddOn& addOn, const AddOnInstalled& installed,
                    const AddOnNames& names) {
  json.beginObject();
  json.key("id").text(addOn.id);
  json.key("file").text(addOn.file);
  json.key("kind").text(addOn.container ? "container" : "archive");
  json.key("size").number(addOn.size);
  // The description is still in the archive's raw bytes, so it is written with names, unlike the
  // fields around it.
  json.key("description").archiveText(addOn.description, names);
  json.key("entries").number(addOn.entries);
  json.key("warnings").beginArray();
  for (const AddOnWarning& warning : addOn.warnings) {
    json.beginObject();
    json.key("code").text(warning.code);
    json.key("text").text(warning.text);
    json.endObject();
  }
  json.endArray();
  // Pointers spare copying the lists. An empty list still gives an empty array, so the three keys
  // are always present.
  for (const auto& [name, ids] :
       {std::pair{"installed", &installed.installed}, std::pair{"overwrote", &installed.overwrote},
        std::pair{"overwrittenBy", &installed.overwrittenBy}}) {
    json.key(name).beginArray();
    for (std::int64_t id : *ids) json.number(id);
    json.endArray();
  }
  json.key("state").text(addOn.state);
  // The member appears only when the folder's code page does not fit, and "reads" only when
  // another one was found.
  if (!addOn.codePage.decodes) {
    json.key("codePage").beginObject();
    json.key("folder").number(addOn.folderCodePage);
    json.key("decodes").boolean(false);
    if (addOn.codePage.reads) json.key("reads").number(*addOn.codePage.reads);
    json.endObject();
  }
  json.endObject();
}

}  // namespace vived::window
