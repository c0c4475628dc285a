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

std::string joinAll(const SplitPath& split) {
  std::string path = joinFolder(split, split.components.size());
  if (!split.components.empty()) path.pop_back();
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
  std::string exact = joinAll(split);
  if (split.components.empty()) {
    if (exact.empty() && !path.empty()) return ".";  // only "." components
    return exact;
  }
  if (lookup_.exists(exact)) return exact;
  std::string resolved = split.root;
  bool asGiven = true;  // resolved so far is spelled as given
  for (std::size_t i = 0; i < split.components.size(); ++i) {
    const std::string& given = split.components[i];
    // The whole path, as given, was just found missing.
    const bool knownMissing = asGiven && i + 1 == split.components.size();
    const std::optional<std::string> found = findInFolder(resolved, given, knownMissing);
    if (!found) {
      // Nothing of this name in any casing: the rest is as given.
      for (std::size_t j = i; j < split.components.size(); ++j) {
        resolved += split.components[j];
        resolved += '/';
      }
      break;
    }
    asGiven = asGiven && *found == given;
    resolved += *found;
    resolved += '/';
  }
  resolved.pop_back();
  return resolved;
}

std::optional<std::string> NameResolver::findInFolder(const std::string& folder,
                                                      const std::string& name, bool knownMissing) {
  if (isParentName(name)) return name;
  const auto cached = listings_.find(folder);
  if (knownMissing) {
    // Only another casing can be there.
  } else if (cached == listings_.end() || !cached->second) {
    // Before any listing is read, a name that exists as given is taken.
    if (lookup_.exists(folder + name)) return name;
  }
  Listing* listing = listingOf(folder);
  if (listing == nullptr) return std::nullopt;
  const auto matches = listing->byKey.find(caseFoldKey(name));
  if (matches == listing->byKey.end() || matches->second.empty()) {
    // Made behind the resolver's back since the listing was read.
    if (!knownMissing && cached != listings_.end() && lookup_.exists(folder + name)) return name;
    return std::nullopt;
  }
  if (matches->second.count(name) != 0) return name;
  return *matches->second.begin();
}

NameResolver::Listing* NameResolver::listingOf(const std::string& folder) {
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
  listings_.erase(joinFolder(split, split.components.size()));
}

}  // namespace vived::platform
