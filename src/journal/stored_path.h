// What the journal accepts of the paths it reads back. journal.db is a file
// in the game folder that can be copied, shared or crafted, so each path it
// names is checked as an archive's entry path is before undo or verify acts
// on it, and each row that fails is passed over.
#pragma once

#include <string>
#include <string_view>

namespace vived::journal {

// True when path names a file or folder inside the game folder that an entry could
// name: relative, without ':' (drive letters, streams) or a ".." component,
// not into the journal's folder, with no name that Windows reserves or
// trims (a device name, a trailing dot or space).
// Every form that Windows reads specially (C:x, \x, \\?\, \\.\, //?/) is
// refused on every system, so that both builds refuse the same rows.
// It names a file, so neither the game folder itself (".") nor a folder
// ("data/") passes.
bool isActionableStoredPath(std::string_view path);

// True when a deleted link that path held may be put back with text: read
// from path's folder, text leads to a file or folder inside the game folder
// (not the game folder itself, through which .vived would be reached), never
// into .vived, and is not absolute. A copied journal could otherwise plant
// a link that later installs write through.
bool isActionableStoredLink(std::string_view path, std::string_view text);

// A stored path as the file system is given it. Paths are stored as UTF-8;
// journals that the Windows build wrote before it kept names as UTF-8 hold
// them in the system's ANSI code page, so on Windows a path that is not
// valid UTF-8 is read from that code page. Elsewhere a path stays as it is.
std::string storedPathOnDisk(std::string_view path);

}  // namespace vived::journal
