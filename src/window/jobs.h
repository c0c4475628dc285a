// The changes that the window makes (installs, undos, forgets) run here, one
// at a time and in the order asked, on a thread of their own, so that the
// request that asked is answered at once and the page follows the progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vived::window {

enum class JobKind { install, undo, forget };
enum class JobState { waiting, running, done, failed };

struct JobProgress {
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};
};

// What a job gives: the result as JSON text, or the error's code.
struct JobOutcome {
  std::optional<std::string> resultJson;
  std::string error;
};

struct JobStatus {
  int id = 0;
  JobKind kind = JobKind::install;
  JobState state = JobState::waiting;
  std::int64_t done = 0;
  std::int64_t total = 0;
  JobOutcome outcome;
};

using JobWork = std::function<JobOutcome(JobProgress& progress)>;

class JobRunner {
 public:
  JobRunner();
  ~JobRunner();  // lets the jobs asked for end first
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Queues work behind the changes asked before it; gives its number.
  int start(JobKind kind, JobWork work);
  // The job numbered id, or the last one asked for; none before the first.
  std::optional<JobStatus> status(std::optional<int> id = std::nullopt) const;
  // Whether a job runs or waits.
  bool busy() const;
  // Runs change between jobs, as one of them: nothing else changes the game
  // folder meanwhile.
  void exclusively(const std::function<void()>& change);

 private:
  struct Job {
    JobStatus status;
    JobWork work;
    JobProgress progress;
  };
  void serve();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<int, std::unique_ptr<Job>> jobs_;
  std::deque<Job*> queue_;
  int lastId_ = 0;
  bool running_ = false;
  bool ending_ = false;
  std::mutex changing_;  // held while a change runs
  std::thread worker_;
};

const char* jobKindName(JobKind kind);
const char* jobStateName(JobState state);

}  // namespace vived::window
