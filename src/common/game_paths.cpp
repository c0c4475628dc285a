#include "common/game_paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace vived {
namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string withoutTrailingDotsAndSpaces(std::string_view part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
  return std::string(part);
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The stem of an 8.3 alias, before its '~', that a file system could give the
// journal's folder: the name without its leading dot, cut to make room for
// the number (VIVED~1, VIVE~10: the usual form); its first two letters and
// a hash (VI1A2B~1: what NTFS gives after a few names alike); the dot made
// '_' and three letters of a hash after the '~' (_VIV~RQ3: Wine's form).
bool isAliasStem(std::string_view stem) {
  constexpr std::string_view kName = "VIVED";
  if (!stem.empty() && kName.starts_with(stem)) return true;
  if (stem == "_VIV") return true;
  return stem.size() == 6 && stem.starts_with("VI") &&
         std::all_of(stem.begin() + 2, stem.end(), isHexDigit);
}

// Whether part (trailing dots and spaces dropped, letters upper-cased) is
// an 8.3 short name that Windows could give the journal's folder. The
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

// Sixteen hex digits drawn once per run.
std::string drawRunToken() {
  std::uint64_t value = 0;
  try {
    std::random_device device;
    value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No source of randomness: the clock tells runs apart well enough.
  }
  value ^= static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  char digits[17] = {};
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
}

const std::string& thisRunsMemberCopyPrefix() {
  static const std::string prefix = std::string(kMemberCopyMark) + drawRunToken() + "-";
  return prefix;
}

}  // namespace

bool isJournalFolderName(std::string_view part) {
  std::string name = withoutTrailingDotsAndSpaces(part);
  std::transform(name.begin(), name.end(), name.begin(), upper);
  return name == ".VIVED" || isJournalFolderShortName(name);
}

std::string nextMemberCopyName() {
  static std::atomic<unsigned> counter{0};
  return thisRunsMemberCopyPrefix() + std::to_string(counter++);
}

bool isLeftMemberCopy(std::string_view name) {
  return name.starts_with(kMemberCopyMark) && !name.starts_with(thisRunsMemberCopyPrefix());
}

bool isInsideGameFolder(std::string_view path) {
  if (path.empty() || isSeparator(path.front())) return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (path.substr(start, i - start) == "..") return false;
    start = i + 1;
  }
  return true;
}

bool isInJournalFolder(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (i == path.size()) return false;  // the file name itself: not inside a folder
    return isJournalFolderName(part);
  }
  return false;
}

}  // namespace vived
