// A member's copy read while another thread still inflates into it: reads
// wait for the bytes they need, and fail once the member turns out unsound.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/file_system.h"

namespace vived {

// How far the inflating thread has got, shared with the thread that reads.
class InflateProgress {
 public:
  enum class State { inflating, inflated, failed };

  // Told by the inflating thread: total bytes written so far.
  void advanced(std::int64_t written);
  // Told once the member's last byte is written and its CRC was checked.
  void ended(bool sound);

  // Waits until end bytes are written or inflating has ended; gives the
  // bytes written then, or -1 once the member failed.
  std::int64_t waitFor(std::int64_t end);
  // Waits until inflating has ended; inflated or failed.
  State waitForEnd();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t written_ = 0;
  State state_ = State::inflating;
};

// The copy as the installer reads it: the member's declared size from the
// start, and reads that wait for the inflating thread.
class GrowingCopy final : public platform::ReadableFile {
 public:
  GrowingCopy(std::unique_ptr<platform::ReadableFile> written, std::int64_t size,
              InflateProgress& progress)
      : written_(std::move(written)), size_(size), progress_(progress) {}

  std::int64_t read(char* buffer, std::size_t size) override;
  bool seekTo(std::int64_t offset) override { return written_->seekTo(offset); }
  std::int64_t size() const override { return size_; }
  std::int64_t position() const override { return written_->position(); }
  void dropBytesOnceRead() override { written_->dropBytesOnceRead(); }

  // Copies count bytes from the read position into target a piece at a
  // time, each once it is written, so that the copy may happen inside the
  // kernel as from any file of the system's.
  platform::CopyResult copyInto(platform::StagedFile& target, std::int64_t count,
                                const platform::CopyProgress& progress);

 private:
  // Waits for count bytes from the read position; false when they never come.
  bool waitForBytes(std::int64_t count);

  std::unique_ptr<platform::ReadableFile> written_;
  std::int64_t size_;
  InflateProgress& progress_;
};

}  // namespace vived
