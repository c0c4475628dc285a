// One run of the program, from the version banner to the final key press.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/install_observer.h"
#include "platform/file_system.h"

namespace vived {

// What the command line asks for. "--help" or "--version" counts only as
// the one and only argument; anything else names an archive.
enum class Request { kInstall, kHelp, kVersion };
Request requestOf(const std::vector<std::string>& arguments);

// arguments[0] is the program's own name; only arguments[1] is used. files is
// opened on the working folder, the game folder. Gives the exit status: 0
// after the usage or the version, 1 after a refusal, else the code of the
// final key.
// layer, when given, wraps the reporter that installations are told to (the
// install journal's observer). installsEnded, when given, is called once
// the installations are over, before the final key is waited for (the
// journal is closed there, so that a console left open holds nothing).
// addOnChosen, when given, is told the add-on file before it is installed
// (the journal records its bytes' hash).
using InstallObserverLayer = std::function<std::unique_ptr<InstallObserver>(InstallObserver&)>;
int runProgram(const std::vector<std::string>& arguments, Console& console,
               platform::FileSystem& files, const InstallObserverLayer& layer = {},
               const std::function<void()>& installsEnded = {},
               const std::function<void(const std::string&)>& addOnChosen = {});

}  // namespace vived
