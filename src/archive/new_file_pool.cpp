#include "archive/new_file_pool.h"

#include <utility>

#include "common/paths.h"
#include "platform/game_folder.h"

namespace vived {

// The workers work in the game folder of the thread that made the pool.
NewFilePool::NewFilePool(unsigned workers) {
  const std::shared_ptr<const platform::GameFolder> folder = platform::sharedGameFolderInUse();
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this, folder] {
      const platform::FolderInUse inFolder(folder);
      work();
    });
  }
}

// Whatever is still queued is written and committed first: a file handed in
// is never left half done.
NewFilePool::~NewFilePool() {
  sendGroup();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workWaiting_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool NewFilePool::sharesAName(std::string_view path) const {
  if (keys_.empty()) return false;
  const std::string key = pathCaseKey(path);
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size() && key[i] != '/') continue;
    if (keys_.count(key.substr(0, i)) != 0) return true;
  }
  return false;
}

bool NewFilePool::hasRoomFor(std::size_t size) const {
  if (inOrder_.empty()) return true;
  return inOrder_.size() < kMostFiles && bytesInFlight_ + size <= kMostBytes;
}

void NewFilePool::submit(std::unique_ptr<platform::StagedFile> file, std::vector<char> bytes,
                         NewFileDone entry) {
  auto job = std::make_unique<Job>();
  job->file = std::move(file);
  job->bytes = std::move(bytes);
  // The name it takes on disk: the entry's own may be in the add-on's code
  // page, which the names asked about are not.
  job->key = pathCaseKey(job->file->target());
  job->entry = std::move(entry);
  job->size = job->bytes.size();
  bytesInFlight_ += job->size;
  keys_.insert(job->key);
  unsent_.push_back(job.get());
  inOrder_.push_back(std::move(job));
  if (unsent_.size() >= kGroup) sendGroup();
}

void NewFilePool::sendGroup() {
  if (unsent_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    toDo_.insert(toDo_.end(), unsent_.begin(), unsent_.end());
  }
  unsent_.clear();
  workWaiting_.notify_all();
}

bool NewFilePool::isDone(const Job& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  return job.done;
}

void NewFilePool::waitFor(const Job& job) {
  sendGroup();
  std::unique_lock<std::mutex> lock(mutex_);
  awaited_ = &job;
  jobDone_.wait(lock, [&job] { return job.done; });
  awaited_ = nullptr;
}

NewFilePool::Job NewFilePool::takeFront() {
  std::unique_ptr<Job> job = std::move(inOrder_.front());
  inOrder_.pop_front();
  bytesInFlight_ -= job->size;
  keys_.erase(keys_.find(job->key));
  return std::move(*job);
}

void NewFilePool::work() {
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workWaiting_.wait(lock, [this] { return stopping_ || !toDo_.empty(); });
      if (toDo_.empty()) return;  // stopping, and nothing is left
      job = toDo_.front();
      toDo_.pop_front();
    }
    writeAndCommit(*job);
    bool awaited = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
      awaited = job == awaited_;
    }
    if (awaited) jobDone_.notify_one();
  }
}

void NewFilePool::writeAndCommit(Job& job) {
  platform::StagedFile& file = *job.file;
  if (!file.write(job.bytes.data(), job.bytes.size())) {
    file.discard();
    job.entry.outcome = NewFileOutcome::writeFailed;
  } else {
    switch (file.commit()) {
      case platform::CommitResult::committed:
        job.entry.outcome = NewFileOutcome::committed;
        break;
      case platform::CommitResult::targetRefused:
        job.entry.outcome = NewFileOutcome::targetRefused;
        break;
      case platform::CommitResult::failed:
        job.entry.outcome = NewFileOutcome::commitFailed;
        break;
    }
  }
  // Let go here, where the layers' locks are taken anyway.
  job.file.reset();
  std::vector<char>().swap(job.bytes);
}

}  // namespace vived
