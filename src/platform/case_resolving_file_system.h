// A file system that finds every path in any letter case before the file
// system below it acts on it, as Windows and Wine find names (see
// name_resolver.h for the rules). POSIX only: Windows does this itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/name_resolver.h"

namespace vived::platform {

// inner's paths are relative to the folder whose absolute name is base (the
// game folder); lookup answers for the same folder.
std::unique_ptr<FileSystem> resolvingLetterCase(std::unique_ptr<FileSystem> inner,
                                                NameLookup lookup, std::string_view base);

}  // namespace vived::platform
