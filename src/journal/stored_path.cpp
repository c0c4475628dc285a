#include "journal/stored_path.h"

#include "common/game_paths.h"
#include "common/windows_names.h"
#include "journal/journal.h"

namespace vived::journal {
bool isActionableStoredPath(std::string_view path) {
  // A NUL would cut the path short where it reaches the system.
  if (path.find('\0') != std::string_view::npos) return false;
  // Asked of the path as a folder, so that .vived itself is refused too.
  return isInsideGameFolder(path) && !isInJournalFolder(std::string(path) + "/") &&
         !hasReservedWindowsComponent(path);
}

}  // namespace vived::journal
