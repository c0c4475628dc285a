// New files written and put in place on worker threads while the installer
// goes on deciding. The installer stages each file and reads its bytes; a
// worker writes and commits it. Outcomes come back in the order the files
// were handed in, so that they are told in the order of the entries.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/file_system.h"

namespace vived {

enum class NewFileOutcome {
  committed,
  targetRefused,  // a target seen missing was there after all and cannot be replaced
  commitFailed,
  writeFailed,
};

// One new file: what the installer tells of it once it is done.
struct NewFileDone {
  std::string path;
  std::string stored;
  NewFileOutcome outcome = NewFileOutcome::committed;
};

class NewFilePool {
 public:
  // At most this many files, and this many of their bytes, wait or are
  // being written at once: memory stays flat, and the temporary files that
  // an interrupt removes stay within their slots.
  static constexpr std::size_t kMostFiles = 64;
  static constexpr std::size_t kMostBytes = 2 * 1024 * 1024;
  // Larger files are written by the installer itself.
  static constexpr std::size_t kLargestFile = 256 * 1024;

  explicit NewFilePool(unsigned workers);
  ~NewFilePool();
  NewFilePool(const NewFilePool&) = delete;
  NewFilePool& operator=(const NewFilePool&) = delete;

  // Hands a staged file and all its bytes to the workers; waits first while
  // too many are in flight, handing the ones done to tell meanwhile.
  template <typename Tell>
  void add(std::unique_ptr<platform::StagedFile> file, std::vector<char> bytes, NewFileDone entry,
           Tell tell) {
    while (!hasRoomFor(bytes.size())) {
      // Half the line at once, so that the installer sleeps less often.
      waitFor(*inOrder_[inOrder_.size() / 2]);
      tellFinished(tell);
    }
    submit(std::move(file), std::move(bytes), std::move(entry));
  }

  // Hands the files done at the front of the line to tell, without waiting.
  template <typename Tell>
  void tellFinished(Tell tell) {
    while (!inOrder_.empty() && isDone(*inOrder_.front())) tell(takeFront().entry);
  }

  // Waits for every file in flight and hands each to tell, in order.
  template <typename Tell>
  void drain(Tell tell) {
    while (!inOrder_.empty()) {
      waitFor(*inOrder_.front());
      tell(takeFront().entry);
    }
  }

  bool idle() const { return inOrder_.empty(); }

  // Whether a file in flight has path's name, or the name of a folder on
  // path, in any letter case (path as the file system is given it, as the
  // staged files name their targets): path's entry must wait for it.
  bool sharesAName(std::string_view path) const;

 private:
  struct Job {
    std::unique_ptr<platform::StagedFile> file;
    std::vector<char> bytes;
    NewFileDone entry;
    std::size_t size = 0;
    std::string key;
    bool done = false;
  };

  // Files handed to the workers in groups of this many, so that a worker
  // wakes for several.
  static constexpr std::size_t kGroup = 8;

  bool hasRoomFor(std::size_t size) const;
  void submit(std::unique_ptr<platform::StagedFile> file, std::vector<char> bytes,
              NewFileDone entry);
  // Hands the files not yet handed to the workers.
  void sendGroup();
  bool isDone(const Job& job);
  // Sends what waits to be sent, then sleeps until job is done.
  void waitFor(const Job& job);
  // The front file, done.
  Job takeFront();
  void work();
  static void writeAndCommit(Job& job);

  std::vector<std::thread> workers_;
  // Touched by the installer's thread only.
  std::deque<std::unique_ptr<Job>> inOrder_;
  std::vector<Job*> unsent_;
  std::unordered_multiset<std::string> keys_;
  std::size_t bytesInFlight_ = 0;
  // Shared with the workers.
  mutable std::mutex mutex_;
  std::condition_variable workWaiting_;
  std::condition_variable jobDone_;
  std::deque<Job*> toDo_;
  const Job* awaited_ = nullptr;  // the one the installer sleeps for
  bool stopping_ = false;
};

}  // namespace vived
