// Finds names on a case-sensitive file system as Windows (or Wine) finds
// them: without regard to letter case. POSIX only; Windows does this itself.
//
// A path is resolved one component at a time, from the working folder (or
// from "/" for a path that starts with a separator):
// - a component that exists exactly as given is taken as it is, and no
//   folder listing is read for it; when the whole path exists exactly as
//   given, nothing but that one check is done;
// - otherwise the folder's names are compared with it as Windows compares
//   names: by their letter-case keys (common/letter_case.h), so ASCII
//   letters, é/É, ж/Ж, ... match, and ı, ſ, µ and ς stay as they are;
// - of several names that match, the one spelled exactly as given wins,
//   else the first in byte order, so that the choice does not depend on the
//   order the system lists the folder in;
// - a component that exists in no casing, and every component after it,
//   keeps the spelling given (that is where new files and folders go).
//
// Each folder's listing is read at most once in the resolver's lifetime,
// and a folder found on disk is remembered, so that later names in it cost
// no system call once its listing is at hand. The listings are the truth
// from then on: every name the program creates or removes must be told with
// noteCreated() and noteRemoved(). (A name made by someone else in the same
// casing is still used, since a name found nowhere keeps its spelling.)
//
// A folder the program made holds only what the program put in it, which
// can be many thousands of files; for such a folder only a tag of each
// folded name is kept. A name whose tag is not there is in no casing in the
// folder, at no cost; one whose tag is there is looked up as given, and only
// when that fails is the folder's listing read, once, to find its casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/tag_table.h"
#include "platform/game_folder.h"

namespace vived::platform {

// The two questions the resolver asks the file system; tests give their own.
struct NameLookup {
  // The names in a folder ("" is the game folder), or none.
  std::function<std::optional<std::vector<std::string>>(const std::string& folder)> listFolder;
  // True when something exists under exactly this path.
  std::function<bool(const std::string& path)> exists;
};

// The real file system's answers, for relative paths taken from folder
// ("." for the game folder in use); absolute paths are used as they are.
NameLookup systemNameLookup(const std::string& folder = ".");
NameLookup systemNameLookup(std::shared_ptr<const GameFolder> folder);

class NameResolver {
 public:
  // base, when given, is the absolute name of the folder that the lookup
  // takes relative paths from (the game folder): an absolute path inside it
  // is resolved as the relative path it is, so that the folder's listings
  // are shared, and base itself is taken as it is.
  explicit NameResolver(NameLookup lookup = systemNameLookup(), std::string_view base = {});
  // Found folders point into the folders known, so a copy would point into
  // the original; a move keeps them valid.
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;
  NameResolver(NameResolver&&) = default;
  NameResolver& operator=(NameResolver&&) = default;

  // The path to use on disk for path, whose components '/' or '\\'
  // separate; empty and "." components are dropped ("." when nothing else
  // is left), ".." is kept, and '/' separates the result.
  std::string resolve(std::string_view path);

  // After the program made path (as resolve() gave it): a file, or with
  // isFolder a folder it has just made, and which is therefore empty.
  void noteCreated(std::string_view path, bool isFolder = false);
  // After the program removed path.
  void noteRemoved(std::string_view path);
  // Forgets every listing and every name noted: the lookup's answers are
  // the truth again.
  void forgetNames();

 private:
  // Hashes std::string and std::string_view alike, so that look-ups need no
  // copy of the path.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <typename Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  struct FolderState {
    bool listingTried = false;  // listFolder() was asked, or the folder was made empty
    bool listed = false;        // byKey holds every name in the folder
    // Made by the program and not listed since: the tags of the folded names
    // made in it are in madeNames_.
    bool made = false;
    // Folded name -> the names on disk that fold to it, in byte order.
    TextMap<std::vector<std::string>> byKey;
  };
  // A folder as it is spelled on disk, with its trailing '/' ("" for the
  // working folder).
  using Folder = TextMap<FolderState>::value_type;

  Folder& folderAt(std::string_view onDisk);
  std::optional<std::string_view> findInFolder(Folder& folder, std::string_view name,
                                               bool knownMissing);
  void readListing(Folder& folder);
  std::uint32_t madeNameTag(const Folder& folder, std::string_view foldedName);
  std::optional<std::string_view> insideBase(std::string_view normal) const;
  // A path the program made or removed, as resolve() gave it: normalised,
  // relative to base where it lies inside it, and where its name starts.
  // It points into the path it was made from, or into owned, and so stays
  // where it was made.
  struct NotedPath {
    std::string owned;  // the path normalised, where it was not
    std::string_view normal;
    std::size_t nameStart = 0;
    NotedPath() = default;
    NotedPath(const NotedPath&) = delete;
    NotedPath& operator=(const NotedPath&) = delete;
    std::string_view folder() const { return normal.substr(0, nameStart); }
    std::string_view name() const { return normal.substr(nameStart); }
  };
  void note(std::string_view path, NotedPath& noted) const;
  std::string resolveAnew(std::string_view path);
  std::string resolveNormal(std::string_view path);
  std::string resolveFirstTime(std::string_view path, std::string_view givenFolder,
                               std::string_view name);

  NameLookup lookup_;
  std::string base_;  // absolute, without a trailing '/'; empty when not given
  TextMap<FolderState> folders_;
  // Folders as given whose every component was found on disk -> the folder
  // on disk; such a folder needs no look-up again.
  TextMap<Folder*> foundFolders_;
  std::string key_;  // the folded name being looked up
  // Tags of the folded names made in folders that are made (FolderState::made).
  TagSet madeNames_;
  std::string tagged_;  // the text a tag is taken from
  // The last path resolved and its answer, until a name is noted.
  bool lastValid_ = false;
  std::string lastGiven_;
  std::string lastResolved_;
};

}  // namespace vived::platform
