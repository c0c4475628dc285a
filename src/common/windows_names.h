// Names that Windows turns into something other than a file of that name:
// device names (CON, NUL, COM1, ...) and components whose trailing dots or
// spaces the Windows path rules trim away. vived refuses them wherever a
// name from an archive, a container or the user reaches the file system,
// on every system, so that an add-on behaves the same everywhere.
#pragma once

#include <string_view>

namespace vived {

// True for one path component (no separators) that Windows reserves:
// - its part before the first '.', with trailing dots and spaces removed, is
//   CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM or LPT followed by a
//   superscript 1, 2 or 3 (Windows-1252 or UTF-8), CONIN$ or CONOUT$, in any
//   letter case;
// - or it ends in a '.' or a ' ' and is neither "." nor "..".
bool isReservedWindowsComponent(std::string_view component);

// True when any component of path ('/' and '\\' separate them) is reserved.
bool hasReservedWindowsComponent(std::string_view path);

}  // namespace vived
