// Runs one of vkt's commands in this process, as its main would, with its
// output collected.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vived::testing {

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

using Command = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);

inline CommandRun runCommand(Command command, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  CommandRun result;
  result.status = command(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace vived::testing
