#include "game/settings.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/text.h"

namespace vived {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The most of one line that is kept: far more than any path the system takes
// (the value is a folder prefix), far less than what an endless line costs.
constexpr std::size_t kLongestKeptLine = 64 * 1024;

// Reads the settings file line by line, as it streams. CR LF, LF and a lone
// CR each end a line. Of a longer line only its first kLongestKeptLine bytes
// are kept; the line counts as cut when anything but blanks follows them
// before the line's end or a zero byte (which ends a line's text).
class SettingsLineReader {
 public:
  explicit SettingsLineReader(platform::ReadableFile& file) : file_(file), buffer_(64 * 1024) {}

  // False once the file (or a read error) ends before any byte of a line.
  bool readSettingsLine(std::string& line, bool& cut) {
    line.clear();
    cut = false;
    bool textEnded = false;  // a zero byte was met
    bool any = false;
    for (;;) {
      int byte = nextByte();
      if (byte < 0) return any;
      any = true;
      if (byte == '\n') return true;
      if (byte == '\r') {
        if (peekByte() == '\n') nextByte();
        return true;
      }
      if (line.size() < kLongestKeptLine) {
        line.push_back(static_cast<char>(byte));
      } else if (byte == 0) {
        textEnded = true;
      } else if (!textEnded && !isBlank(static_cast<char>(byte))) {
        cut = true;
      }
    }
  }

 private:
  bool fill() {
    if (position_ < filled_) return true;
    std::int64_t n = file_.read(buffer_.data(), buffer_.size());
    if (n <= 0) return false;  // a read error counts as the end of the file
    filled_ = static_cast<std::size_t>(n);
    position_ = 0;
    return true;
  }
  int peekByte() { return fill() ? static_cast<unsigned char>(buffer_[position_]) : -1; }
  int nextByte() {
    int byte = peekByte();
    if (byte >= 0) ++position_;
    return byte;
  }

  platform::ReadableFile& file_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
};

enum class LineKind { keyLine, comment, sectionHeader, emptyLine };

struct ClassifiedLine {
  LineKind kind;
  std::size_t start;  // the first non-space character
};

struct ParsedKey {
  std::string_view key;
  std::size_t equalsPosition;  // within the text given to parseKey
};

// A section that no asked name matches: that of a header cut before its ']'.
constexpr char kUnmatchableSection[] = "\n";

ClassifiedLine classifyLine(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && line[start] == ' ') ++start;
  if (start == line.size()) return {LineKind::emptyLine, start};
  if (line[start] == ';') return {LineKind::comment, start};
  if (line[start] == '[') return {LineKind::sectionHeader, start};
  return {LineKind::keyLine, start};
}

std::optional<std::string_view> parseSectionHeader(std::string_view fromBracket) {
  std::size_t close = fromBracket.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return trimBlanks(fromBracket.substr(1, close - 1));
}

std::optional<ParsedKey> parseKey(std::string_view text) {
  std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return ParsedKey{trimBlanks(text.substr(0, equals)), equals};
}

std::string_view parseValue(std::string_view fromEquals) {
  return trimBlanks(fromEquals.substr(1));
}

}  // namespace

std::string readSetting(std::string_view section, std::string_view key,
                        std::string_view defaultValue, const std::string& fileName,
                        platform::FileSystem& files) {
  // Anything but a regular file (a FIFO, a device) could hang or never end.
  std::unique_ptr<platform::ReadableFile> file = files.openRegularFile(fileName);
  if (!file) return std::string(defaultValue);
  SettingsLineReader reader(*file);
  std::string currentSection;
  std::string rawLine;
  bool cut = false;
  while (reader.readSettingsLine(rawLine, cut)) {
    std::string_view line = untilZeroByte(rawLine);
    ClassifiedLine classified = classifyLine(line);
    std::string_view text = line.substr(classified.start);
    if (classified.kind == LineKind::sectionHeader) {
      if (auto name = parseSectionHeader(text)) {
        currentSection = *name;
      } else if (cut) {
        currentSection = kUnmatchableSection;
      }
    } else if (classified.kind == LineKind::keyLine && asciiEqualNoCase(currentSection, section)) {
      auto parsed = parseKey(text);
      if (parsed && asciiEqualNoCase(parsed->key, key)) {
        // A value longer than any path is dropped.
        if (cut) return std::string(defaultValue);
        return std::string(parseValue(text.substr(parsed->equalsPosition)));
      }
    }
  }
  return std::string(defaultValue);
}

}  // namespace vived
