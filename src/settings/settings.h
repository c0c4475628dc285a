// Looks up one value in an INI-style settings file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vived {

enum class LineKind { keyLine = 1, comment = 2, sectionHeader = 3, emptyLine = 4 };

struct ClassifiedLine {
  LineKind kind;
  std::size_t start;  // the first non-space character
};

struct ParsedKey {
  std::string_view key;
  std::size_t equalsPosition;  // within the text given to parseKey
};

// The value of the first key line that matches section and key (ASCII letter
// case aside), or defaultValue when the file, the section or the key is
// missing. Prints nothing and never writes the file.
std::string readSetting(std::string_view section, std::string_view key,
                        std::string_view defaultValue, const std::string& fileName);

ClassifiedLine classifyLine(std::string_view line);
// From the '['; none when no ']' follows.
std::optional<std::string_view> parseSectionHeader(std::string_view fromBracket);
// From the line's first non-space character; none when the line has no '='.
std::optional<ParsedKey> parseKey(std::string_view text);
// From the '='.
std::string_view parseValue(std::string_view fromEquals);

}  // namespace vived
