/*
 * Draws a copy's progress over itself on one terminal line. The constructor settles whether
 * anything is shown, update redraws the line at intervals, and erase clears what was drawn.
 */
#include "terminal/progress.h"

#include "common/text.h"
#include "platform/platform.h"

namespace vived {
namespace {

constexpr double kMebibyte = 1024.0 * 1024.0;
constexpr double kRedrawSeconds = 0.2;

}  // namespace

ProgressLine::ProgressLine(std::int64_t total)
    : total_(total), active_(total > kThreshold && platform::standardErrorIsTerminal()) {
  if (active_) started_ = lastDrawn_ = platform::monotonicSeconds();
}

void ProgressLine::update(std::int64_t done) {
  if (!active_) return;
  const double now = platform::monotonicSeconds();
  // The call with done at total_ is drawn even within the 0.2 seconds, so the line ends on the
  // full size.
  if (now - lastDrawn_ < kRedrawSeconds && done < total_) return;
  lastDrawn_ = now;
  const double elapsed = now - started_;
  const double rate = elapsed > 0 ? static_cast<double>(done) / kMebibyte / elapsed : 0.0;
  platform::writeError(formatText("\r%.1f of %.1f MiB (%.1f MiB/s)\x1b[K",
                                  static_cast<double>(done) / kMebibyte,
                                  static_cast<double>(total_) / kMebibyte, rate));
  shown_ = true;
}

void ProgressLine::erase() {
  if (!shown_) return;
  platform::writeError("\r\x1b[K");
  shown_ = false;
}

platform::CopyProgress ProgressLine::callback() {
  if (!active_) return {};
  // The callback captures this, so it must not be called after the ProgressLine is gone.
  return [this](std::int64_t done) { update(done); };
}

}  // namespace vived
