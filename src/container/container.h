// ZIP containers that carry VKT archives: each member whose base name has the
// extension "vkt" is unzipped into the working folder, installed and removed.
#pragma once

#include <minizip/unzip.h>

#include <string>
#include <string_view>

#include "common/console.h"

namespace vived {

// Opens the container, walks it and closes it again. Reports everything on
// the console.
void unzipContainer(const std::string& path, Console& console);

// Goes through the members in central-directory order. container may be
// null, which is reported as minizip reports it.
void walkContainer(unzFile container, Console& console);

// Writes the current member to the working folder under its base name and
// stamps it with the member's date and time. Gives UNZ_OK when the member
// was written completely, else the failing minizip code, or UNZ_ERRNO when
// the file could not be created or written. The current member stays
// current and is closed on return.
int extractMember(unzFile container, Console& console);

// The part of path after its last '\\', ':' or '/'.
std::string_view getBaseName(std::string_view path);

}  // namespace vived
