// Measures how much a piece of work adds to a process's peak memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vived::testing {

struct ChildRun {
  int exitStatus = -1;             // what work returned
  std::int64_t peakGrowthKiB = 0;  // peak resident memory above the start
};

// Runs work in a forked child, so that its peak is its own, from a peak
// reset to what is resident at the start. None when the child failed to run.
std::optional<ChildRun> runInChildMeasuringPeak(const std::function<int()>& work);

}  // namespace vived::testing
