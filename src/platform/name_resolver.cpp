#include "platform/name_resolver.h"

#include <locale.h>
#include <wctype.h>

#include <utility>

#include "common/utf8.h"
#include "platform/folder_listing.h"

namespace vived::platform {
namespace {

// The C library's Unicode case mapping, whatever locale the program runs in.
class UnicodeCaseMapping {
 public:
  UnicodeCaseMapping() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
  ~UnicodeCaseMapping() {
    if (locale_ != locale_t{}) freelocale(locale_);
  }
  UnicodeCaseMapping(const UnicodeCaseMapping&) = delete;
  UnicodeCaseMapping& operator=(const UnicodeCaseMapping&) = delete;

  char32_t upper(char32_t codePoint) const {
    if (codePoint < 0x80) {
      return (codePoint >= 'a' && codePoint <= 'z') ? codePoint - ('a' - 'A') : codePoint;
    }
    // Windows upper-cases one UTF-16 unit at a time, so characters beyond
    // U+FFFF keep their case. Without the locale only ASCII is folded.
    if (codePoint > 0xFFFF || locale_ == locale_t{}) return codePoint;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(codePoint), locale_));
  }

 private:
  locale_t locale_;
};

const UnicodeCaseMapping& caseMapping() {
  static const UnicodeCaseMapping mapping;
  return mapping;
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

struct SplitPath {
  std::string root;  // "/" for a path from the root, else ""
  std::vector<std::string> components;
};

SplitPath splitPath(std::string_view path) {
  SplitPath split;
  if (!path.empty() && isSeparator(path.front())) split.root.push_back('/');
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    const std::string_view name = path.substr(start, i - start);
    if (!name.empty() && name != ".") split.components.emplace_back(name);
    start = i + 1;
  }
  return split;
}

// The folder that holds the last component, with its trailing '/'.
std::string joinFolder(const SplitPath& split, std::size_t count) {
  std::string folder = split.root;
  for (std::size_t i = 0; i < count; ++i) {
    folder += split.components[i];
    folder += '/';
  }
  return folder;
}

// The components from first on, as given.
std::string joinFrom(const SplitPath& split, std::size_t first) {
  std::string path;
  for (std::size_t i = first; i < split.components.size(); ++i) {
    if (i > first) path += '/';
    path += split.components[i];
  }
  return path;
}

bool isParentName(const std::string& name) {
  return name == "..";
}

}  // namespace

std::string caseFoldKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Character character = readUtf8Character(name, i);
    if (character.valid) {
      appendUtf8(key, caseMapping().upper(character.codePoint));
    } else {
      key.append(name.substr(i, character.length));  // compared byte for byte
    }
    i += character.length;
  }
  return key;
}

NameLookup systemNameLookup() {
  return {listFolder, nameExists};
}

NameResolver::NameResolver(NameLookup lookup) : lookup_(std::move(lookup)) {}

std::string NameResolver::resolve(std::string_view path) {
  const SplitPath split = splitPath(path);
  if (split.components.empty()) {
    if (split.root.empty() && !path.empty()) return ".";  // only "." components
    return split.root;
  }
  const std::string& name = split.components.back();
  const std::string givenFolder = joinFolder(split, split.components.size() - 1);
  const auto known = foundFolders_.find(givenFolder);
  if (known != foundFolders_.end()) {
    const std::string& folder = known->second;
    return folder + findInFolder(folder, name, false).value_or(name);
  }
  std::string exact = givenFolder + name;
  if (lookup_.exists(exact)) {
    foundFolders_.emplace(givenFolder, givenFolder);  // each folder exists as given
    return exact;
  }
  std::string folder = split.root;
  for (std::size_t i = 0; i + 1 < split.components.size(); ++i) {
    const std::string& given = split.components[i];
    const std::optional<std::string> found = findInFolder(folder, given, false);
    if (!found) return folder + joinFrom(split, i);  // nothing of it in any casing
    folder += *found;
    folder += '/';
  }
  foundFolders_.emplace(givenFolder, folder);
  // Where the folder is spelled as given, the name was just found missing.
  return folder + findInFolder(folder, name, folder == givenFolder).value_or(name);
}

std::optional<std::string> NameResolver::findInFolder(const std::string& folder,
                                                      const std::string& name, bool knownMissing) {
  if (isParentName(name)) return name;
  Listing* listing = cachedListing(folder);
  if (listing == nullptr) {
    // Until a folder's listing is needed, a name that exists as given is
    // found with one look-up.
    if (!knownMissing && lookup_.exists(folder + name)) return name;
    listing = readListing(folder);
    if (listing == nullptr) return std::nullopt;
  }
  const auto matches = listing->byKey.find(caseFoldKey(name));
  if (matches == listing->byKey.end() || matches->second.empty()) return std::nullopt;
  if (matches->second.count(name) != 0) return name;
  return *matches->second.begin();
}

NameResolver::Listing* NameResolver::cachedListing(const std::string& folder) {
  const auto found = listings_.find(folder);
  return found != listings_.end() && found->second ? &*found->second : nullptr;
}

NameResolver::Listing* NameResolver::readListing(const std::string& folder) {
  auto [entry, isNew] = listings_.try_emplace(folder);
  if (isNew) {
    if (auto names = lookup_.listFolder(folder)) {
      Listing listing;
      for (std::string& name : *names) {
        std::string key = caseFoldKey(name);
        listing.byKey[std::move(key)].insert(std::move(name));
      }
      entry->second = std::move(listing);
    }
  }
  return entry->second ? &*entry->second : nullptr;
}

void NameResolver::noteCreated(std::string_view path, bool isFolder) {
  const SplitPath split = splitPath(path);
  if (split.components.empty()) return;
  const std::string& name = split.components.back();
  const auto parent = listings_.find(joinFolder(split, split.components.size() - 1));
  if (parent != listings_.end() && parent->second) {
    parent->second->byKey[caseFoldKey(name)].insert(name);
  }
  // A folder just made is empty: its listing is known without reading it.
  if (isFolder) listings_[joinFolder(split, split.components.size())] = Listing{};
}

void NameResolver::noteRemoved(std::string_view path) {
  const SplitPath split = splitPath(path);
  if (split.components.empty()) return;
  const std::string& name = split.components.back();
  const auto parent = listings_.find(joinFolder(split, split.components.size() - 1));
  if (parent != listings_.end() && parent->second) {
    const auto matches = parent->second->byKey.find(caseFoldKey(name));
    if (matches != parent->second->byKey.end()) matches->second.erase(name);
  }
  // A folder removed: folders found below it may be gone too.
  if (listings_.erase(joinFolder(split, split.components.size())) != 0) foundFolders_.clear();
}

}  // namespace vived::platform
