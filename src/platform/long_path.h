// Paths as Windows' extended-length form takes them. With the "\\?\" prefix
// a path may be up to 32,767 UTF-16 units long, but the system then takes
// it exactly as given: no relative paths, no '/' separators, no "." or ".."
// components. Plain text work, so it is built and tested on every system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vived::platform {

// The longest name of one folder entry, and the longest path, in UTF-16
// units.
inline constexpr std::size_t kLongestNameUnits = 255;
inline constexpr std::size_t kLongestPathUnits = 32767;

// path made absolute from base (an absolute folder, "C:\..." or a UNC
// "\\server\share\..."), with '\\' separators, "." and ".." resolved (".."
// stops at the root) and the "\\?\" prefix ("\\?\UNC\" for a UNC path).
// A separator at the end is kept.
// A path already prefixed stays as it is. None when the path names a drive
// without a root ("D:name"), which depends on another drive's working
// folder, or when base is not absolute.
std::optional<std::string> extendedLengthPath(std::string_view base, std::string_view path);

// The number of UTF-16 units that UTF-8 text takes: two for a character
// of four bytes, one for every other.
std::size_t utf16Length(std::string_view utf8);

// Whether a file can be made under path (extended-length or not): no
// component longer than kLongestNameUnits, the whole within
// kLongestPathUnits.
bool fitsWindowsLimits(std::string_view path);

}  // namespace vived::platform
