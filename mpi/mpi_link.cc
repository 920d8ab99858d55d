/*
 * Carries vectors of 64-bit words between the processes of MPI_COMM_WORLD. Start initialises MPI
 * and hands out the link; destroying the link waits for sends still in flight, then finalises MPI.
 * Send keeps its own copy of the words in outgoing_ until MPI is done with them, which later calls
 * to Send or Receive find out. Failed sends and collectives come back as a Status.
 */
#include "mpi/mpi_link.h"

#include <mpi.h>
#include <unistd.h>

#include <cstdio>

#include <string>

namespace thistle {

namespace {

// Every message of the search has this tag: one stream per pair of
// processes keeps them in order.
constexpr int kTag = 7;

Status MpiError(const char* what, int code) {
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  // With no text from MPI the code itself is shown, as in "send failed: MPI error 5".
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) length = 0;
  return Status::Error(std::string(what) + ": " +
                       (length > 0 ? std::string(text, static_cast<size_t>(length))
                                   : "MPI error " + std::to_string(code)));
}

}  // namespace

std::string MpiLink::LibraryName() {
#ifdef OMPI_MAJOR_VERSION
  return "Open MPI " + std::to_string(OMPI_MAJOR_VERSION) + "." +
         std::to_string(OMPI_MINOR_VERSION) + "." + std::to_string(OMPI_RELEASE_VERSION);
#else
  return "MPI " + std::to_string(MPI_VERSION) + "." + std::to_string(MPI_SUBVERSION);
#endif
}

Status MpiLink::Start(int* argc, char*** argv, std::unique_ptr<MpiLink>* link) {
  int provided = 0;
  int code = MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided);
  if (code != MPI_SUCCESS) return MpiError("cannot start MPI", code);
  // Made before the thread check, so that returning its error destroys `l` and so finalises MPI.
  std::unique_ptr<MpiLink> l(new MpiLink());
  if (provided < MPI_THREAD_SERIALIZED) {
    return Status::Error("MPI does not allow more than one thread to call it");
  }
  // MPI's default handler ends the job on an error; with this one the calls return codes for
  // MpiError to report.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &l->rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &l->size_);
  *link = std::move(l);
  return Status::Ok();
}

MpiLink::~MpiLink() {
  MutexLock lock(&mutex_);
  // Every message sent goes out before the end.
  for (std::unique_ptr<Outgoing_t>& o : outgoing_) {
    MPI_Wait(static_cast<MPI_Request*>(o->request), MPI_STATUS_IGNORE);
    delete static_cast<MPI_Request*>(o->request);
  }
  // The words may go only now: MPI could read them until the waits returned.
  outgoing_.clear();
  MPI_Finalize();
}

void MpiLink::ReapLocked() {
  size_t kept = 0;
  for (size_t i = 0; i < outgoing_.size(); ++i) {
    int done = 0;
    MPI_Request* request = static_cast<MPI_Request*>(outgoing_[i]->request);
    if (MPI_Test(request, &done, MPI_STATUS_IGNORE) == MPI_SUCCESS && done) {
      delete request;
      continue;
    }
    // Closes the gaps in order: of A, B, C with B done, C moves to slot 1, freeing B's words, and
    // the resize leaves two.
    outgoing_[kept++] = std::move(outgoing_[i]);
  }
  outgoing_.resize(kept);
}

Status MpiLink::Send(int to, const std::vector<uint64_t>& words) {
  MutexLock lock(&mutex_);
  ReapLocked();
  std::unique_ptr<Outgoing_t> o(new Outgoing_t());
  // A copy, as the caller may change its vector while MPI still reads; moving `o` into outgoing_
  // leaves the buffer where it is.
  o->words = words;
  MPI_Request* request = new MPI_Request;
  o->request = request;
  int code = MPI_Isend(o->words.data(), static_cast<int>(o->words.size()), MPI_UINT64_T, to, kTag,
                       MPI_COMM_WORLD, request);
  if (code != MPI_SUCCESS) {
    delete request;
    return MpiError("send failed", code);
  }
  outgoing_.push_back(std::move(o));
  return Status::Ok();
}

bool MpiLink::Receive(int* from, std::vector<uint64_t>* words) {
  MutexLock lock(&mutex_);
  ReapLocked();
  int flag = 0;
  MPI_Status status;
  if (MPI_Iprobe(MPI_ANY_SOURCE, kTag, MPI_COMM_WORLD, &flag, &status) != MPI_SUCCESS || !flag) {
    return false;
  }
  int count = 0;
  MPI_Get_count(&status, MPI_UINT64_T, &count);
  words->resize(static_cast<size_t>(count < 0 ? 0 : count));
  // The probe left the message in place; the lock keeps another thread from taking it first, and
  // the probed source and tag match that same message.
  if (MPI_Recv(words->data(), count, MPI_UINT64_T, status.MPI_SOURCE, kTag, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE) != MPI_SUCCESS) {
    return false;
  }
  *from = status.MPI_SOURCE;
  return true;
}

Status MpiLink::Broadcast(std::vector<uint64_t>* words) {
  MutexLock lock(&mutex_);
  int code = MPI_Bcast(words->data(), static_cast<int>(words->size()), MPI_UINT64_T, 0,
                       MPI_COMM_WORLD);
  if (code != MPI_SUCCESS) return MpiError("broadcast failed", code);
  return Status::Ok();
}

Status MpiLink::Largest(int value, int* largest) {
  MutexLock lock(&mutex_);
  int code = MPI_Allreduce(&value, largest, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (code != MPI_SUCCESS) return MpiError("reduction failed", code);
  return Status::Ok();
}

void MpiLink::Abort(int exit_status) {
  // _exit does not flush stdio, so buffered output could be lost without this.
  fflush(stdout);
  fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, exit_status);
  _exit(exit_status);  // MPI_Abort does not return; should it, end anyway
}

}  // namespace thistle
