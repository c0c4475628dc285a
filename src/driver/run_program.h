// One run of the program, from the version banner to the final key press.
#pragma once

#include <string>
#include <vector>

#include "common/console.h"
#include "platform/file_system.h"

namespace vived {

// What the command line asks for. "--help" or "--version" counts only as
// the one and only argument; anything else names an archive.
enum class Request { kInstall, kHelp, kVersion };
Request requestOf(const std::vector<std::string>& arguments);

// True when the working folder holds the game's marker files, looked for
// through files.
bool isInGameFolder(platform::FileSystem& files);

// arguments[0] is the program's own name; only arguments[1] is used. files is
// opened on the working folder, the game folder. Gives the exit status: 0
// after the usage or the version, 1 after a refusal, else the code of the
// final key.
int runProgram(const std::vector<std::string>& arguments, Console& console,
               platform::FileSystem& files);

}  // namespace vived
