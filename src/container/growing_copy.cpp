/*
 * Lets one thread read a file while another still inflates into it. The writer raises a byte total
 * and finally sets an end state, both under one mutex, and readers sleep until the total covers
 * their request or the state changes. Reads and copies turn the file position into an absolute
 * total to wait for before touching the file. Without a call to ended(), a reader short of bytes
 * stays blocked.
 */
#include "container/growing_copy.h"

#include <algorithm>

namespace vived {
namespace {

// A copy waits for this much at a time: large enough that a copy inside the
// kernel is worth its call, small enough to follow the inflating closely.
constexpr std::int64_t kCopyPiece = 4 * 1024 * 1024;

}  // namespace

void InflateProgress::advanced(std::int64_t written) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    written_ = written;
  }
  changed_.notify_all();
}

void InflateProgress::ended(bool sound) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    state_ = sound ? State::inflated : State::failed;
  }
  changed_.notify_all();
}

std::int64_t InflateProgress::waitFor(std::int64_t end) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return written_ >= end || state_ != State::inflating; });
  // Failure wins over the total, even when the bytes asked for are there. After a sound end the
  // total may still be below end, so callers compare.
  return state_ == State::failed ? -1 : written_;
}

InflateProgress::State InflateProgress::waitForEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return state_ != State::inflating; });
  return state_;
}

bool GrowingCopy::waitForBytes(std::int64_t count) {
  const std::int64_t at = written_->position();
  if (at < 0) return false;
  return progress_.waitFor(at + count) >= at + count;
}

std::int64_t GrowingCopy::read(char* buffer, std::size_t size) {
  const std::int64_t at = written_->position();
  if (at < 0) return -1;
  const std::int64_t wanted = std::min(static_cast<std::int64_t>(size), size_ - at);
  // At the declared end this reports a failure already known, but 0 does not prove the member
  // sound.
  if (wanted <= 0) return progress_.waitFor(at) < 0 ? -1 : 0;
  const std::int64_t written = progress_.waitFor(at + wanted);
  if (written < at + wanted) return -1;  // failed, or ended short of its declared size
  return written_->read(buffer, static_cast<std::size_t>(wanted));
}

platform::CopyResult GrowingCopy::copyInto(platform::StagedFile& target, std::int64_t count,
                                           const platform::CopyProgress& progress) {
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t piece = std::min(count - done, kCopyPiece);
    if (!waitForBytes(piece)) return platform::CopyResult::readFailed;
    platform::CopyProgress told;
    // Each piece counts from zero, so done is added: for 10 MiB, the third piece reports from 8
    // MiB on.
    if (progress) told = [&progress, done](std::int64_t copied) { progress(done + copied); };
    const platform::CopyResult result = target.copyFrom(*written_, piece, told);
    if (result != platform::CopyResult::copied) return result;
    done += piece;
  }
  return platform::CopyResult::copied;
}

}  // namespace vived
