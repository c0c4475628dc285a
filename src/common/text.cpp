/*
 * Compares, cuts, escapes, matches and formats text without keeping any state between calls. The
 * functions that return views return parts of what the caller passed in, so those views last only
 * as long as the caller's text; escaping and formatting build new strings. Name matching tries
 * prefixes first and falls back on edit distance.
 */
#include "common/text.h"

#include <algorithm>
#include <vector>

#include <cstdio>

namespace vived {
namespace {

// Plain comparisons keep the result independent of the locale, and bytes above 0x7F pass through
// unchanged.
char foldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> getExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // With the dot last, as in "pack.", this is an empty view and not none.
  return name.substr(dot + 1);
}

std::string_view untilZeroByte(std::string_view text) {
  // With no zero byte, find gives npos and substr keeps the whole text.
  return text.substr(0, text.find('\0'));
}

std::string escapeControlBytes(std::string_view text, bool keepLineBreaks) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string safe;
  safe.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range test; as
    // unsigned they pass, so UTF-8 text stays readable. Byte 0x1B comes out as \x1b.
    const auto byte = static_cast<unsigned char>(c);
    const bool lineBreak = c == '\t' || c == '\r' || c == '\n';
    if ((byte >= 0x20 && byte != 0x7F) || (keepLineBreaks && lineBreak)) {
      safe.push_back(c);
    } else {
      safe += "\\x";
      safe.push_back(kHex[byte >> 4]);
      safe.push_back(kHex[byte & 0x0F]);
    }
  }
  return safe;
}

namespace {

// The Levenshtein distance: insertions, deletions and substitutions.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // One row is enough: before pass i, row[j] is the distance from the first i - 1 bytes of a to
  // the first j bytes of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string_view> closestName(std::string_view typed,
                                            const std::vector<std::string_view>& names) {
  std::optional<std::string_view> prefixed;
  std::size_t prefixes = 0;
  for (std::string_view name : names) {
    // An empty text begins every name, so it is kept out of the prefix count.
    if (!typed.empty() && name.starts_with(typed)) {
      prefixed = name;
      ++prefixes;
    }
  }
  if (prefixes == 1) return prefixed;
  const std::size_t limit = std::min<std::size_t>(2, (typed.size() + 1) / 2);
  std::optional<std::string_view> best;
  // Starting one above the limit means a name farther off than the limit can never become best.
  std::size_t bestDistance = limit + 1;
  bool tied = false;
  for (std::string_view name : names) {
    const std::size_t distance = editDistance(typed, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
      tied = false;
    } else if (distance == bestDistance) {
      // A later, nearer name clears the tie; a name listed twice ties with itself.
      tied = true;
    }
  }
  if (tied || bestDistance > limit) return std::nullopt;
  return best;
}

std::string formatTextV(const char* format, va_list arguments) {
  // Most texts are a line: formatted once, into the stack.
  char line[256];
  va_list measuring;
  // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves the
  // original for a second.
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(line, sizeof line, format, measuring);
  va_end(measuring);
  if (length <= 0) return std::string();
  // The length leaves out the terminating zero: 255 characters still fit, 256 take the second
  // pass.
  if (static_cast<std::size_t>(length) < sizeof line) {
    return std::string(line, static_cast<std::size_t>(length));
  }
  // The extra byte is room for the terminating zero, dropped again by pop_back.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.pop_back();
  return text;
}

std::string formatText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = formatTextV(format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace vived
