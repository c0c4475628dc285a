#include "platform/long_path.h"

#include <vector>

#include "common/paths.h"

namespace vived::platform {
namespace {

constexpr std::string_view kPrefix = "\\\\?\\";
constexpr std::string_view kUncPrefix = "\\\\?\\UNC\\";

bool hasDrive(std::string_view path) {
  const char letter = path.size() > 1 ? path[0] : '\0';
  return path.size() > 1 && path[1] == ':' &&
         ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
}

bool isDriveAbsolute(std::string_view path) {
  return hasDrive(path) && path.size() > 2 && isPathSeparator(path[2]);
}

bool isUnc(std::string_view path) {
  return path.size() > 2 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
         !isPathSeparator(path[2]);
}

// The head of an absolute path that ".." cannot climb above: "C:" or
// "\\server\share"; its length in path.
std::size_t rootLength(std::string_view path) {
  if (isDriveAbsolute(path)) return 2;
  std::size_t at = 2;
  for (int part = 0; part < 2; ++part) {
    while (at < path.size() && !isPathSeparator(path[at])) ++at;
    if (part == 0 && at < path.size()) ++at;
  }
  return at;
}

// The components after the root, with "." and ".." resolved and empty ones
// (doubled separators) dropped.
void addComponents(std::string_view path, std::vector<std::string_view>& parts) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
}

}  // namespace

std::optional<std::string> extendedLengthPath(std::string_view base, std::string_view path) {
  if (path.substr(0, kPrefix.size()) == kPrefix) return std::string(path);
  if (hasDrive(path) && !isDriveAbsolute(path)) return std::nullopt;
  std::string_view root;
  std::vector<std::string_view> parts;
  if (isDriveAbsolute(path) || isUnc(path)) {
    root = path.substr(0, rootLength(path));
    addComponents(path.substr(root.size()), parts);
  } else {
    if (!isDriveAbsolute(base) && !isUnc(base)) return std::nullopt;
    root = base.substr(0, rootLength(base));
    // A path from the root of the base's drive or share.
    if (path.empty() || !isPathSeparator(path[0])) addComponents(base.substr(root.size()), parts);
    addComponents(path, parts);
  }
  std::string extended;
  if (isUnc(root)) {
    extended = std::string(kUncPrefix);
    extended += root.substr(2);
  } else {
    extended = std::string(kPrefix);
    extended += root;
  }
  for (char& c : extended) {
    if (c == '/') c = '\\';
  }
  if (parts.empty()) return extended + '\\';
  for (std::string_view part : parts) {
    extended += '\\';
    extended += part;
  }
  // A name given as a folder's stays one: "file/" names no file.
  if (!path.empty() && isPathSeparator(path.back())) extended += '\\';
  return extended;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte or ASCII
    if (byte >= 0xF0) ++units;           // a pair of surrogates
  }
  return units;
}

bool fitsWindowsLimits(std::string_view path) {
  if (utf16Length(path) > kLongestPathUnits) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    if (utf16Length(path.substr(start, i - start)) > kLongestNameUnits) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace vived::platform
