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
    std::string first = withoutTrailingDotsAndSpaces(part);
    std::transform(first.begin(), first.end(), first.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return first == kJournalFolderName;
  }
  return false;
}

}  // namespace vived
