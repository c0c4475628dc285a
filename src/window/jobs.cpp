/*
 * One worker thread takes jobs in the order they were started and runs each without holding
 * mutex_, so status and busy can answer while a job works. mutex_ guards the map, the queue and
 * the flags, while changing_ is held only around a change itself. The map owns the jobs and the
 * queue points into it, so a job may leave the map only after it has ended.
 */
#include "window/jobs.h"

namespace vived::window {

namespace {
// Finished jobs kept for GET /api/job?job=N; older ones are dropped.
constexpr std::size_t kJobsKept = 64;
}  // namespace

// worker_ is declared last, so the mutexes, queue and flags exist before serve() touches them.
JobRunner::JobRunner() : worker_([this] { serve(); }) {}

JobRunner::~JobRunner() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

int JobRunner::start(JobKind kind, JobWork work) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto job = std::make_unique<Job>();
  job->status.id = ++lastId_;
  job->status.kind = kind;
  job->work = std::move(work);
  queue_.push_back(job.get());
  const int id = job->status.id;
  jobs_[id] = std::move(job);
  // Ids rise, so begin() is the oldest job. One that waits or runs stops the dropping, and the map
  // may then hold more than kJobsKept.
  while (jobs_.size() > kJobsKept && jobs_.begin()->second->status.state >= JobState::done) {
    jobs_.erase(jobs_.begin());
  }
  lock.unlock();
  wake_.notify_all();
  return id;
}

std::optional<JobStatus> JobRunner::status(std::optional<int> id) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = id ? jobs_.find(*id) : (jobs_.empty() ? jobs_.end() : std::prev(jobs_.end()));
  if (found == jobs_.end()) return std::nullopt;
  JobStatus status = found->second->status;
  // The counters are atomic because the running work updates them without mutex_.
  status.done = found->second->progress.done.load();
  status.total = found->second->progress.total.load();
  return status;
}

bool JobRunner::busy() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return running_ || !queue_.empty();
}

// Waits for a running job to end. Work that already runs under changing_ must not call this, as
// one thread cannot lock it twice.
void JobRunner::exclusively(const std::function<void()>& change) {
  const std::lock_guard<std::mutex> lock(changing_);
  change();
}

void JobRunner::serve() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;  // ending, with nothing left to do
    Job* job = queue_.front();
    queue_.pop_front();
    running_ = true;
    job->status.state = JobState::running;
    lock.unlock();
    JobOutcome outcome;
    {
      const std::lock_guard<std::mutex> change(changing_);
      outcome = job->work(job->progress);
    }
    lock.lock();
    job->status.state = outcome.resultJson ? JobState::done : JobState::failed;
    job->status.outcome = std::move(outcome);
    job->work = nullptr;
    running_ = false;
  }
}

const char* jobKindName(JobKind kind) {
  switch (kind) {
    case JobKind::install:
      return "install";
    case JobKind::undo:
      return "undo";
    case JobKind::forget:
      return "forget";
  }
  return "";
}

const char* jobStateName(JobState state) {
  switch (state) {
    case JobState::waiting:
      return "queued";
    case JobState::running:
      return "running";
    case JobState::done:
      return "done";
    case JobState::failed:
      return "failed";
  }
  return "";
}

}  // namespace vived::window
