// What makes a folder the game's, and what the game folder says of its
// add-ons: the marker files, the settings file, the add-ons' code page. The
// programs (vived, vkt and its window) all ask here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "encoding/add_on_names.h"
#include "platform/file_system.h"

namespace vived {

// True when the working folder holds the game's marker files, looked for
// through files.
bool isInGameFolder(platform::FileSystem& files);
// The marker files that the working folder lacks, as the game names them.
std::vector<std::string> missingMarkerFiles(platform::FileSystem& files);

// A value of vived's section of the game's settings file; empty when unset.
std::string gameSetting(std::string_view key, platform::FileSystem& files);

// The code page of the add-ons' names that a CodePage setting names;
// without one, the system's, so that names stay as they were for whoever
// never set it.
AddOnNames addOnNamesOf(const std::string& codePageSetting);
// The code page of the add-ons' names, as the game's settings name it.
AddOnNames addOnNamesIn(platform::FileSystem& files);

}  // namespace vived
