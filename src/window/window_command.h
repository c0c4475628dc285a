// vkt window: serves the page for the game folder until it is quit.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vived::window {

int runWindow(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vived::window
