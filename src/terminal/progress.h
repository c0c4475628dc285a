// A one-line progress indicator for long copies, on standard error and only
// when that is a terminal, so that standard output stays exactly as it is.
#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace vived {

class ProgressLine {
 public:
  // Copies up to this size show no progress.
  static constexpr std::int64_t kThreshold = 64LL * 1024 * 1024;

  explicit ProgressLine(std::int64_t total);
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws the line now and then.
  void update(std::int64_t done);
  // Removes the line, before the copy's own message is printed.
  void erase();
  // For platform::StagedFile::copyFrom; empty when nothing is shown.
  platform::CopyProgress callback();

 private:
  std::int64_t total_;
  bool shown_ = false;
  bool active_;
  double started_ = 0;
  double lastDrawn_ = 0;
};

}  // namespace vived
