// The names of vived's own in the game folder: the folder it keeps for its
// journal and backups, and the copies the container walk makes. The rules
// that keep a path inside the game folder and out of that folder are the
// path module's (paths.h).
#pragma once

#include <string>
#include <string_view>

#include "common/paths.h"

namespace vived {

// The folder in the game folder that vived keeps for its journal and backups.
inline constexpr char kJournalFolderName[] = ".vived";

// The copies that the container walk unzips VKT members into, in the game
// folder: names of the program's own, so that a file the player keeps under
// a member's name is never touched. The mark begins with the one that names
// every temporary file of the program's own ("vived-tmp-").
inline constexpr std::string_view kMemberCopyMark = "vived-tmp-member-";

// A new name for a member's copy: the mark, a token of this run and a
// counter, so that no other run, killed or alive, ever names the same file.
std::string nextMemberCopyName();

// True for a name in the game folder that is a member's copy made by
// another run (or a file staged for one): what a killed run left behind.
// This run's own copies are in use and are not such names.
bool isLeftMemberCopy(std::string_view name);

}  // namespace vived
