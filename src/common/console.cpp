#include "common/console.h"

#include <cstdarg>

#include "common/text.h"
#include "platform/platform.h"

namespace vived {

void Console::print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write(formatTextV(format, arguments));
  va_end(arguments);
}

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
