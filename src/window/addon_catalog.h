// The add-on files of the game folder as the window lists them, each under
// an id given when it is first listed, so that requests name add-ons by id
// and never by a path. An id names the game folder's generation too (each
// change of folder is a new one), so that an id from before a change never
// names another file after it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "encoding/add_on_names.h"
#include "encoding/json.h"
#include "journal/journal.h"
#include "platform/file_walk.h"
#include "window/code_page_hint.h"

namespace vived::window {

struct AddOnWarning {
  std::string code;  // as vkt check --json names the finding
  std::string text;  // its message
};

struct AddOn {
  std::string id;
  std::string file;  // relative to the game folder, '/' separators
  bool container = false;
  std::int64_t size = 0;
  std::string description;  // the archive's bytes, up to a zero byte
  std::int64_t entries = 0;
  std::vector<AddOnWarning> warnings;
  std::string state;  // readable, not-recognised, cannot-open or damaged
  // Whether the folder's code page (folderCodePage) reads its names and description.
  CodePageHint codePage;
  unsigned folderCodePage = 0;
  // Its bytes' hash, which the journal keeps for what it installed.
  std::optional<journal::AddOnFile> bytes;
};

// How deep below the game folder add-ons are looked for.
inline constexpr int kAddOnDepth = 4;

class AddOnCatalog {
 public:
  // The .vkt and .zip files of the working folder, read anew only when a
  // file's size or time stamp changed since it was last read; told how many
  // of how many files are done as it goes.
  using Progress = std::function<void(std::size_t done, std::size_t total)>;
  std::vector<AddOn> list(const AddOnNames& names, const Progress& progress = {});
  // The file listed under id; none for an id never given.
  std::optional<std::string> fileOf(const std::string& id);
  // Whether id was given for a game folder before the last clear().
  bool isStale(const std::string& id);
  // One file, read now and listed from now on.
  AddOn describe(const std::string& file, std::int64_t size, const AddOnNames& names);
  // Another game folder: the ids given so far name nothing any more.
  void clear();

 private:
  struct Cached {
    std::int64_t size = 0;
    std::int64_t modified = 0;
    AddOn addOn;
  };
  const std::string& idFor(const std::string& file);
  AddOn cachedOrRead(const platform::FoundFile& file, const AddOnNames& names);
  // The file's facts, without its id.
  static AddOn read(const std::string& file, std::int64_t size, const AddOnNames& names);

  std::mutex mutex_;
  std::map<std::string, std::string> idsByFile_;
  std::map<std::string, std::string> filesById_;
  std::map<std::string, Cached> cache_;
  std::uint64_t folder_ = 0;  // counts the clear()s
};

// True for a name with the extension vkt or zip, in any letter case.
bool isAddOnFileName(const std::string& name);

// What the journal tells of an add-on: its installations in place (by the
// ids the history shows), those whose files they replaced, and those that
// replaced theirs since, over the whole history.
struct AddOnInstalled {
  std::vector<std::int64_t> installed;
  std::vector<std::int64_t> overwrote;
  std::vector<std::int64_t> overwrittenBy;
};

// The add-on as GET /api/addons lists it.
void writeAddOnJson(JsonWriter& json, const AddOn& addOn, const AddOnInstalled& installed,
                    const AddOnNames& names);

}  // namespace vived::window
