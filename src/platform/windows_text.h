// Shared by the Windows implementation files: the program's text is UTF-8,
// the system's wide functions take UTF-16, and file paths go to them in
// the extended-length form, which lifts the 260-character limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vived::platform::windows {

std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);
// Bytes in codePage as UTF-16, by the system's own tables.
std::wstring toWideIn(unsigned codePage, unsigned long flags, std::string_view bytes);
// The bytes of wide in codePage; none when a character has none there.
std::optional<std::string> fromWideIn(unsigned codePage, std::wstring_view wide);

// A path of the program (UTF-8, '/' or '\\', relative to the game folder in
// use on the thread, or absolute) as the wide file functions take it.
std::wstring systemPath(const std::string& path);
// The same as UTF-8, for its length.
std::string extendedPath(const std::string& path);
// The same for a path relative to folder, a full name.
std::string extendedPath(const std::string& folder, const std::string& path);

// The working folder as UTF-8.
std::string workingFolder();

}  // namespace vived::platform::windows
