// Reading a folder's names, for finding a name in another letter case on
// systems whose file names are case-sensitive. POSIX only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/game_folder.h"

namespace vived::platform {

// The names in folder (taken from in; "" is in itself), without "." and
// "..", in the order the system gives them; none when it cannot be read as
// a folder.
std::optional<std::vector<std::string>> listFolder(const GameFolder& in, const std::string& folder);

// True when something of any kind is found under exactly this name.
bool nameExists(const GameFolder& in, const std::string& path);

}  // namespace vived::platform
