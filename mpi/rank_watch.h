#ifndef THISTLE_MPI_RANK_WATCH_H_
#define THISTLE_MPI_RANK_WATCH_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "mpi/link.h"

// The watchdog of a distributed run: a process that stops answering (a
// stopped or hung process, a lost machine) would otherwise hold up the run
// for ever, since a process that is merely silent is not dead to MPI.
//  - Every process other than 0 runs a Heartbeat: a thread of its own that
//    sends process 0 a kAlive message every few seconds, whatever the
//    process's other threads are doing (a long span included).
//  - Process 0 reads the run's messages through a RankWatch, which notes
//    when it last heard from each process (any message counts) and keeps
//    the kAlive messages from the search. Its own thread raises the run's
//    stop flag when a process has been silent for the timeout, or when the
//    flag it watches (the signals') is raised.
// Silence is measured against process 0's own reading: a process counts as
// silent only when process 0 has read every message that arrived and none
// from it for the timeout, so that process 0 being busy (a slow disk)
// makes nobody silent.

// How often a Heartbeat beats for `timeout_seconds`: at least four times
// within the timeout, at most once a second.
double HeartbeatSeconds(double timeout_seconds);

// A process other than 0's heartbeat. The link must allow calls from two
// threads (MpiLink does, one at a time).
class Heartbeat {
 public:
  // Starts the thread; it beats until destruction.
  Heartbeat(Link* link, double every_seconds);
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  void Beat() EXCLUDES(mutex_);

  Link* const link_;
  const double every_;
  Mutex mutex_;
  CondVar wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// Process 0's view of the link during the distributed search: the same
// messages less the heartbeats, and the watch. Receive is called by the
// thread that runs the search; the rest by any thread.
//  - last_heard_[r] and drained_ (seconds on the monotonic clock) are
//    written by the search's thread (release) and read by the watch's
//    thread (acquire); lost_ is written once by the watch's thread before
//    it raises stop_ (release), read after stop_ is seen (acquire).
class RankWatch : public Link {
 public:
  // Watches every other process of `link` for `timeout_seconds` of
  // silence, and `also_stop` (may be null).
  RankWatch(Link* link, double timeout_seconds, const std::atomic<bool>* also_stop);
  ~RankWatch() override;

  // The run's stop flag: raised when a process is silent or `also_stop` is.
  const std::atomic<bool>* stop() const { return &stop_; }
  // The process found silent, or -1.
  int lost() const;

  int rank() const override { return link_->rank(); }
  int size() const override { return link_->size(); }
  Status Send(int to, const std::vector<uint64_t>& words) override {
    return link_->Send(to, words);
  }
  bool Receive(int* from, std::vector<uint64_t>* words) override;
  Status Broadcast(std::vector<uint64_t>* words) override { return link_->Broadcast(words); }
  Status Largest(int value, int* largest) override { return link_->Largest(value, largest); }

 private:
  void Watch() EXCLUDES(mutex_);

  Link* const link_;
  const double timeout_;
  const std::atomic<bool>* const also_stop_;
  std::unique_ptr<std::atomic<double>[]> last_heard_;
  std::atomic<double> drained_;
  std::atomic<int> lost_{-1};
  std::atomic<bool> stop_{false};
  Mutex mutex_;
  CondVar wake_;
  bool finished_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

#endif  // THISTLE_MPI_RANK_WATCH_H_
