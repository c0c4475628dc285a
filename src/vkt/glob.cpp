#include "vkt/glob.h"

#include <vector>

#include "common/utf8.h"

namespace vived::vkt {

bool globMatches(std::string_view pattern, std::string_view path) {
  // reachable[j]: the pattern read so far can match the first j bytes of path.
  std::vector<bool> reachable(path.size() + 1, false);
  reachable[0] = true;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    std::vector<bool> next(path.size() + 1, false);
    const char c = pattern[p];
    if (c == '*') {
      const bool crossesFolders = p + 1 < pattern.size() && pattern[p + 1] == '*';
      if (crossesFolders) ++p;
      for (std::size_t j = 0; j <= path.size(); ++j) {
        if (!reachable[j]) continue;
        next[j] = true;
        for (std::size_t k = j; k < path.size() && (crossesFolders || path[k] != '/'); ++k) {
          next[k + 1] = true;
        }
      }
    } else {
      for (std::size_t j = 0; j < path.size(); ++j) {
        if (!reachable[j]) continue;
        if (c != '?') {
          if (path[j] == c) next[j + 1] = true;
        } else if (path[j] != '/') {
          // The paths packed are UTF-8: '?' takes a whole character.
          next[j + readUtf8Character(path, j).length] = true;
        }
      }
    }
    reachable = std::move(next);
  }
  return reachable[path.size()];
}

}  // namespace vived::vkt
