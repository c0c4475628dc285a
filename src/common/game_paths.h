// The rules that keep a path from an archive, a container or the install
// journal where vived may act on it: inside the game folder, and out of the
// folder vived keeps for itself.
#pragma once

#include <string>
#include <string_view>

namespace vived {

// The folder in the game folder that vived keeps for its journal and backups.
inline constexpr char kJournalFolderName[] = ".vived";

// False for a path that could reach outside the game folder: empty,
// absolute, holding a ':' (drive letters, alternate streams) or a '..'
// component.
bool isInsideGameFolder(std::string_view path);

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

// True for a name that reaches the journal's folder: its own name in any
// letter case and with trailing dots or spaces (which Windows drops), or a
// short 8.3 name that Windows could give it (VIVED~1, VI1A2B~1, _VIV~RQ3;
// any number or hash after the '~').
bool isJournalFolderName(std::string_view part);

// True for a path whose first folder is the journal's folder, by any name
// that isJournalFolderName() takes.
bool isInJournalFolder(std::string_view path);

}  // namespace vived
