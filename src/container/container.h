// ZIP containers that carry VKT archives: each member whose base name has the
// extension "vkt" is unzipped into a copy of the program's own in the game
// folder (never under the member's name, where a file of the player's may
// be), installed under the member's name and removed.
#pragma once

#include <minizip/unzip.h>

#include <string>
#include <string_view>

#include "common/install_observer.h"
#include "container/container_observer.h"
#include "encoding/add_on_names.h"
#include "platform/file_system.h"

namespace vived {

// Opens the container, walks it and closes it again. Tells its own decisions
// to observer and those of the installs to installs.
// Member base names are decoded by names (paths given are used as they are).
void unzipContainer(const std::string& path, platform::FileSystem& files,
                    ContainerObserver& observer, InstallObserver& installs,
                    const AddOnNames& names = defaultAddOnNames());

// Goes through the members in central-directory order. container may be
// null, which is told as minizip reports it.
void walkContainer(unzFile container, platform::FileSystem& files, ContainerObserver& observer,
                   InstallObserver& installs, const AddOnNames& names = defaultAddOnNames());

// Writes the current member to copyPath, a file of the program's own in the
// game folder, and stamps it with the member's date and time; what it prints
// names the member by its base name. Gives UNZ_OK when the member was
// written completely, else the failing minizip code, or UNZ_ERRNO when the
// copy could not be created or written. The current member stays current
// and is closed on return.
int extractMember(unzFile container, platform::FileSystem& files, ContainerObserver& observer,
                  const std::string& copyPath, const AddOnNames& names = defaultAddOnNames());

// The part of path after its last '\\', ':' or '/'.
std::string_view getBaseName(std::string_view path);

}  // namespace vived
