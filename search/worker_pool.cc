#include "search/worker_pool.h"

#include <sched.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace thistle {

namespace {

struct StartArg_t {
  WorkerPool* pool;
  int index;
};

}  // namespace

Status WorkerPool::Start(int threads, size_t headroom, std::unique_ptr<WorkerPool>* pool,
                         std::string* shortfall) {
  std::unique_ptr<WorkerPool> p(new WorkerPool());
  // Address space held back while the stacks are mapped, given back after.
  void* reserve = headroom == 0 ? MAP_FAILED
                                : mmap(nullptr, headroom, PROT_NONE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Threads that each have a core of their own may spin while they wait
  // for work; more threads than cores would spin on the cores that the
  // working ones need.
  p->spin_ = threads <= static_cast<int>(std::thread::hardware_concurrency());
  p->threads_.reserve(static_cast<size_t>(threads));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  int error = 0;
  for (int i = 0; i < threads; ++i) {
    // The argument lives on the heap until the thread has read it.
    StartArg_t* arg = new StartArg_t{p.get(), i};
    pthread_t thread;
    error = pthread_create(&thread, &attr, &WorkerPool::Main, arg);
    if (error != 0) {
      delete arg;
      break;
    }
    p->threads_.push_back(thread);
  }
  pthread_attr_destroy(&attr);
  if (reserve != MAP_FAILED) munmap(reserve, headroom);
  shortfall->clear();
  if (p->threads_.empty()) {
    return Status::Error("cannot start " + std::to_string(threads) + " worker thread" +
                         (threads == 1 ? "" : "s") + ": " + strerror(error));
  }
  if (p->size() < threads) {
    *shortfall = "started " + std::to_string(p->size()) + " of " + std::to_string(threads) +
                 " worker threads (" + strerror(error) + ")";
  }
  *pool = std::move(p);
  return Status::Ok();
}

WorkerPool::~WorkerPool() {
  {
    MutexLock lock(&mutex_);
    quit_ = true;
    quitting_.store(true, std::memory_order_relaxed);
  }
  work_cv_.NotifyAll();
  for (pthread_t t : threads_) pthread_join(t, nullptr);
}

void WorkerPool::Submit(Task task) {
  bool wake;
  {
    MutexLock lock(&mutex_);
    queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    wake = sleepers_ > 0;
  }
  if (wake) work_cv_.NotifyOne();
}

void WorkerPool::SubmitAll(std::vector<Task>* tasks) {
  if (tasks->empty()) return;
  const size_t count = tasks->size();
  bool wake;
  {
    MutexLock lock(&mutex_);
    for (Task& task : *tasks) queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    wake = sleepers_ > 0;
  }
  tasks->clear();
  // Waking a sleeping thread is a system call, and on a virtual machine a
  // slow one: tens of microseconds. Threads polling for work need none,
  // and one call wakes all that sleep.
  if (!wake) return;
  if (count == 1) {
    work_cv_.NotifyOne();
  } else {
    work_cv_.NotifyAll();
  }
}

void* WorkerPool::Main(void* arg) {
  StartArg_t start = *static_cast<StartArg_t*>(arg);
  delete static_cast<StartArg_t*>(arg);
  start.pool->Work(start.index);
  return nullptr;
}

void WorkerPool::Work(int index) {
  Task task;
  for (;;) {
    // 1. A thread that has a core of its own polls for a task a while.
    if (!spin_ || !PollForTask(&task)) {
      // 2. Then it sleeps until one is queued.
      MutexLock lock(&mutex_);
      ++sleepers_;
      while (!quit_ && queue_.empty()) work_cv_.Wait(&mutex_);
      --sleepers_;
      if (quit_) return;
      task = PopLocked();
    }
    task(index);
    task = nullptr;  // whatever it holds goes before the next wait
  }
}

WorkerPool::Task WorkerPool::PopLocked() {
  Task task = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size(), std::memory_order_relaxed);
  return task;
}

bool WorkerPool::PollForTask(Task* task) {
  // A thread put to sleep costs whoever queues the next task a system call
  // to wake it, and on a virtual machine that call takes tens of
  // microseconds: in a pass that meets candidates often, the thread that
  // queues the chunks spent most of its time waking workers. Gaps between
  // tasks are mostly shorter than this wait. The lock is only tried: a
  // thread blocked on it would be put to sleep, and waking it is the same
  // system call. A thread that finds the queue emptied by another goes on
  // polling. Yielding now and then lets the queueing thread have a core.
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  for (int n = 1;; ++n) {
    if (quitting_.load(std::memory_order_relaxed)) return false;
    if (queued_.load(std::memory_order_relaxed) != 0 && mutex_.TryLock()) {
      const bool got = !queue_.empty() && !quit_;
      if (got) *task = PopLocked();
      mutex_.Unlock();
      if (got) return true;
    }
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
    if (n % 64 == 0) {
      sched_yield();
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }
}

}  // namespace thistle
