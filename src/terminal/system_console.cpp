/*
 * Forwards each console call to the platform function for it and keeps no state of its own.
 */
#include "terminal/system_console.h"

#include "platform/platform.h"

namespace vived {

void SystemConsole::write(std::string_view text) {
  platform::writeOut(text);
}

std::string SystemConsole::readLine() {
  return platform::readLine();
}

bool SystemConsole::keysFromTerminal() const {
  return platform::keysComeFromTerminal();
}

int SystemConsole::readKey() {
  return platform::readKey();
}

}  // namespace vived
