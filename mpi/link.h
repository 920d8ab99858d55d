#ifndef THISTLE_MPI_LINK_H_
#define THISTLE_MPI_LINK_H_

#include <cstdint>
#include <vector>

#include "base/status.h"

namespace thistle {

// The processes of a distributed search, numbered 0 .. size() - 1, and the
// messages between them: vectors of 64-bit words. Messages from one process
// to another arrive in the order they were sent. Used by one thread of each
// process. The collectives (Broadcast, Largest) are called by every process
// in the same order; each returns once every process has called it.
class Link {
 public:
  virtual ~Link() = default;
  virtual int rank() const = 0;
  virtual int size() const = 0;
  // Sends `words` to process `to`.
  virtual Status Send(int to, const std::vector<uint64_t>& words) = 0;
  // Takes the next message that has arrived into `*words` and its sender
  // into `*from`, without waiting; false when none has.
  virtual bool Receive(int* from, std::vector<uint64_t>* words) = 0;
  // Collective: every process passes `*words` of the same size; they all
  // end with process 0's.
  virtual Status Broadcast(std::vector<uint64_t>* words) = 0;
  // Collective: the largest of every process's `value`.
  virtual Status Largest(int value, int* largest) = 0;
};

}  // namespace thistle

#endif  // THISTLE_MPI_LINK_H_
