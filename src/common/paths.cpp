#include "common/paths.h"

#include <algorithm>

#include "common/letter_case.h"
#include "common/windows_names.h"

namespace vived {

PathComponents::Iterator::Iterator(std::string_view path, std::size_t start)
    : path_(path), start_(start) {
  end_ = start_;
  while (end_ < path_.size() && !isPathSeparator(path_[end_])) ++end_;
}

PathComponents::Iterator& PathComponents::Iterator::operator++() {
  if (isLast()) {
    start_ = end_ = std::string_view::npos;
  } else {
    *this = Iterator(path_, end_ + 1);
  }
  return *this;
}

std::string joinedPath(std::string_view path) {
  std::string joined;
  for (const std::string_view part : PathComponents(path)) {
    if (part.empty() || part == ".") continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

void appendPathCaseKey(std::string& key, std::string_view path) {
  const std::size_t start = key.size();
  for (std::string_view part : PathComponents(path)) {
    if (part.empty() || part == ".") continue;
    if (key.size() > start) key += '/';
    appendLetterCaseKey(key, part);
  }
}

std::string pathCaseKey(std::string_view path) {
  std::string key;
  appendPathCaseKey(key, path);
  return key;
}

namespace {

std::string_view withoutTrailingDotsAndSpaces(std::string_view part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
  return part;
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The stem of an 8.3 alias, before its '~', that a file system could give the
// journal's folder: the name without its leading dot, cut to make room for
// the number (VIVED~1, VIVE~10: the usual form); its first two letters and
// a hash (VI1A2B~1: what NTFS gives after a few names alike); the dot made
// '_' and three letters of a hash after the '~' (_VIV~RQ3: Wine's form).
// Asked in the letter-case key, so in lower case.
bool isAliasStem(std::string_view stem) {
  constexpr std::string_view kName = "vived";
  if (!stem.empty() && kName.starts_with(stem)) return true;
  if (stem == "_viv") return true;
  return stem.size() == 6 && stem.starts_with("vi") &&
         std::all_of(stem.begin() + 2, stem.end(), isHexDigit);
}

// Whether part (trailing dots and spaces dropped, in its letter-case key)
// is an 8.3 short name that Windows could give the journal's folder. The
// system's choice cannot be known from here, and both builds must refuse
// the same paths, so every such form is taken for it.
bool isJournalFolderShortName(std::string_view part) {
  if (part.size() > 8) return false;
  const std::size_t tilde = part.find('~');
  if (tilde == std::string_view::npos || tilde + 1 == part.size()) return false;
  const std::string_view tail = part.substr(tilde + 1);
  if (!std::all_of(tail.begin(), tail.end(), isAsciiAlnum)) return false;
  return isAliasStem(part.substr(0, tilde));
}

enum class OwnFolderReach { none, into, itself };

// Whether path's first folder, or path itself, is the journal's folder.
OwnFolderReach ownFolderReach(std::string_view path) {
  const PathComponents parts(path);
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    if ((*part).empty() || *part == ".") continue;
    if (!isJournalFolderName(*part)) return OwnFolderReach::none;
    return part.isLast() ? OwnFolderReach::itself : OwnFolderReach::into;
  }
  return OwnFolderReach::none;
}

bool isTooLong(std::string_view path) {
  if (path.size() > kLongestWindowsPath) return true;
  const PathComponents parts(path);
  return std::any_of(parts.begin(), parts.end(),
                     [](std::string_view part) { return part.size() > kLongestWindowsComponent; });
}

}  // namespace

bool isJournalFolderName(std::string_view part) {
  const std::string name = letterCaseKey(withoutTrailingDotsAndSpaces(part));
  return name == ".vived" || isJournalFolderShortName(name);
}

bool isInsideGameFolder(std::string_view path) {
  if (path.empty() || isPathSeparator(path.front())) return false;
  if (path.find(':') != std::string_view::npos) return false;
  const PathComponents parts(path);
  return std::none_of(parts.begin(), parts.end(),
                      [](std::string_view part) { return part == ".."; });
}

bool isInJournalFolder(std::string_view path) {
  return ownFolderReach(path) == OwnFolderReach::into;
}

bool namesJournalFolder(std::string_view path) {
  return ownFolderReach(path) == OwnFolderReach::itself;
}

bool isForbiddenInWindowsName(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

PathCheck checkRelativePath(std::string_view path) {
  if (!isInsideGameFolder(path)) return PathCheck::outside;
  const OwnFolderReach reach = ownFolderReach(path);
  if (reach == OwnFolderReach::into) return PathCheck::intoOwnFolder;
  if (hasReservedWindowsComponent(path)) return PathCheck::reservedName;
  if (reach == OwnFolderReach::itself) return PathCheck::ownFolderItself;
  if (std::any_of(path.begin(), path.end(), isForbiddenInWindowsName)) {
    return PathCheck::forbiddenCharacter;
  }
  if (isTooLong(path)) return PathCheck::tooLong;
  return PathCheck::ok;
}

}  // namespace vived
