// Text helpers shared by every module.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/printf_format.h"

namespace vived {

// Equal when every byte matches after 'A'-'Z' are folded to 'a'-'z'; no
// other byte is folded.
bool asciiEqualNoCase(std::string_view a, std::string_view b);

// The tail of name after its last '.', or none when name holds no '.'.
// Folder separators are not looked at, so a '.' in a folder name counts.
std::optional<std::string_view> getExtension(std::string_view name);

// The text up to its first zero byte, as a C string would read it.
std::string_view untilZeroByte(std::string_view text);

// Text from an archive or a container, made safe to print on a terminal:
// control bytes (0x00-0x1F, 0x7F) are shown as \xNN so that a name cannot
// drive the terminal. With keepLineBreaks, tab, CR and LF stay as they are.
std::string escapeControlBytes(std::string_view text, bool keepLineBreaks = false);

// The one of names that typed most likely misspells: the only name it
// begins, else the nearest by edits (at most two, and fewer than half of
// typed). None when no name is near enough, or two are equally near.
std::optional<std::string_view> closestName(std::string_view typed,
                                            const std::vector<std::string_view>& names);

// printf-style formatting into a string.
std::string formatText(const char* format, ...) VIVED_PRINTF_FORMAT(1, 2);
std::string formatTextV(const char* format, va_list arguments) VIVED_PRINTF_FORMAT(1, 0);

}  // namespace vived
