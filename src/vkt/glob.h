// Matching of the paths that vkt pack packs against the patterns given to
// --require-file and --require-folder.
#pragma once

#include <string_view>

namespace vived::vkt {

// Whether the whole of path (UTF-8) matches pattern: '*' matches any run of
// bytes but '/', "**" any run of bytes, '?' one character but '/'; every
// other byte matches itself, letter case included.
bool globMatches(std::string_view pattern, std::string_view path);

}  // namespace vived::vkt
