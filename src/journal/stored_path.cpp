#include "journal/stored_path.h"

#include "common/game_paths.h"
#include "common/windows_names.h"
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
bool isActionableStoredPath(std::string_view path) {
  // A NUL would cut the path short where it reaches the system.
  if (path.find('\0') != std::string_view::npos) return false;
  // Asked of the path as a folder, so that .vived itself is refused too.
  return isInsideGameFolder(path) && !isInJournalFolder(std::string(path) + "/") &&
         !hasReservedWindowsComponent(path);
}

}  // namespace vived::journal
