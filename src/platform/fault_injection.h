// Test hooks that make the platform's file operations fail on purpose, for
// the faults a test cannot cause through the system itself (a read that
// fails part-way, for one). Disarmed unless a test arms them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vived::platform::faults {

struct FaultPlan {
  std::int64_t readsFailAfter = -1;   // bytes read from input files before reads fail
  std::int64_t writesFailAfter = -1;  // bytes written to replacement files before writes fail
  bool commitFails = false;           // a written file cannot be renamed over its target
  bool makeFolderFails = false;
  bool noHardLinks = false;  // the file system behaves as one without hard links
};

void arm(const FaultPlan& plan);
void disarm();
bool armed();

// For the platform implementations: how many of want bytes may be read or
// written now, or -1 when the operation is to fail.
std::int64_t takeRead(std::size_t want);
std::int64_t takeWrite(std::size_t want);
bool commitAllowed();
bool makeFolderAllowed();
bool hardLinksAllowed();

// Disarms when it goes out of scope.
class ScopedFaults {
 public:
  explicit ScopedFaults(const FaultPlan& plan) { arm(plan); }
  ~ScopedFaults() { disarm(); }
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
};

}  // namespace vived::platform::faults
