/*
 * Keeps two small text files: the one in a game folder that tells a window's port and token, and
 * the user's list of game folders. Each has a pure pair of functions, one making the text and one
 * parsing it, with thin readers and writers around them that touch the disk. A file that is
 * missing or cannot be read gives no window or an empty list, not an error. Both are written whole
 * through writePrivateFile, so a change to the list reads it, reorders it and writes it back.
 */
#include "window/own_files.h"

#include <algorithm>
#include <memory>

#include "platform/browser.h"
#include "platform/file_system.h"

namespace vived::window {
namespace {

constexpr char kServingHeading[] = "vived window\n";
// Far more than either file ever holds.
constexpr std::size_t kLargestOwnFile = 256 * 1024;

// A read may give less than was asked, so the loop goes on until 0 marks the end or the buffer is
// full. Bytes past kLargestOwnFile stay unread, and a failed read gives nothing rather than the
// part read so far.
std::optional<std::string> readSmallFile(const std::string& path) {
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  const std::unique_ptr<platform::ReadableFile> file = files->openForReading(path);
  if (!file) return std::nullopt;
  std::string bytes(kLargestOwnFile, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::int64_t n = file->read(bytes.data() + filled, bytes.size() - filled);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::string servingFilePath(const std::string& gameFolder) {
  return gameFolder + "/" + kServingFile;
}

// The top bits of the first byte tell the length, and each later byte carries six bits. U+00E4
// takes two: 0xC0 | 3 is C3, then 0x80 | 0x24 is A4.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16LE after its byte-order mark as UTF-8; an unpaired surrogate
// becomes U+FFFD, which names no folder that exists.
std::string utf16ToUtf8(std::string_view bytes) {
  std::string out;
  // The low byte comes first. The casts through unsigned char keep a byte such as E4 from turning
  // negative where char is signed. The caller must make sure that i + 1 is inside bytes.
  const auto unit = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  // Starts behind the two bytes of the mark; an odd byte at the end is left out.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    std::uint32_t code = unit(i);
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
      // U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      // The low half is used up as well, or the next round would take it for an unpaired one.
      i += 2;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    appendUtf8(out, code);
  }
  return out;
}

}  // namespace

std::string servingFileText(const ServingWindow& window) {
  return std::string(kServingHeading) + "port=" + std::to_string(window.port) +
         "\ntoken=" + window.token + "\n";
}

std::optional<ServingWindow> parseServingFile(std::string_view text) {
  if (!text.starts_with(kServingHeading)) return std::nullopt;
  text.remove_prefix(std::string_view(kServingHeading).size());
  ServingWindow window;
  // Lines with another key are passed over, and the last of a repeated key counts.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.starts_with("port=")) {
      int port = 0;
      for (char c : line.substr(5)) {
        // Testing port before the next digit is added keeps it at 655359 or less, so the int
        // cannot overflow. A number such as 70000 leaves this loop whole and is refused by the
        // range test at the end.
        if (c < '0' || c > '9' || port > 65535) return std::nullopt;
        port = port * 10 + (c - '0');
      }
      window.port = port;
    } else if (line.starts_with("token=")) {
      window.token = std::string(line.substr(6));
    }
  }
  // Port 0 and an empty token are the starting values, so this also refuses a file that lacks
  // either line.
  if (window.port <= 0 || window.port > 65535 || window.token.empty()) return std::nullopt;
  return window;
}

bool writeServingFile(const std::string& gameFolder, const ServingWindow& window) {
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  const std::string folder = gameFolder + "/.vived";
  // The result of makeFolder is not looked at; the caller learns only whether the file itself was
  // written.
  if (!files->isEnterableFolder(folder)) files->makeFolder(folder);
  return platform::writePrivateFile(servingFilePath(gameFolder), servingFileText(window));
}

std::optional<ServingWindow> readServingFile(const std::string& gameFolder) {
  const std::optional<std::string> text = readSmallFile(servingFilePath(gameFolder));
  if (!text) return std::nullopt;
  return parseServingFile(*text);
}

// Reads the file again and compares both port and token, since a later window may listen on the
// same port with a token of its own.
void removeServingFile(const std::string& gameFolder, const ServingWindow& window) {
  const std::optional<ServingWindow> there = readServingFile(gameFolder);
  if (!there || there->port != window.port || there->token != window.token) return;
  platform::openFileSystem(".")->removeFile(servingFilePath(gameFolder));
}

std::vector<std::string> parseFolderList(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with("\xFF\xFE")) {
    text = utf16ToUtf8(bytes);
  } else {
    text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  }
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start < text.size()) {
    // Either character ends a line, so CR LF leaves an empty line between the two, which is then
    // skipped like a blank one.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const bool known = std::find(folders.begin(), folders.end(), line) != folders.end();
    if (line.empty() || line.find('\0') != std::string::npos || known) continue;
    folders.push_back(std::move(line));
    // Counts the folders kept, not the lines read, so blank and repeated lines take no place.
    if (folders.size() == kRememberedFolders) break;
  }
  return folders;
}

std::string folderListText(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) text += folder + "\n";
  return text;
}

std::vector<std::string> withFolderFirst(std::vector<std::string> folders,
                                         const std::string& folder) {
  // Removing the old place first keeps the folder from standing twice; the cut then drops the
  // folders at the end, the oldest.
  std::erase(folders, folder);
  folders.insert(folders.begin(), folder);
  if (folders.size() > kRememberedFolders) folders.resize(kRememberedFolders);
  return folders;
}

std::vector<std::string> rememberedGameFolders() {
  const std::optional<std::string> settings = platform::userSettingsFolder();
  if (!settings) return {};
  const std::optional<std::string> bytes = readSmallFile(*settings + "/" + kFoldersFile);
  return bytes ? parseFolderList(*bytes) : std::vector<std::string>{};
}

void rememberGameFolder(const std::string& folder) {
  // A name that would split into two lines is not kept.
  if (folder.find_first_of("\r\n") != std::string::npos || folder.empty()) return;
  const std::optional<std::string> settings = platform::userSettingsFolder();
  if (!settings) return;
  // The list is read anew just before it is changed, so folders that other windows have added
  // since the start are kept.
  const std::vector<std::string> folders = withFolderFirst(rememberedGameFolders(), folder);
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  if (!files->isEnterableFolder(*settings)) {
    // ~/.config itself may be missing on a fresh system.
    const std::size_t parent = settings->find_last_of("/\\");
    // The parent is made before the folder inside it. A separator at position 0 means the parent
    // is the root, which needs no making.
    if (parent != std::string::npos && parent > 0) files->makeFolder(settings->substr(0, parent));
    files->makeFolder(*settings);
  }
  platform::writePrivateFile(*settings + "/" + kFoldersFile, folderListText(folders));
}

}  // namespace vived::window
