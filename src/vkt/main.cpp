// vkt: makes, lists and checks VKT archives.
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vkt/commands.h"

int main(int argc, char** argv) {
  vived::platform::installInterruptHandlers();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const int status = vived::vkt::runVkt(arguments, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
