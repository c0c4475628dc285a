// Writes small ZIP containers for tests, through minizip.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vived::testing {

// Members in the order given, deflated; gives false when minizip fails.
bool writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace vived::testing
