#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run_program.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  vived::platform::installInterruptHandlers();
  std::vector<std::string> arguments(argv, argv + argc);
  vived::SystemConsole console;
  return vived::runProgram(arguments, console);
}
