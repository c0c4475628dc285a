#include "platform/name_resolver.h"

#include <algorithm>
#include <utility>

#include "common/letter_case.h"
#include "common/paths.h"
#include "platform/folder_listing.h"

namespace vived::platform {
namespace {

// True when path is spelled as normalPath() would spell it: components
// that are not empty and not ".", '/' between them, at most a '/' before
// the first.
bool isNormal(std::string_view path) {
  if (path.empty()) return false;
  char before = '/';
  for (std::size_t i = (path.front() == '/') ? 1 : 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\' || (c == '/' && before == '/')) return false;
    if (c == '.' && before == '/' && (i + 1 == path.size() || path[i + 1] == '/')) return false;
    before = c;
  }
  return before != '/';
}

std::string normalPath(std::string_view path) {
  std::string normal;
  if (!path.empty() && isPathSeparator(path.front())) normal.push_back('/');
  for (const std::string_view component : PathComponents(path)) {
    if (component.empty() || component == ".") continue;
    if (!normal.empty() && normal.back() != '/') normal.push_back('/');
    normal.append(component);
  }
  return normal;
}

void insertSorted(std::vector<std::string>& names, std::string_view name) {
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.emplace(at, name);
}

}  // namespace

NameLookup systemNameLookup(const std::string& folder) {
  return systemNameLookup(folderFromInUse(folder));
}

NameLookup systemNameLookup(std::shared_ptr<const GameFolder> folder) {
  return {[folder](const std::string& path) { return listFolder(*folder, path); },
          [folder](const std::string& path) { return nameExists(*folder, path); }};
}

NameResolver::NameResolver(NameLookup lookup, std::string_view base)
    : lookup_(std::move(lookup)), base_(normalPath(base)) {
  if (base_ == "/" || base_.empty() || base_.front() != '/') base_.clear();
}

void NameResolver::forgetNames() {
  foundFolders_.clear();
  folders_.clear();
  madeNames_.clear();
  lastValid_ = false;
}

std::string NameResolver::resolve(std::string_view path) {
  // A caller often asks for the same path twice in a row (is it there? then
  // write it); nothing noted in between, the answer is the same.
  if (lastValid_ && path == lastGiven_) return lastResolved_;
  std::string resolved = resolveAnew(path);
  lastGiven_.assign(path);
  lastResolved_ = resolved;
  lastValid_ = true;
  return resolved;
}

std::string NameResolver::resolveAnew(std::string_view path) {
  std::string normal;
  if (!isNormal(path)) {
    normal = normalPath(path);
    if (normal.empty()) return path.empty() ? std::string() : std::string(".");
    if (normal == "/") return normal;
    path = normal;
  }
  if (!base_.empty() && path == base_) return base_;
  const std::optional<std::string_view> inside = insideBase(path);
  if (!inside) return resolveNormal(path);
  std::string resolved = base_;
  resolved.push_back('/');
  return resolved.append(resolveNormal(*inside));
}

std::optional<std::string_view> NameResolver::insideBase(std::string_view normal) const {
  if (base_.empty() || normal.size() <= base_.size() + 1) return std::nullopt;
  if (normal.compare(0, base_.size(), base_) != 0 || normal[base_.size()] != '/') {
    return std::nullopt;
  }
  return normal.substr(base_.size() + 1);
}

std::string NameResolver::resolveNormal(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view givenFolder = path.substr(0, nameStart);
  const std::string_view name = path.substr(nameStart);
  const auto known = foundFolders_.find(givenFolder);
  if (known == foundFolders_.end()) return resolveFirstTime(path, givenFolder, name);
  Folder& folder = *known->second;
  const std::optional<std::string_view> found = findInFolder(folder, name, false);
  std::string resolved = folder.first;
  resolved.append(found.value_or(name));
  return resolved;
}

std::string NameResolver::resolveFirstTime(std::string_view path, std::string_view givenFolder,
                                           std::string_view name) {
  std::string exact(path);
  if (lookup_.exists(exact)) {
    // Every folder on the way exists as given.
    foundFolders_.emplace(givenFolder, &folderAt(givenFolder));
    return exact;
  }
  std::string resolved = (!path.empty() && path.front() == '/') ? "/" : "";
  std::size_t start = resolved.size();
  while (start < givenFolder.size()) {
    const std::size_t end = givenFolder.find('/', start);
    const std::string_view given = givenFolder.substr(start, end - start);
    const std::optional<std::string_view> found = findInFolder(folderAt(resolved), given, false);
    if (!found) return resolved.append(path.substr(start));  // in no casing: the rest as given
    resolved.append(*found);
    resolved.push_back('/');
    start = end + 1;
  }
  Folder& folder = folderAt(resolved);
  foundFolders_.emplace(givenFolder, &folder);
  // Where the folder is spelled as given, the name was just found missing.
  const std::optional<std::string_view> found =
      findInFolder(folder, name, folder.first == givenFolder);
  return resolved.append(found.value_or(name));
}

NameResolver::Folder& NameResolver::folderAt(std::string_view onDisk) {
  auto found = folders_.find(onDisk);
  if (found == folders_.end()) found = folders_.emplace(std::string(onDisk), FolderState{}).first;
  return *found;
}

std::optional<std::string_view> NameResolver::findInFolder(Folder& folder, std::string_view name,
                                                           bool knownMissing) {
  if (name == "..") return name;
  FolderState& state = folder.second;
  key_.clear();
  appendLetterCaseKey(key_, name);
  if (state.made) {
    // Nothing but what the program made is in the folder.
    if (!madeNames_.contains(madeNameTag(folder, key_))) return std::nullopt;
    if (!knownMissing && lookup_.exists(folder.first + std::string(name))) return name;
    // Made in another casing (or a tag shared by chance): the listing tells.
    state.made = false;
    readListing(folder);
    if (!state.listed) return std::nullopt;
  } else if (!state.listed) {
    // Without a listing at hand, a name that exists as given is found with
    // one look-up, and the listing is not read for it.
    if (!knownMissing && lookup_.exists(folder.first + std::string(name))) return name;
    if (state.listingTried) return std::nullopt;  // a listing that cannot be read
    readListing(folder);
    if (!state.listed) return std::nullopt;
  }
  const auto matches = state.byKey.find(key_);
  if (matches == state.byKey.end() || matches->second.empty()) return std::nullopt;
  const std::vector<std::string>& names = matches->second;
  if (std::binary_search(names.begin(), names.end(), name)) return name;
  return names.front();
}

std::uint32_t NameResolver::madeNameTag(const Folder& folder, std::string_view foldedName) {
  // The folder ends in '/', which no name holds: the pair is unambiguous.
  tagged_.assign(folder.first).append(foldedName);
  return tagOf(tagged_);
}

void NameResolver::readListing(Folder& folder) {
  FolderState& state = folder.second;
  state.listingTried = true;
  std::optional<std::vector<std::string>> names = lookup_.listFolder(folder.first);
  if (!names) return;
  state.listed = true;
  for (std::string& name : *names) state.byKey[letterCaseKey(name)].push_back(std::move(name));
  for (auto& [key, spellings] : state.byKey) std::sort(spellings.begin(), spellings.end());
}

void NameResolver::note(std::string_view path, NotedPath& noted) const {
  if (isNormal(path)) {
    noted.normal = path;  // what resolve() gives: no copy needed
  } else {
    noted.owned = normalPath(path);
    noted.normal = noted.owned;
  }
  if (const auto inside = insideBase(noted.normal)) noted.normal = *inside;
  const std::size_t slash = noted.normal.rfind('/');
  noted.nameStart = slash == std::string_view::npos ? 0 : slash + 1;
}

void NameResolver::noteCreated(std::string_view path, bool isFolder) {
  lastValid_ = false;
  NotedPath noted;
  note(path, noted);
  const std::string_view name = noted.name();
  if (name.empty()) return;
  const auto parent = folders_.find(noted.folder());
  if (parent != folders_.end() && parent->second.listed) {
    insertSorted(parent->second.byKey[letterCaseKey(name)], name);
  } else if (parent != folders_.end() && parent->second.made) {
    key_.clear();
    appendLetterCaseKey(key_, name);
    madeNames_.insert(madeNameTag(*parent, key_));
  }
  if (isFolder) {
    // Made just now, so empty: what is in it is known without reading it.
    FolderState& made = folderAt(std::string(noted.normal) + "/").second;
    made.listingTried = true;
    made.listed = false;
    made.made = true;
    made.byKey.clear();
  }
}

void NameResolver::noteRemoved(std::string_view path) {
  lastValid_ = false;
  NotedPath noted;
  note(path, noted);
  const std::string_view name = noted.name();
  if (name.empty()) return;
  const auto parent = folders_.find(noted.folder());
  if (parent != folders_.end() && parent->second.listed) {
    const auto matches = parent->second.byKey.find(letterCaseKey(name));
    if (matches != parent->second.byKey.end()) {
      auto& names = matches->second;
      names.erase(std::remove(names.begin(), names.end(), name), names.end());
    }
  }
  // A folder removed: what was found in and below it is forgotten.
  if (folders_.find(std::string(noted.normal) + "/") != folders_.end()) {
    foundFolders_.clear();
    folders_.clear();
    madeNames_.clear();
  }
}

}  // namespace vived::platform
