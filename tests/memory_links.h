// The processes of a distributed search as threads of this one, linked
// through memory: point-to-point messages in mailboxes, and the collectives
// of Link as rounds that every rank joins in the same order.
#ifndef THISTLE_TESTS_MEMORY_LINKS_H_
#define THISTLE_TESTS_MEMORY_LINKS_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "mpi/link.h"

namespace thistle {

namespace thistle_test {

// Links of `n` processes in this one; each link is used by one thread.
class MemoryLinks {
 public:
  explicit MemoryLinks(int n) {
    for (int r = 0; r < n; ++r) boxes_.emplace_back(new Box());
    for (int r = 0; r < n; ++r) links_.emplace_back(new MemoryLink(this, r));
  }
  Link* link(int rank) { return links_[static_cast<size_t>(rank)].get(); }
  // From now on nothing that `rank` sends arrives, as when it is stopped
  // (SIGSTOP): alive, and silent.
  void Silence(int rank) { boxes_[static_cast<size_t>(rank)]->silent = true; }

 private:
  struct Box {
    std::atomic<bool> silent{false};  // what its owner sends is lost
    std::mutex mutex;
    std::deque<std::pair<int, std::vector<uint64_t>>> messages;
  };
  // The k-th collective of every rank: what rank 0 broadcast, or every
  // rank's value so far.
  struct Round {
    std::vector<uint64_t> words;
    int joined = 0;
    int largest = 0;
    bool has_words = false;
  };

  class MemoryLink : public Link {
   public:
    MemoryLink(MemoryLinks* all, int rank) : all_(all), rank_(rank) {}
    int rank() const override { return rank_; }
    int size() const override { return static_cast<int>(all_->boxes_.size()); }
    Status Send(int to, const std::vector<uint64_t>& words) override {
      if (all_->boxes_[static_cast<size_t>(rank_)]->silent) return Status::Ok();
      Box& box = *all_->boxes_[static_cast<size_t>(to)];
      std::lock_guard<std::mutex> lock(box.mutex);
      box.messages.emplace_back(rank_, words);
      return Status::Ok();
    }
    bool Receive(int* from, std::vector<uint64_t>* words) override {
      Box& box = *all_->boxes_[static_cast<size_t>(rank_)];
      std::lock_guard<std::mutex> lock(box.mutex);
      if (box.messages.empty()) return false;
      *from = box.messages.front().first;
      *words = std::move(box.messages.front().second);
      box.messages.pop_front();
      return true;
    }
    Status Broadcast(std::vector<uint64_t>* words) override {
      std::unique_lock<std::mutex> lock(all_->mutex_);
      Round& round = all_->RoundLocked(rounds_++);
      if (rank_ == 0) {
        round.words = *words;
        round.has_words = true;
        all_->cv_.notify_all();
      } else {
        all_->cv_.wait(lock, [&round] { return round.has_words; });
        if (round.words.size() != words->size()) return Status::Error("broadcast sizes differ");
        *words = round.words;
      }
      return Status::Ok();
    }
    Status Largest(int value, int* largest) override {
      std::unique_lock<std::mutex> lock(all_->mutex_);
      Round& round = all_->RoundLocked(rounds_++);
      round.largest = round.joined == 0 ? value : std::max(round.largest, value);
      ++round.joined;
      all_->cv_.notify_all();
      all_->cv_.wait(lock, [this, &round] { return round.joined == size(); });
      *largest = round.largest;
      return Status::Ok();
    }

   private:
    MemoryLinks* all_;
    int rank_;
    size_t rounds_ = 0;  // collectives this rank has joined
  };

  Round& RoundLocked(size_t k) {
    while (rounds_.size() <= k) rounds_.emplace_back(new Round());
    return *rounds_[k];
  }

  std::vector<std::unique_ptr<Box>> boxes_;
  std::vector<std::unique_ptr<MemoryLink>> links_;
  std::mutex mutex_;  // guards rounds_ and every Round
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Round>> rounds_;
};

}  // namespace thistle_test

}  // namespace thistle

#endif  // THISTLE_TESTS_MEMORY_LINKS_H_
