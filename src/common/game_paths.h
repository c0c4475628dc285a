// The rules that keep a path from an archive, a container or the install
// journal where vived may act on it: inside the game folder, and out of the
// folder vived keeps for itself.
#pragma once

#include <string_view>

namespace vived {

// The folder in the game folder that vived keeps for its journal and backups.
inline constexpr char kJournalFolderName[] = ".vived";

// False for a path that could reach outside the game folder: empty,
// absolute, holding a ':' (drive letters, alternate streams) or a '..'
// component.
bool isInsideGameFolder(std::string_view path);

// True for a path whose first folder is the journal's folder, in any letter
// case and with trailing dots or spaces (which Windows drops).
bool isInJournalFolder(std::string_view path);

}  // namespace vived
