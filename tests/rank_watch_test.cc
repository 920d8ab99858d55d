// The watchdog of a distributed run over links in memory: heartbeats keep
// a process alive whatever else it does and never reach the search; a
// silent process is found once process 0 has read all there was for the
// timeout, and not while process 0 itself is not reading; the other
// processes watch process 0 alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "mpi/rank_watch.h"
#include "mpi/wire.h"
#include "tests/memory_links.h"

namespace thistle {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads through `watch` for `seconds`, returning the messages it passed on.
std::vector<std::vector<uint64_t>> ReadFor(RankWatch* watch, double seconds) {
  std::vector<std::vector<uint64_t>> got;
  const Clock::time_point start = Clock::now();
  while (SecondsSince(start) < seconds) {
    int from = 0;
    std::vector<uint64_t> words;
    while (watch->Receive(&from, &words)) got.push_back(words);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return got;
}

TEST(RankWatchTest, ASilentProcessIsFoundAndHeartbeatsStayOut) {
  thistle_test::MemoryLinks links(3);
  const double timeout = 1.0;
  std::atomic<bool> signal_flag{false};
  RankWatch watch(links.link(0), timeout, &signal_flag);
  // Process 1 beats and sends one message of the search; process 2 says
  // nothing at all.
  Heartbeat beat(links.link(1), HeartbeatSeconds(timeout));
  ASSERT_TRUE(links.link(1)->Send(0, {static_cast<uint64_t>(MessageKind::kResult), 7}).ok());

  // 1. Process 0 busy (not reading) past the timeout: nobody is silent yet.
  std::this_thread::sleep_for(std::chrono::duration<double>(2.5 * timeout));
  EXPECT_EQ(watch.lost(), -1);
  EXPECT_FALSE(watch.stop()->load());

  // 2. Process 0 reads: process 2, not heard from since the start, is
  // found; process 1 never is, and only its message of the search comes
  // through.
  const std::vector<std::vector<uint64_t>> got = ReadFor(&watch, 4 * timeout);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<uint64_t>{static_cast<uint64_t>(MessageKind::kResult), 7}));
  EXPECT_EQ(watch.lost(), 2);
  EXPECT_TRUE(watch.stop()->load());
}

TEST(RankWatchTest, BeatingProcessesAreNeverLostAndTheSignalFlagPassesThrough) {
  thistle_test::MemoryLinks links(3);
  const double timeout = 1.0;
  std::atomic<bool> signal_flag{false};
  RankWatch watch(links.link(0), timeout, &signal_flag);
  Heartbeat beat1(links.link(1), HeartbeatSeconds(timeout));
  Heartbeat beat2(links.link(2), HeartbeatSeconds(timeout));
  EXPECT_TRUE(ReadFor(&watch, 3 * timeout).empty());
  EXPECT_EQ(watch.lost(), -1);
  EXPECT_FALSE(watch.stop()->load());
  signal_flag.store(true);
  const Clock::time_point raised = Clock::now();
  while (!watch.stop()->load() && SecondsSince(raised) < 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(watch.stop()->load());
  EXPECT_EQ(watch.lost(), -1);
}

// Every other process watches process 0, whose heartbeat reaches them all;
// once it stops, each finds process 0 silent. A signal flag with a grace
// raises the stop flag only once the grace is over.
TEST(RankWatchTest, EveryOtherProcessWatchesProcessZero) {
  thistle_test::MemoryLinks links(3);
  const double timeout = 1.0;
  std::atomic<bool> signal_flag{false};
  RankWatch watch1(links.link(1), timeout, &signal_flag, 2 * timeout);
  RankWatch watch2(links.link(2), timeout, nullptr);
  std::unique_ptr<Heartbeat> beat(new Heartbeat(links.link(0), HeartbeatSeconds(timeout)));
  // Beats of the other processes are no concern of theirs.
  Heartbeat beat2(links.link(2), HeartbeatSeconds(timeout));

  // 1. Process 0 beats: nobody gives it up, and no beat comes through.
  signal_flag.store(true);
  std::thread reader([&watch2, timeout] { EXPECT_TRUE(ReadFor(&watch2, 3 * timeout).empty()); });
  EXPECT_TRUE(ReadFor(&watch1, 1.5 * timeout).empty());
  EXPECT_FALSE(watch1.stop()->load()) << "raised within the grace";
  EXPECT_TRUE(ReadFor(&watch1, 1.5 * timeout).empty());
  reader.join();
  EXPECT_TRUE(watch1.stop()->load()) << "the grace is over";
  EXPECT_EQ(watch1.lost(), -1);
  EXPECT_EQ(watch2.lost(), -1);
  EXPECT_FALSE(watch2.stop()->load());

  // 2. Process 0 falls silent (stopped): found once the timeout is over.
  beat.reset();
  ReadFor(&watch2, 0.5 * timeout);
  EXPECT_EQ(watch2.lost(), -1) << "found before the timeout";
  ReadFor(&watch2, 2.5 * timeout);
  EXPECT_EQ(watch2.lost(), 0);
  EXPECT_TRUE(watch2.stop()->load());
}

}  // namespace

}  // namespace thistle
