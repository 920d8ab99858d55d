#include "search/worker_pool.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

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
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  work_cv_.notify_all();
  for (pthread_t t : threads_) pthread_join(t, nullptr);
}

void WorkerPool::Submit(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  work_cv_.notify_one();
}

void* WorkerPool::Main(void* arg) {
  StartArg_t start = *static_cast<StartArg_t*>(arg);
  delete static_cast<StartArg_t*>(arg);
  start.pool->Work(start.index);
  return nullptr;
}

void WorkerPool::Work(int index) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task(index);
    task = nullptr;  // whatever it holds goes before the next wait
    lock.lock();
  }
}
