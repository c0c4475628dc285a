// Looks up one value in an INI-style settings file.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vived {

// The value of the first key line that matches section and key (ASCII letter
// case aside), or defaultValue when the file, the section or the key is
// missing. Prints nothing and never writes the file.
std::string readSetting(std::string_view section, std::string_view key,
                        std::string_view defaultValue, const std::string& fileName,
                        platform::FileSystem& files);

}  // namespace vived
