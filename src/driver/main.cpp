#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/installer.h"
#include "driver/run_program.h"
#include "journal/journaling_file_system.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "terminal/system_console.h"

int main(int argc, char** argv) {
  vived::platform::installInterruptHandlers();
  std::vector<std::string> arguments = vived::platform::programArguments(argc, argv);
  // The folder it starts in is held from here on: relative paths lead there
  // whatever happens to the working folder.
  const vived::platform::FolderInUse startFolder(
      vived::platform::GameFolder::startFolder()->named("."));
  vived::SystemConsole console;
  // The command line is fixed; the threads that write new files are set
  // apart from it.
  const char* jobs = std::getenv("VIVED_JOBS");
  vived::setNewFileWorkers(vived::parseNewFileWorkers(jobs != nullptr ? jobs : "")
                               .value_or(vived::defaultNewFileWorkers()));
  // Every installation is journaled so that it can be undone (vkt undo).
  std::unique_ptr<vived::journal::InstallFileSystem> files =
      vived::journal::openInstallFileSystem(std::cerr);
  return vived::runProgram(
      arguments, console, *files,
      [&files](vived::InstallObserver& inner) { return files->observe(inner); },
      [&files] { files->closeJournal(); },
      [&files](const std::string& path) { files->noteAddOn(path); });
}
