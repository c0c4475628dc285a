#include <memory>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/run_program.h"
#include "platform/file_system.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  vived::platform::installInterruptHandlers();
  std::vector<std::string> arguments(argv, argv + argc);
  vived::SystemConsole console;
  std::unique_ptr<vived::platform::FileSystem> files = vived::platform::openFileSystem(".");
  return vived::runProgram(arguments, console, *files);
}
