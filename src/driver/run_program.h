// One run of the program, from the version banner to the final key press.
#pragma once

#include <string>
#include <vector>

#include "common/console.h"
#include "platform/file_system.h"

namespace vived {

// arguments[0] is the program's own name; only arguments[1] is used. files is
// opened on the working folder, the game folder. Gives the exit status: 1
// after a refusal, else the code of the final key.
int runProgram(const std::vector<std::string>& arguments, Console& console,
               platform::FileSystem& files);

}  // namespace vived
