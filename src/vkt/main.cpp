// vkt: makes, lists and checks VKT archives.
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vkt/commands.h"

int main(int argc, char** argv) {
  vived::platform::installInterruptHandlers();
  std::vector<std::string> arguments = vived::platform::programArguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  const int status = vived::vkt::runVkt(arguments, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
