/*
 * Forks so that the work's peak is apart from the caller's; the growth comes back through a pipe,
 * and what work returned as the exit status.
 */
#include "support/peak_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vived::testing {
namespace {

std::int64_t statusFieldKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer name. stoll skips blanks and stops at the
    // unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

std::optional<ChildRun> runInChildMeasuringPeak(const std::function<int()>& work) {
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(ends[0]);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from now
    const std::int64_t start = statusFieldKiB("VmRSS");
    const int status = work();
    const std::int64_t growth = statusFieldKiB("VmHWM") - start;
    const bool sent = write(ends[1], &growth, sizeof growth) == sizeof growth;
    // _exit skips the atexit handlers and stdio buffers inherited from the parent.
    _exit(sent ? status : 120);
  }
  // Without this close, the read below would block for good if the child died before sending.
  close(ends[1]);
  ChildRun run;
  const bool received = read(ends[0], &run.peakGrowthKiB, sizeof run.peakGrowthKiB) ==
                        static_cast<ssize_t>(sizeof run.peakGrowthKiB);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!received || !WIFEXITED(status)) return std::nullopt;
  run.exitStatus = WEXITSTATUS(status);
  return run;
}

}  // namespace vived::testing
