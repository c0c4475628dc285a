// Installs one VKT archive into the game folder that a file system was
// opened on.
#pragma once

#include "common/game_paths.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/install_observer.h"
#include "encoding/add_on_names.h"
#include "platform/file_system.h"

namespace vived {

// Acts on the archive's entries in table order: deletes, writes (asking the
// observer before a replacement), or passes over each. Every decision and
// outcome is told to the observer (by the names as stored); nothing is
// returned. names turns entry paths into the names the file system is given.
void installArchive(const std::string& path, platform::FileSystem& files, InstallObserver& observer,
                    const AddOnNames& names = defaultAddOnNames());

// The same for an archive already open, read from its start; path names it
// in what is told (for a member of a container, read from memory).
void installArchive(platform::ReadableFile& archive, const std::string& path,
                    platform::FileSystem& files, InstallObserver& observer,
                    const AddOnNames& names = defaultAddOnNames());

// How many worker threads write the new files that need no question, for
// every installation from now on, on file systems whose staged files may be
// committed on other threads; 1 writes them one by one as they are decided.
// The programs set it from their options.
void setNewFileWorkers(unsigned count);
unsigned newFileWorkers();

// The count the programs take when none is given.
unsigned defaultNewFileWorkers();

// A count as the programs take it, from 1 to 64; none otherwise.
std::optional<unsigned> parseNewFileWorkers(std::string_view text);

// True when the folder part of path can be entered. A path without a
// separator past its first byte is tested whole.
bool folderExists(platform::FileSystem& files, std::string_view path);

// Makes every folder that path names ahead of its file name, each inside the
// one before it. A folder that can be neither entered nor made is passed
// over, and the walk goes on from the folder above it.
void createFolders(platform::FileSystem& files, std::string_view path);

}  // namespace vived
