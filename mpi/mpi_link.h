#ifndef THISTLE_MPI_MPI_LINK_H_
#define THISTLE_MPI_MPI_LINK_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/status.h"
#include "mpi/link.h"

// The link between the processes of an MPI job (MPI_COMM_WORLD), used by
// the thread that made it, the only one that calls MPI. Errors are returned,
// never fatal: a process that cannot reach another says so.
class MpiLink : public Link {
 public:
  // Initialises MPI (one thread calling it, others running); fails when
  // that cannot be done.
  static Status Start(int* argc, char*** argv, std::unique_ptr<MpiLink>* link);
  // Finalises MPI.
  ~MpiLink() override;

  int rank() const override { return rank_; }
  int size() const override { return size_; }
  Status Send(int to, const std::vector<uint64_t>& words) override;
  bool Receive(int* from, std::vector<uint64_t>* words) override;

  Status Broadcast(std::vector<uint64_t>* words) override;
  Status Largest(int value, int* largest) override;
  // Ends every process of the job at once with `exit_status`: for a
  // process that cannot go on while the others wait for it.
  [[noreturn]] void Abort(int exit_status);

 private:
  MpiLink() = default;
  int rank_ = 0;
  int size_ = 1;
};

#endif  // THISTLE_MPI_MPI_LINK_H_
