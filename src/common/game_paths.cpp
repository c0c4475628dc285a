#include "common/game_paths.h"

#include <algorithm>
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

}  // namespace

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
