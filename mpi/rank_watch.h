#ifndef THISTLE_MPI_RANK_WATCH_H_
#define THISTLE_MPI_RANK_WATCH_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "mpi/link.h"

namespace thistle {

// The watchdog of a distributed run: a process that stops answering (a
// stopped or hung process, a lost machine) would otherwise hold up the run
// for ever, since a process that is merely silent is not dead to MPI. It
// works both ways: process 0 watches every other process, and each of them
// watches process 0.
//  - Every watched process runs a Heartbeat: a thread of its own that sends a
//    kAlive message every few seconds to the processes that watch it,
//    whatever the process's other threads are doing (a long span, a slow
//    checkpoint save included).
//  - A process reads the run's messages through a RankWatch, which notes
//    when it last heard from each process it watches (any message counts)
//    and keeps the kAlive messages from the run. Its own thread raises the
//    run's stop flag when a watched process has been silent for the
//    timeout, or when the flag it watches (the signals') has been raised.
// Silence is measured against the watching process's own reading: a
// process counts as silent only when the watcher has read every message
// that arrived and none from it for the timeout, so that the watcher being
// busy (a slow disk) makes nobody silent.

// What a process says when the process `rank` it watches has been silent
// for `timeout_seconds`.
std::string SilenceMessage(int rank, double timeout_seconds);

// How often a Heartbeat beats for `timeout_seconds`: at least four times
// within the timeout, at most once a second.
double HeartbeatSeconds(double timeout_seconds);

// A process's heartbeat, to every other process from process 0 and to
// process 0 from the others. The link must allow calls from two threads
// (MpiLink does, one at a time).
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

// A process's view of the link during the run: the same messages less the
// heartbeats, and the watch of the processes it hears from: every other on
// process 0, process 0 on the others. Receive is called by the thread that
// runs the process's part of the run; the rest by any thread.
//  - last_heard_[r] and drained_ (seconds on the monotonic clock) are
//    written by the reading thread (release) and read by the watch's
//    thread (acquire); lost_ is written once by the watch's thread before
//    it raises stop_ (release), read after stop_ is seen (acquire).
class RankWatch : public Link {
 public:
  // Watches the processes of `link` this one hears from for
  // `timeout_seconds` of silence (0: never silent), and `also_stop` (may be
  // null), which raises the stop flag once it has been up for
  // `grace_seconds`.
  RankWatch(Link* link, double timeout_seconds, const std::atomic<bool>* also_stop,
            double grace_seconds = 0);
  ~RankWatch() override;

  // The run's stop flag: raised when a watched process is silent or
  // `also_stop` has been up for the grace.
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
  // Whether this process watches process `r`.
  bool Watches(int r) const { return link_->rank() == 0 ? r != 0 : r == 0; }

  Link* const link_;
  const double timeout_;
  const std::atomic<bool>* const also_stop_;
  const double grace_;
  std::unique_ptr<std::atomic<double>[]> last_heard_;
  std::atomic<double> drained_;
  std::atomic<int> lost_{-1};
  std::atomic<bool> stop_{false};
  Mutex mutex_;
  CondVar wake_;
  bool finished_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace thistle

#endif  // THISTLE_MPI_RANK_WATCH_H_
