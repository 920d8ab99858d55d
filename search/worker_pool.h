#ifndef THISTLE_SEARCH_WORKER_POOL_H_
#define THISTLE_SEARCH_WORKER_POOL_H_

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"

// A fixed set of threads that run tasks from one queue, oldest first. It
// knows nothing of what the tasks do.
//
// Thread safety: Start, Submit and the destructor belong to the owning
// thread. `queue_` and `quit_` are guarded by `mutex_`. Submitting a task
// happens before it runs (the queue's lock); anything a task hands back to
// the owner it publishes itself.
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
  void Submit(Task task);

  // Stack of each thread: the tasks are shallow, and small stacks let many
  // threads start under a tight address-space limit.
  static constexpr size_t kStackBytes = 1u << 20;

 private:
  WorkerPool() = default;
  static void* Main(void* arg);
  void Work(int index);

  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable work_cv_;  // a task was queued, or quit
  std::deque<Task> queue_;
  bool quit_ = false;
};

#endif  // THISTLE_SEARCH_WORKER_POOL_H_
