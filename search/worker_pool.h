#ifndef THISTLE_SEARCH_WORKER_POOL_H_
#define THISTLE_SEARCH_WORKER_POOL_H_

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"

namespace thistle {

// A fixed set of threads that run tasks from one queue, oldest first. It
// knows nothing of what the tasks do.
//
// Thread safety: Start, Submit, SubmitAll and the destructor belong to the
// owning thread. `queue_`, `quit_` and `sleepers_` are guarded by
// `mutex_`. Submitting a task happens before it runs (the queue's lock);
// anything a task hands back to the owner it publishes itself. `queued_`
// (the queue's length) and `quitting_` (quit_) are copies written under
// the lock and read relaxed, without it, by threads polling for work: a
// hint to try the lock and look, never the answer itself. A thread counts
// itself in `sleepers_` under the lock before it waits on `work_cv_`, and
// the submitter reads the count under the same lock as it queues: it
// wakes threads only when some sleep, and none can miss the task.
class WorkerPool {
 public:
  // A task, told the index (0 .. size() - 1) of the thread running it.
  using Task = std::function<void(int worker)>;

  // Starts `threads` threads, keeping `headroom` bytes of address space
  // free for what the caller allocates next (under a tight limit the
  // stacks would take it all). When only some of them can be started, the
  // pool keeps those and `*shortfall` says how many and why; when not even
  // one can, it fails with a message naming the reason.
  static Status Start(int threads, size_t headroom, std::unique_ptr<WorkerPool>* pool,
                      std::string* shortfall);

  // Runs no further queued task; waits for the running ones to end.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return static_cast<int>(threads_.size()); }

  // Queues `task` to run on one of the threads.
  void Submit(Task task) EXCLUDES(mutex_);
  // Queues every task of `tasks`, in order, and empties it: one lock and
  // one wake-up for all of them, where Submit would take one each.
  void SubmitAll(std::vector<Task>* tasks) EXCLUDES(mutex_);

  // Stack of each thread: the tasks are shallow, and small stacks let many
  // threads start under a tight address-space limit.
  static constexpr size_t kStackBytes = 1u << 20;

 private:
  WorkerPool() = default;
  static void* Main(void* arg);
  void Work(int index) EXCLUDES(mutex_);
  // Polls the queue for up to kSpinFor; takes a task into `*task` and
  // returns true, or returns false when none came or the pool quits.
  bool PollForTask(Task* task) EXCLUDES(mutex_);
  // Takes the oldest task; the queue not empty.
  Task PopLocked() REQUIRES(mutex_);

  // How long a thread with nothing to do polls the queue before it sleeps.
  static constexpr std::chrono::microseconds kSpinFor{2000};

  std::vector<pthread_t> threads_;
  Mutex mutex_;
  CondVar work_cv_;  // a task was queued, or quit
  std::deque<Task> queue_ GUARDED_BY(mutex_);
  bool quit_ GUARDED_BY(mutex_) = false;
  bool spin_ = false;                    // set by Start: the threads fit the cores
  int sleepers_ GUARDED_BY(mutex_) = 0;  // threads waiting on work_cv_
  std::atomic<size_t> queued_{0};
  std::atomic<bool> quitting_{false};
};

}  // namespace thistle

#endif  // THISTLE_SEARCH_WORKER_POOL_H_
