// Runs the vkt program in process, with its output collected.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "vkt/commands.h"

namespace vived::testing {

struct VktRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline VktRun runVkt(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  VktRun run;
  run.status = vkt::runVkt(arguments, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace vived::testing
