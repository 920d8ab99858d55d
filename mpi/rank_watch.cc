/*
 * Detects a process that has gone silent and raises a stop flag for the run. Heartbeat's thread
 * sends kAlive messages through the link; at the other end RankWatch::Receive notes who was heard,
 * drops those messages and records when the link was last found empty. The watch thread compares
 * these times every kWatchEvery seconds and sets stop_.
 */
#include "mpi/rank_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "mpi/wire.h"

namespace thistle {

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How often the watch looks.
constexpr double kWatchEvery = 0.05;

}  // namespace

// A timeout of 2 gives a beat every 0.5 seconds, one of 60 a beat every second.
double HeartbeatSeconds(double timeout_seconds) { return std::min(1.0, timeout_seconds / 4); }

std::string SilenceMessage(int rank, double timeout_seconds) {
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%g", timeout_seconds);
  return "process " + std::to_string(rank) + " has not been heard from for " + seconds +
         " seconds (--rank-timeout): the job stops";
}

// thread_ is the last member, so the lock, wake_ and stopping_ exist before Beat runs.
Heartbeat::Heartbeat(Link* link, double every_seconds)
    : link_(link), every_(every_seconds), thread_([this] { Beat(); }) {}

Heartbeat::~Heartbeat() {
  {
    MutexLock lock(&mutex_);
    // Set under the lock, so that Beat cannot check it, miss the notify and then sleep out its
    // interval.
    stopping_ = true;
  }
  wake_.NotifyAll();
  thread_.join();
}

void Heartbeat::Beat() {
  const std::vector<uint64_t> alive = {static_cast<uint64_t>(MessageKind::kAlive)};
  MutexLock lock(&mutex_);
  while (!stopping_) {
    // Unlocked while sending, so that the destructor can set stopping_ without waiting for the
    // link.
    lock.Unlock();
    // A beat that cannot be sent is left to the process's own sends,
    // which fail with their reason.
    if (link_->rank() != 0) {
      (void)link_->Send(0, alive);
    } else {
      for (int r = 1; r < link_->size(); ++r) (void)link_->Send(r, alive);
    }
    lock.Lock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(every_);
    while (!stopping_ && wake_.WaitUntil(&mutex_, until)) {
    }
  }
}

RankWatch::RankWatch(Link* link, double timeout_seconds, const std::atomic<bool>* also_stop,
                     double grace_seconds)
    : link_(link),
      timeout_(timeout_seconds),
      also_stop_(also_stop),
      grace_(grace_seconds),
      last_heard_(new std::atomic<double>[static_cast<size_t>(link->size())]),
      drained_(Now()) {
  const double now = drained_.load();
  for (int r = 0; r < link->size(); ++r) last_heard_[r].store(now);
  // Started only now, as Watch reads last_heard_; the equal times make every silence start at 0.
  thread_ = std::thread([this] { Watch(); });
}

RankWatch::~RankWatch() {
  {
    MutexLock lock(&mutex_);
    finished_ = true;
  }
  wake_.NotifyAll();
  thread_.join();
}

int RankWatch::lost() const {
  return stop_.load(std::memory_order_acquire) ? lost_.load(std::memory_order_relaxed) : -1;
}

bool RankWatch::Receive(int* from, std::vector<uint64_t>* words) {
  while (link_->Receive(from, words)) {
    if (*from >= 0 && *from < link_->size())
      last_heard_[*from].store(Now(), std::memory_order_release);
    if (words->size() == 1 && (*words)[0] == static_cast<uint64_t>(MessageKind::kAlive)) continue;
    return true;
  }
  // Moves on only when nothing is left to read: with a last message at 100 and drained_ at 120, a
  // reader busy until 200 shows 20 seconds of silence, not 100.
  drained_.store(Now(), std::memory_order_release);
  return false;
}

void RankWatch::Watch() {
  double raised = -1;  // when also_stop_ was first seen up
  MutexLock lock(&mutex_);
  while (!finished_) {
    if (also_stop_ != nullptr && also_stop_->load()) {
      const double now = Now();
      if (raised < 0) raised = now;
      if (now - raised >= grace_) stop_.store(true, std::memory_order_release);
    }
    const double drained = drained_.load(std::memory_order_acquire);
    // A timeout of 0 skips the check. The first silent process ends it, so lost_ is not
    // overwritten, and it stays -1 when also_stop_ raised the flag.
    for (int r = 0; timeout_ > 0 && r < link_->size() && !stop_.load(std::memory_order_relaxed);
         ++r) {
      if (Watches(r) && drained - last_heard_[r].load(std::memory_order_acquire) > timeout_) {
        lost_.store(r, std::memory_order_relaxed);
        stop_.store(true, std::memory_order_release);
      }
    }
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>(kWatchEvery);
    while (!finished_ && wake_.WaitUntil(&mutex_, until)) {
    }
  }
}

}  // namespace thistle
