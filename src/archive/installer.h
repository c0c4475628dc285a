// Installs one VKT archive into the working folder (the game folder).
#pragma once

#include <string>
#include <string_view>

#include "common/console.h"

namespace vived {

// Acts on the archive's entries in table order: deletes, writes (asking
// before a replacement), or passes over each. Every outcome is reported on
// the console; nothing is returned.
void installArchive(const std::string& path, Console& console);

// True when the folder part of path can be entered from the working folder.
// A path without a separator past its first byte is tested whole.
bool folderExists(std::string_view path);

// Makes every folder that path names ahead of its file name, each inside the
// one before it. A folder that can be neither entered nor made is passed
// over, and the walk goes on from the folder above it.
void createFolders(std::string_view path);

// False for a path that could reach outside the working folder: empty,
// absolute, holding a ':' (drive letters, alternate streams) or a '..'
// component.
bool isInsideGameFolder(std::string_view path);

}  // namespace vived
