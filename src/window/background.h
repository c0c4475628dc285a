// Reads that take longer than a request may (verifying every installed
// file, examining every add-on, planning a large one) run on a thread of
// their own. A request starts one and answers at once with what is known
// and the read's number; the page asks again with that number until the
// read is done. Reads take no writer lock: they never keep a change waiting;
// they hold the game folder (a shared lock) so that it is not changed under
// them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace vived::window {

// How far a read got, for the page's progress.
struct ReadProgress {
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};
};

template <class Result>
class BackgroundRead {
 public:
  using Read = std::function<Result(ReadProgress& progress)>;

  struct Snapshot {
    bool running = false;
    std::shared_ptr<const Result> last;
    std::uint64_t lastRead = 0;  // the number of the read that gave last
    std::int64_t done = 0;
    std::int64_t total = 0;
  };

  // ended, when given, is told after each read, from the read's thread.
  // folder, when given, is held shared from a read's start until its result
  // is kept: one who holds it alone sees no read half done.
  explicit BackgroundRead(Read read, std::function<void()> ended = {},
                          std::shared_mutex* folder = nullptr)
      : read_(std::move(read)), ended_(std::move(ended)), folder_(folder) {}
  ~BackgroundRead() {  // lets a running read end: it uses what its owner holds
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      again_ = false;
    }
    if (thread_.joinable()) thread_.join();
  }
  BackgroundRead(const BackgroundRead&) = delete;
  BackgroundRead& operator=(const BackgroundRead&) = delete;

  // Asks for a read that begins from now on: one starts, or, while one
  // runs, another after it, since what it reads may have changed after it
  // began. Gives the number of that read: its result is there once
  // snapshot().lastRead reaches it.
  std::uint64_t refresh() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
      again_ = true;
      return started_ + 1;
    }
    running_ = true;
    if (thread_.joinable()) thread_.join();  // the last read, ended already
    thread_ = std::thread([this] { serve(); });
    return started_ + 1;
  }

  // Gives the result up, so that a large one is not kept once served.
  void drop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    last_.reset();
  }

  // The number of the newest read asked for; 0 before the first. A number
  // above it names no read.
  std::uint64_t asked() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return started_ + (again_ ? 1 : 0);
  }

  Snapshot snapshot() const {
    std::unique_lock<std::mutex> lock(mutex_);
    return snapshotLocked();
  }

  // The snapshot once read number is done, or after at most patience: a
  // short read is answered whole, a long one keeps nobody waiting.
  Snapshot waitFor(std::uint64_t read, std::chrono::milliseconds patience) const {
    std::unique_lock<std::mutex> lock(mutex_);
    readEnded_.wait_for(lock, patience, [&] { return lastRead_ >= read; });
    return snapshotLocked();
  }

 private:
  Snapshot snapshotLocked() const {
    // An ended read's thread is let go here, not kept until the next one.
    if (!running_ && thread_.joinable()) thread_.join();
    return Snapshot{running_, last_, lastRead_, progress_.done.load(), progress_.total.load()};
  }

  void serve() {
    for (;;) {
      std::uint64_t number = 0;
      std::shared_lock<std::shared_mutex> folder;
      if (folder_) folder = std::shared_lock<std::shared_mutex>(*folder_);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        number = ++started_;
        progress_.done = 0;
        progress_.total = 0;
      }
      auto result = std::make_shared<const Result>(read_(progress_));
      if (ended_) ended_();
      const std::lock_guard<std::mutex> lock(mutex_);
      last_ = std::move(result);
      lastRead_ = number;
      if (folder) folder.unlock();
      readEnded_.notify_all();
      if (!again_) {
        running_ = false;
        return;
      }
      again_ = false;
    }
  }

  Read read_;
  std::function<void()> ended_;
  std::shared_mutex* folder_;
  mutable std::mutex mutex_;
  mutable std::condition_variable readEnded_;
  ReadProgress progress_;
  bool running_ = false;
  bool again_ = false;
  std::uint64_t started_ = 0;
  std::uint64_t lastRead_ = 0;
  std::shared_ptr<const Result> last_;
  mutable std::thread thread_;
};

}  // namespace vived::window
