#include "journal/stored_path.h"

#include <optional>
#include <vector>

#include "common/paths.h"
#include "encoding/code_page.h"
#include "journal/journal.h"
#include "platform/platform.h"

namespace vived::journal {

std::string storedPathOnDisk(std::string_view path) {
#ifdef _WIN32
  if (validUtf8(path) != path) return CodePage(platform::systemCodePage()).toUtf8(path);
#endif
  return std::string(path);
}

namespace {

// The path's names, without empty and "." ones; none when ".." leads above
// where it starts.
std::optional<std::vector<std::string_view>> resolvedNames(std::string_view path) {
  std::vector<std::string_view> names;
  for (const std::string_view part : PathComponents(path)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      names.push_back(part);
    } else if (names.empty()) {
      return std::nullopt;
    } else {
      names.pop_back();
    }
  }
  return names;
}

// A path that names the game folder itself (".", "./.") or ends where a
// folder's name would ("data/"). ("data/." is left alone: the journal's own
// rows name the folders made for a file spelled with "./" so.)
bool namesAFolder(std::string_view path) {
  if (path.empty() || isPathSeparator(path.back())) return true;
  const auto names = resolvedNames(path);
  return names && names->empty();
}

}  // namespace

bool isActionableStoredPath(std::string_view path) {
  // A NUL would cut the path short where it reaches the system.
  if (path.find('\0') != std::string_view::npos) return false;
  if (namesAFolder(path)) return false;
  // What Windows could not name is not refused: such a row is only found
  // missing, and the Linux build installs such names.
  switch (checkRelativePath(path)) {
    case PathCheck::ok:
    case PathCheck::forbiddenCharacter:
    case PathCheck::tooLong:
      return true;
    case PathCheck::outside:
    case PathCheck::intoOwnFolder:
    case PathCheck::reservedName:
    case PathCheck::ownFolderItself:
      return false;
  }
  return false;
}

bool isActionableStoredLink(std::string_view path, std::string_view text) {
  // Absolute, or on a drive: never inside, wherever the game folder is.
  if (text.empty() || isPathSeparator(text.front()) ||
      text.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) {
    return false;
  }
  const std::size_t slash = path.find_last_of("/\\");
  const std::string from =
      slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
  const std::string joined = from + std::string(text);  // the names below point into it
  const auto names = resolvedNames(joined);
  return names && !names->empty() && !isJournalFolderName(names->front());
}

}  // namespace vived::journal
