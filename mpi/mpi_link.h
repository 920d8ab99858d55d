#ifndef THISTLE_MPI_MPI_LINK_H_
#define THISTLE_MPI_MPI_LINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "mpi/link.h"

namespace thistle {

// The link between the processes of an MPI job (MPI_COMM_WORLD). Any
// thread may call it: a lock makes the calls into MPI one at a time (the
// search's thread, and a heartbeat's). Errors are returned, never fatal: a
// process that cannot reach another says so.
class MpiLink : public Link {
 public:
  // Initialises MPI (threads calling it one at a time, others running);
  // fails when that cannot be done.
  static Status Start(int* argc, char*** argv, std::unique_ptr<MpiLink>* link);
  // The MPI library the program is built with, as --version names it
  // ("Open MPI 4.1.4").
  static std::string LibraryName();
  // Finalises MPI.
  ~MpiLink() override;

  int rank() const override { return rank_; }
  int size() const override { return size_; }
  // Never waits for `to`: the message is handed to MPI and goes out as the
  // other process takes it (a process that has stopped taking messages,
  // SIGSTOP, must not stop this one). Messages to one process arrive in
  // the order sent.
  Status Send(int to, const std::vector<uint64_t>& words) override EXCLUDES(mutex_);
  bool Receive(int* from, std::vector<uint64_t>* words) override EXCLUDES(mutex_);

  Status Broadcast(std::vector<uint64_t>* words) override EXCLUDES(mutex_);
  Status Largest(int value, int* largest) override EXCLUDES(mutex_);
  // Ends every process of the job at once with `exit_status`: for a
  // process that cannot go on while the others wait for it.
  [[noreturn]] void Abort(int exit_status);

 private:
  MpiLink() = default;
  // A message on its way: MPI reads `words` until `request` completes.
  struct Outgoing_t {
    std::vector<uint64_t> words;
    void* request = nullptr;  // an MPI_Request, kept opaque here
  };
  // Forgets the messages that have left.
  void ReapLocked() REQUIRES(mutex_);

  int rank_ = 0;
  int size_ = 1;
  Mutex mutex_;  // held across every call into MPI after the start
  // Messages sent but not yet out of this process's hands, in the order
  // they were sent.
  std::vector<std::unique_ptr<Outgoing_t>> outgoing_ GUARDED_BY(mutex_);
};

}  // namespace thistle

#endif  // THISTLE_MPI_MPI_LINK_H_
