// vkt: makes, lists and checks VKT archives.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/game_folder.h"
#include "platform/platform.h"
#include "vkt/commands.h"
#ifdef VIVED_WINDOW
#include "window/window_command.h"
#endif

int main(int argc, char** argv) {
#ifdef VIVED_WINDOW
  vived::window::addWindowCommand();
#endif
  vived::platform::installInterruptHandlers();
  std::vector<std::string> arguments = vived::platform::programArguments(argc, argv);
  // The folder it starts in is held from here on: relative paths lead there
  // whatever happens to the working folder.
  const vived::platform::FolderInUse startFolder(
      vived::platform::GameFolder::startFolder()->named("."));
  if (!arguments.empty()) arguments.erase(arguments.begin());
  // Text for a console goes to it as UTF-16; else the bytes as they are.
  const std::unique_ptr<std::streambuf> out = vived::platform::consoleStreamBuffer(1);
  const std::unique_ptr<std::streambuf> err = vived::platform::consoleStreamBuffer(2);
  std::streambuf* const ownOut = out ? std::cout.rdbuf(out.get()) : nullptr;
  std::streambuf* const ownErr = err ? std::cerr.rdbuf(err.get()) : nullptr;
  if (err) std::cerr.setf(std::ios::unitbuf);
  const int status = vived::vkt::runVkt(arguments, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  if (ownOut != nullptr) std::cout.rdbuf(ownOut);
  if (ownErr != nullptr) std::cerr.rdbuf(ownErr);
  return status;
}
