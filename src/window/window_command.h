// vkt window: serves the page for the game folder until it is quit.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vived::window {

int runWindow(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Adds "vkt window" to vkt's commands, after the others; vkt's main calls it
// first thing, since vkt knows nothing of the window.
void addWindowCommand();

}  // namespace vived::window
