// Runs that stop and go on: the search stopped at chosen points, its state
// carried through the checkpoint text and resumed at other --jobs, gives the
// uninterrupted output; the checkpoint reader refuses every damaged text;
// and the program, killed at random moments and resumed until it ends,
// leaves an output file byte for byte an uninterrupted run's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "resume/checkpoint.h"
#include "resume/checkpoint_check.h"
#include "search/search.h"
#include "tests/test_support.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

using thistle_test::FileHolds;
using thistle_test::FileRenewed;
using thistle_test::Lines;
using thistle_test::ReadFile;
using thistle_test::RunOptions;
using thistle_test::RunProgram;
using thistle_test::RunResult;
using thistle_test::SearchSetup;
using thistle_test::SettingsOf;
using thistle_test::SetupText;
using thistle_test::SignalWhen;
using thistle_test::WriteFile;

// Where a piece of a run stops. The stop takes effect at the search's next
// look at its hooks after the condition holds.
struct StopAt {
  const char* name;
  int pass = 0;                // stop in this pass (1 or 2) once ...
  uint64_t evaluations = 0;    // ... the run has made this many evaluations
  bool at_boundary = false;    // stop at the boundary between the passes
  uint64_t after_results = 0;  // stop right after this result of the run
};

// Text output that raises the stop flag right after its n-th result.
class StoppingSink : public TextSink {
 public:
  StoppingSink(FILE* out, uint64_t after_results, std::atomic<bool>* stop)
      : TextSink(out), after_(after_results), stop_(stop) {}
  void Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
              const SearchState_t& state) override {
    TextSink::Result(plant, plan, sun, state);
    if (after_ != 0 && state.results == after_) stop_->store(true);
  }

 private:
  uint64_t after_;
  std::atomic<bool>* stop_;
};

// Runs the search from `*state` at `jobs` until `stop` (or the end),
// returning what it wrote.
std::string RunPiece(const SearchSetup& setup, int jobs, const StopAt& stop, SearchState_t* state) {
  std::atomic<bool> flag{false};
  SearchOptions_t options;
  options.jobs = jobs;
  options.hooks.stop = &flag;
  options.hooks.progress = [&](const SearchProgress_t& p) {
    if (stop.pass != 0 && p.pass == stop.pass && p.evaluations >= stop.evaluations) {
      flag.store(true);
    }
  };
  options.hooks.save = [&](const SearchState_t&, bool boundary) {
    if (boundary && stop.at_boundary) flag.store(true);
    return Status::Ok();
  };
  return thistle_test::CaptureOutput([&](FILE* out) {
    StoppingSink sink(out, stop.after_results, &flag);
    Status status = RunSearch(SettingsOf(setup), options, &sink, state);
    EXPECT_TRUE(status.ok()) << status.message();
  });
}

// The values of a setup file as a checkpoint holds them.
std::vector<int32_t> SetupValues(const SearchSetup& setup) {
  std::vector<int32_t> values;
  for (int r = 2; r <= 22; ++r) values.push_back((setup.voided_mask >> (r - 2)) & 1 ? 0 : 1);
  values.push_back(setup.roughness);
  values.push_back(setup.length);
  return values;
}

// The state as a checkpoint carries it: through its text and back.
SearchState_t ThroughCheckpoint(const SearchSetup& setup, const SearchState_t& state) {
  Checkpoint_t c;
  c.setup = SetupValues(setup);
  c.state = state;
  const std::string text = FormatCheckpoint(c);
  Checkpoint_t back;
  CheckpointFault_t fault;
  Status status = ParseCheckpoint(text, &back, &fault);
  EXPECT_TRUE(status.ok()) << status.message() << "\n" << text;
  EXPECT_TRUE(back == c) << text;
  return back.state;
}

class ResumeTest : public testing::Test {
 private:
  thistle_test::SavedSettings saved_;
};

// Each row stops a run once (or several times), resumes it at another
// --jobs through the checkpoint text, and must give the uninterrupted text.
TEST_F(ResumeTest, StoppedAndResumedRunsGiveTheUninterruptedOutput) {
  const SearchSetup setup = {"default_rules_length_3", 22, 3, 0};
  SearchState_t whole;
  const std::string want = RunPiece(setup, 1, StopAt{"none"}, &whole);
  ASSERT_TRUE(whole.complete());
  ASSERT_GT(whole.results, 4u);
  const uint64_t pass1 = [&] {
    SearchState_t s;
    RunPiece(setup, 1, StopAt{"boundary", 0, 0, true}, &s);
    EXPECT_EQ(s.pass, 2);
    return s.evaluations;
  }();

  struct Row {
    const char* name;
    std::vector<StopAt> stops;  // one piece per stop, then one to the end
    std::vector<int> jobs;      // --jobs of each piece
  };
  const Row rows[] = {
      {"early in pass 1", {{"p1", 1, 2000}}, {1, 4}},
      {"late in pass 1", {{"p1", 1, pass1 - 100}}, {4, 1}},
      {"at the boundary", {{"boundary", 0, 0, true}}, {3, 2}},
      {"in pass 2", {{"p2", 2, pass1 + 5000}}, {2, 1}},
      {"right after the first result", {{"r1", 0, 0, false, 1}}, {1, 3}},
      {"right after a later result", {{"r", 0, 0, false, whole.results - 2}}, {4, 4}},
      {"many stops",
       {{"r2", 0, 0, false, 2},
        {"p1", 1, pass1 / 2},
        {"boundary", 0, 0, true},
        {"p2", 2, pass1 + 20000}},
       {2, 1, 5, 3, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SearchState_t state;
    std::string got;
    for (size_t i = 0; i <= row.stops.size(); ++i) {
      const StopAt stop = i < row.stops.size() ? row.stops[i] : StopAt{"end"};
      got += RunPiece(setup, row.jobs[i], stop, &state);
      if (i < row.stops.size()) {
        EXPECT_FALSE(state.complete()) << "piece " << i;
      }
      state = ThroughCheckpoint(setup, state);
    }
    EXPECT_EQ(want, got);
    EXPECT_TRUE(state == whole);
  }

  // A complete state goes on to nothing.
  SearchState_t done = ThroughCheckpoint(setup, whole);
  EXPECT_EQ("", RunPiece(setup, 2, StopAt{"end"}, &done));
  EXPECT_TRUE(done == whole);
}

// A checkpoint of a possible state with extreme values where they may be.
Checkpoint_t SampleCheckpoint() {
  // Pass 2 of a length-2 setup of roughness 9: step 0 at index 27, digit 1
  // at step 7 (33 moves, value 11), the parked digit 2 at value 33, so
  // 32 * (72 * 33 + 11) + 27 advances.
  Checkpoint_t c;
  c.setup = {1, 0, -3, 2147483647, -2147483647 - 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
             1, 1, 9,  2};
  c.state.pass = 2;
  c.state.cursor.plan.step[0] = GardenPlanStep_t{3, 2, true};
  c.state.cursor.plan.step[7] = GardenPlanStep_t{5, 1, false};
  c.state.cursor.plan.step[kParkingStep] = GardenPlanStep_t{3, 5, false};
  c.state.cursor.plan.pos[1] = 7;
  c.state.cursor.stride = 9;
  c.state.cursor.calls = 76411;
  c.state.known.Add(0);
  c.state.known.Add(kResultKeyCount - 1);
  c.state.results = 2;
  c.state.evaluations = UINT64_MAX;
  c.state.pass_evaluations = 10000;
  c.output_to_file = true;
  c.output_bytes = 4096;
  c.output_digest = 0x0123456789abcdefull;
  return c;
}

// Damage of every kind is refused, with a message, and marked as damage;
// another version is told apart.
TEST(CheckpointTextTest, DamagedTextsAreRefused) {
  const Checkpoint_t c = SampleCheckpoint();
  const std::string good = FormatCheckpoint(c);
  Checkpoint_t back;
  CheckpointFault_t fault;
  ASSERT_TRUE(ParseCheckpoint(good, &back, &fault).ok());
  EXPECT_TRUE(back == c);

  // Writes the text again with a valid checksum, so that what is checked
  // is the line itself.
  auto resum = [](const std::string& body) {
    const uint64_t sum = ExtendDigest(kDigestStart, body.data(), body.size());
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum));
    return body + "checksum " + hex + "\n";
  };
  const std::string body = good.substr(0, good.rfind("checksum "));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string b = body;
    const size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return resum(b.replace(at, from.size(), to));
  };

  std::vector<std::pair<std::string, std::string>> damaged = {
      {"empty", ""},
      {"not a checkpoint", "hello\n"},
      {"no final line break", good.substr(0, good.size() - 1)},
      {"checksum line missing", body},
      {"extra line", resum(body + "extra 1\n")},
      {"a line after the checksum", good + "extra 1\n"},
      {"pass out of range", replaced("pass 2\n", "pass 4\n")},
      {"complete disagrees", replaced("complete 0\n", "complete 1\n")},
      {"leading zero", replaced("stride 9\n", "stride 09\n")},
      {"stride zero", replaced("stride 9\n", "stride 0\n")},
      {"step 0 out of range", replaced("record 3,2,1", "record 4,2,1")},
      {"position out of range", replaced("positions 40 7 ", "positions 41 7 ")},
      {"key past the last", replaced(" 2000000000000000\n", " 6000000000000000\n")},
      {"results disagree", replaced("results 2\n", "results 3\n")},
      {"pass evaluations exceed",
       replaced("evaluations 18446744073709551615\npass-evaluations 10000",
                "evaluations 5\npass-evaluations 10000")},
      {"too large", replaced("advances 76411\n", "advances 18446744073709551616\n")},
      {"setup digest", replaced("setup 1 0", "setup 1 1")},
      {"negative zero", replaced("setup 1 0", "setup 1 -0")},
      {"output kind", replaced("output file\n", "output pipe\n")},
      {"output format", replaced("output-format text\n", "output-format Text\n")},
      {"two spaces", replaced("stride 9", "stride  9")},
  };
  // Every truncation at a line's end and every missing line.
  const std::vector<std::string> lines = Lines(good);
  std::string prefix;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    prefix += lines[i] + "\n";
    damaged.push_back({"cut after line " + std::to_string(i + 1), prefix});
    std::string without;
    for (size_t j = 0; j + 1 < lines.size(); ++j) {
      if (j != i) without += lines[j] + "\n";
    }
    if (i > 0) damaged.push_back({"line " + std::to_string(i + 1) + " missing", resum(without)});
  }
  // Single bytes flipped at random places.
  const unsigned seed = 20261222;
  std::mt19937 random(seed);
  for (int n = 0; n < 64; ++n) {
    std::string t = good;
    const size_t at = random() % t.size();
    t[at] = static_cast<char>(t[at] ^ (1 << (random() % 8)));
    damaged.push_back(
        {"byte " + std::to_string(at) + " flipped (seed " + std::to_string(seed) + ")", t});
  }
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.first);
    Status s = ParseCheckpoint(d.second, &back, &fault);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.message().empty());
    EXPECT_EQ(fault, CheckpointFault_t::kDamaged) << s.message();
  }

  // A line added after the checksum is told as such, not as a cut text.
  EXPECT_EQ(ParseCheckpoint(good + "extra 1\n", &back, &fault).message(),
            "it has lines after its checksum line");

  // Every line's reader refuses what is no value of it, checksum or not.
  const std::vector<std::string> keys = CheckpointKeys();
  for (size_t line = 0; line < keys.size(); ++line) {
    SCOPED_TRACE("line " + keys[line] + " holding 'X'");
    Status s = ParseCheckpoint(CheckpointWithLine(c, line, "X"), &back, &fault);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(keys[line]), std::string::npos) << s.message();
  }

  std::string other = good;
  other.replace(0, other.find('\n'), std::string(kCheckpointFormat) + " 2");
  Status s = ParseCheckpoint(other, &back, &fault);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(fault, CheckpointFault_t::kOtherVersion);
  EXPECT_NE(s.message().find("version 2"), std::string::npos) << s.message();
}

// Every state the plan sequence passes through, in both passes, at
// lengths 0 to 3 and at its end, is one a checkpoint may hold.
TEST(CheckpointStateTest, EveryStateOfTheSequenceIsPossible) {
  for (int pass : {1, 2}) {
    for (int32_t length = 0; length <= 3; ++length) {
      if (pass == 2 && length == 3) continue;  // 12 M states: no more than length 2 shows
      SCOPED_TRACE("pass " + std::to_string(pass) + ", length " + std::to_string(length));
      Checkpoint_t c;
      c.setup = SetupValues({"", 1, length, 0});
      c.state.pass = pass;
      c.state.evaluations = pass == 2 ? 1 : 0;
      Cursor_t& cursor = c.state.cursor;
      uint64_t refused = 0;
      std::string first;
      while (!cursor.done) {
        Status s = CheckCheckpointState(c);
        if (!s.ok() && refused++ == 0) first = std::to_string(cursor.calls) + ": " + s.message();
        cursor.done = cursor.plan.NextSeqBy(1, pass == 2, length + 1);
        ++cursor.calls;
        ++c.state.evaluations;
        ++c.state.pass_evaluations;
      }
      Status s = CheckCheckpointState(c);
      EXPECT_TRUE(s.ok()) << "at the end: " << s.message();
      EXPECT_EQ(refused, 0u) << "first at " << first;
      EXPECT_EQ(static_cast<long double>(cursor.calls), SequenceCalls(pass == 2, length + 1));
    }
  }
}

// A checkpoint whose checksum is right but whose state no run can be in is
// refused as damaged, naming the line at fault.
TEST(CheckpointStateTest, ImpossibleStatesAreRefused) {
  ASSERT_TRUE(CheckCheckpointState(SampleCheckpoint()).ok())
      << CheckCheckpointState(SampleCheckpoint()).message();
  struct Row {
    const char* name;
    std::function<void(Checkpoint_t*)> change;
    const char* line;  // the line the message names
  };
  const Row rows[] = {
      {"a movable digit at step 0", [](Checkpoint_t* c) { c->state.cursor.plan.pos[1] = 0; },
       "positions"},
      {"the top digit moved", [](Checkpoint_t* c) { c->state.cursor.plan.pos[2] = 1; },
       "positions"},
      {"the unused entry moved", [](Checkpoint_t* c) { c->state.cursor.plan.pos[0] = 7; },
       "positions"},
      {"two digits on one step, the upper never moved",
       [](Checkpoint_t* c) {
         c->setup[22] = 3;
         c->state.cursor.plan.pos[2] = 7;
       },
       "positions"},
      {"a digit not where the advances leave it",
       [](Checkpoint_t* c) {
         c->state.cursor.plan.pos[1] = 8;
         c->state.cursor.plan.step[8] = c->state.cursor.plan.step[7];
         c->state.cursor.plan.step[7] = GardenPlanStep_t{0, 0, false};
       },
       "positions"},
      {"step 0 not where the advances leave it",
       [](Checkpoint_t* c) { c->state.cursor.calls += 1; }, "record"},
      {"a digit's value not where the advances leave it",
       [](Checkpoint_t* c) { c->state.cursor.plan.step[7].w = 4; }, "record"},
      {"a step acting with no digit on it",
       [](Checkpoint_t* c) {
         c->state.cursor.plan.step[12] = GardenPlanStep_t{1, 0, false};
       },
       "record"},
      {"a sun toggle in pass 1",
       [](Checkpoint_t* c) {
         c->state.pass = 1;
         c->state.evaluations = c->state.pass_evaluations;
       },
       "record"},
      {"stride above the roughness", [](Checkpoint_t* c) { c->state.cursor.stride = 10; },
       "stride"},
      {"stride above 1 at roughness 0",
       [](Checkpoint_t* c) {
         c->setup[21] = 0;
         c->state.pass_evaluations = c->state.cursor.calls;
       },
       "stride"},
      {"done in the middle of the pass", [](Checkpoint_t* c) { c->state.cursor.done = true; },
       "cursor-done"},
      {"advances past the end",
       [](Checkpoint_t* c) {
         c->state.cursor.calls = uint64_t{32} * 72 * 72;
         c->state.pass_evaluations = 20000;
       },
       "advances"},
      {"complete with pass 2 not done",
       [](Checkpoint_t* c) { c->state.pass = SearchState_t::kDone; }, "cursor-done"},
      {"pass 0 under way", [](Checkpoint_t* c) { c->state.pass = 0; }, "pass"},
      {"pass 1 after evaluations", [](Checkpoint_t* c) { c->state.pass = 1; }, "pass-evaluations"},
      {"pass 2 with none in pass 1",
       [](Checkpoint_t* c) { c->state.evaluations = c->state.pass_evaluations; },
       "pass-evaluations"},
      {"too few evaluations for the advances",
       [](Checkpoint_t* c) { c->state.pass_evaluations = 100; }, "pass-evaluations"},
      {"more evaluations than advances", [](Checkpoint_t* c) { c->state.pass_evaluations = 76412; },
       "pass-evaluations"},
      {"a setup of 22 values", [](Checkpoint_t* c) { c->setup.pop_back(); }, "setup"},
      {"length above 39", [](Checkpoint_t* c) { c->setup[22] = 40; }, "setup"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Checkpoint_t c = SampleCheckpoint();
    row.change(&c);
    Checkpoint_t back;
    CheckpointFault_t fault = CheckpointFault_t::kNone;
    const Status s = ParseCheckpoint(FormatCheckpoint(c), &back, &fault);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(fault, CheckpointFault_t::kDamaged);
    EXPECT_NE(s.message().find(std::string("impossible state: line ") + row.line + ":"),
              std::string::npos)
        << s.message();
  }
}

// Checkpoints written by earlier builds (the fuzzer's seeds) still read,
// and are written back byte for byte.
TEST(CheckpointTextTest, EarlierCheckpointsStillRead) {
  for (const char* name : {"mid_run.txt", "complete.txt"}) {
    SCOPED_TRACE(name);
    const std::string text = ReadFile(std::string(THISTLE_SOURCE_DIR) + "/fuzz/corpus/checkpoint/" +
                                      name);
    ASSERT_FALSE(text.empty());
    Checkpoint_t c;
    CheckpointFault_t fault;
    Status s = ParseCheckpoint(text, &c, &fault);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(FormatCheckpoint(c), text);
  }
}

// The program as a user runs it with --checkpoint and --resume.
class ResumeCliTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "thistle_resume_test_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Every plan evaluated, length 3: about a second of search.
    WriteFile(dir_ + "/setup.txt", SetupText({}, "1", "3"));
    WriteFile(dir_ + "/other.txt", SetupText({"0"}, "1", "3"));
    WriteFile(dir_ + "/small.txt", SetupText({}, "22", "1"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  RunResult Run(const std::vector<std::string>& args, const RunOptions& options = RunOptions()) {
    return RunProgram(args, dir_, options);
  }
  std::string Read(const std::string& name) { return ReadFile(dir_ + "/" + name); }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir_ + "/" + name); }

  std::string dir_;
};

TEST_F(ResumeCliTest, KilledAtRandomMomentsAndResumedTheOutputFileIsWhole) {
  const RunResult whole = Run({"--jobs", "2", "setup.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const unsigned seed = 1222;
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<std::string> args = {
      "--output",           "out.txt", "--checkpoint", "ck.txt",
      "--checkpoint-every", "0.1",     "--resume",     "setup.txt"};
  int kills = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> a = args;
    a.insert(a.begin(), {"--jobs", std::to_string(1 + random() % 3)});
    RunOptions options;
    options.sig = SIGKILL;
    options.delay = 0.02 + static_cast<double>(random() % 400) / 1000.0;
    const RunResult r = Run(a, options);
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
    ++kills;
  }
  // However far the kills got, the run finishes.
  std::vector<std::string> a = args;
  a.insert(a.begin(), {"--jobs", "3"});
  const RunResult last = Run(a);
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(last.out, "");
  EXPECT_GT(kills, 0);
  EXPECT_EQ(Read("out.txt"), whole.out);
  EXPECT_NE(Read("ck.txt").find("\ncomplete 1\n"), std::string::npos);
}

TEST_F(ResumeCliTest, StoppedBySignalsToStandardOutputTheOutputsJoinUp) {
  const RunResult whole = Run({"--jobs", "2", "setup.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::string joined;
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGTERM};
  for (int i = 0; i < 4; ++i) {
    // A while after the run's first save, so that its signal handlers
    // stand however slowly it started.
    RunOptions options = SignalWhen(signals[i], FileRenewed(dir_ + "/ck.txt"));
    options.delay = 0.15;
    const RunResult r = Run(
        {"--jobs", std::to_string(i + 1), "--checkpoint", "ck.txt", "--resume", "setup.txt"},
        options);
    joined += r.out;
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 128 + signals[i]) << r.err;
    EXPECT_NE(r.err.find("interrupted in pass"), std::string::npos) << r.err;
  }
  const RunResult last = Run({"--checkpoint", "ck.txt", "--resume", "setup.txt"});
  EXPECT_EQ(last.status, 0) << last.err;
  joined += last.out;
  EXPECT_EQ(joined, whole.out);
  // Resuming a complete run writes nothing.
  const RunResult again = Run({"--checkpoint", "ck.txt", "--resume", "setup.txt"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
}

// A SIGHUP ignored at the start (nohup) stays ignored: the run goes on.
TEST_F(ResumeCliTest, IgnoredHangUpIsLeftAlone) {
  // Once the first save is made: past the program's setting of its handlers.
  RunOptions options = SignalWhen(SIGHUP, FileHolds(dir_ + "/ck.txt", 0));
  options.ignore_hup = true;
  options.delay = 0.1;
  const RunResult r = Run({"--jobs", "2", "--checkpoint", "ck.txt", "setup.txt"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(r.stop_seconds, 0) << "the run ended before its signal";
  EXPECT_EQ(r.out, Run({"--jobs", "2", "setup.txt"}).out);
}

// JSON Lines go on as text does: a stopped run's file, resumed, is whole.
TEST_F(ResumeCliTest, JsonLinesResumeToTheWholeOutput) {
  const RunResult whole = Run({"--format", "jsonl", "--jobs", "2", "setup.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> args = {
      "--format",           "jsonl", "-o",       "out.jsonl", "--checkpoint", "ck.txt",
      "--checkpoint-every", "0.1",   "--resume", "setup.txt"};
  // Most results come in the first tenth of the run and the last ones by
  // about a third of it (at one thread), so stop early and at one thread:
  // on all cores the whole output may be out before the run ends.
  std::vector<std::string> slow = args;
  slow.insert(slow.begin(), {"--jobs", "1"});
  RunOptions stop = SignalWhen(SIGTERM, FileHolds(dir_ + "/ck.txt", 0));
  stop.delay = 0.1;
  const RunResult first = Run(slow, stop);
  ASSERT_EQ(first.status, 128 + SIGTERM) << first.err;
  EXPECT_NE(Read("out.jsonl"), whole.out);
  const RunResult rest = Run(args);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(Read("out.jsonl"), whole.out);
}

// Refusals: exit 2, a message naming what differs, every file as it was.
TEST_F(ResumeCliTest, RefusalsLeaveEveryFileAsItWas) {
  // A whole run: its last checkpoint is complete, the one before (after the
  // first pass) is not. No timing decides what they hold.
  const std::vector<std::string> resume = {
      "-o",  "out.txt",  "--checkpoint", "ck.txt", "--checkpoint-every",
      "0.1", "--resume", "setup.txt"};
  RunResult first = Run(resume);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(Exists("ck.txt.prev"));
  const std::string good = Read("ck.txt");
  const std::string output = Read("out.txt");
  const std::string prev = Read("ck.txt.prev");

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> args;
    std::string message;
  };
  auto put = [this](const char* name, const std::string& text) {
    return [this, name, text] { WriteFile(dir_ + "/" + name, text); };
  };
  auto no_prev = [this] { std::filesystem::remove(dir_ + "/ck.txt.prev"); };
  Checkpoint_t c;
  CheckpointFault_t fault;
  ASSERT_TRUE(ParseCheckpoint(good, &c, &fault).ok());
  Checkpoint_t under_way;
  ASSERT_TRUE(ParseCheckpoint(prev, &under_way, &fault).ok());
  ASSERT_FALSE(under_way.state.complete());
  Checkpoint_t other_setup = c;
  other_setup.setup[0] = 0;
  Checkpoint_t impossible = c;
  impossible.state.cursor.plan.pos[1] = 0;
  std::string other_version = good;
  other_version.replace(0, good.find('\n'), std::string(kCheckpointFormat) + " 9");
  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;

  const Case cases[] = {
      {"exists without --resume",
       [] {},
       {"-o", "out.txt", "--checkpoint", "ck.txt", "setup.txt"},
       "checkpoint 'ck.txt' exists (use --resume to go on from it, or remove it)"},
      {"damaged, no .prev",
       [&] {
         no_prev();
         put("ck.txt", flipped)();
       },
       resume,
       "checkpoint 'ck.txt' is damaged (its checksum does not match its contents), and there is no 'ck.txt.prev'"},
      {"truncated, .prev damaged too",
       [&] {
         put("ck.txt", good.substr(0, 100))();
         put("ck.txt.prev", "x")();
       },
       resume, "and 'ck.txt.prev' is no better"},
      {"another version", put("ck.txt", other_version), resume, "format version 9"},
      {"another setup", put("ck.txt", FormatCheckpoint(other_setup)), resume,
       "another setup: line 1 holds 0 there and 1 in 'setup.txt'"},
      {"another setup file",
       [] {},
       {"-o", "out.txt", "--checkpoint", "ck.txt", "--resume", "other.txt"},
       "another setup"},
      {"output shorter", put("out.txt", output.substr(0, c.output_bytes - 1)), resume,
       "fewer than the"},
      {"output differs", put("out.txt", "X" + output.substr(1)), resume, "differs from the output"},
      {"no output file given",
       [] {},
       {"--checkpoint", "ck.txt", "--resume", "setup.txt"},
       "resume it with --output FILE"},
      {"output file missing", [this] { std::filesystem::remove(dir_ + "/out.txt"); }, resume,
       "checkpoint 'ck.txt': the checkpoint's run wrote to a file, and output file 'out.txt' "
       "does not exist: resume with --output naming the file that run wrote (it holds at least "
       "the " +
           std::to_string(c.output_bytes) + " bytes and " + std::to_string(c.state.results) +
           " results the checkpoint counts), or remove the checkpoint to start a new run"},
      {"output file missing, run under way",
       [&] {
         put("ck.txt", prev)();
         std::filesystem::remove(dir_ + "/out.txt");
       },
       resume,
       "output file 'out.txt' does not exist: resume with --output naming the file that run "
       "wrote (it holds at least the " +
           std::to_string(under_way.output_bytes) + " bytes and " +
           std::to_string(under_way.state.results) + " results the checkpoint counts)"},
      {"another format",
       [] {},
       {"-o", "out.txt", "--checkpoint", "ck.txt", "--resume", "--format", "jsonl", "setup.txt"},
       "the checkpoint's run wrote --format text"},
      {"checkpoint is a directory",
       [this] { std::filesystem::create_directories(dir_ + "/ckdir"); },
       {"--checkpoint", "ckdir", "--resume", "setup.txt"},
       "it is a directory"},
      {"resume without checkpoint",
       [] {},
       {"--resume", "setup.txt"},
       "--resume needs --checkpoint"},
      {"output is the checkpoint",
       [] {},
       {"-o", "ck.txt", "--checkpoint", "ck.txt", "--resume", "setup.txt"},
       "the output file 'ck.txt' is the checkpoint 'ck.txt'"},
      {"impossible state",
       [&] {
         put("ck.txt", FormatCheckpoint(impossible))();
         no_prev();
       },
       resume, "holds an impossible state: line positions"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WriteFile(dir_ + "/ck.txt", good);
    WriteFile(dir_ + "/ck.txt.prev", prev);
    WriteFile(dir_ + "/out.txt", output);
    k.damage();
    const std::string ck_before = Read("ck.txt"), prev_before = Read("ck.txt.prev"),
                      out_before = Read("out.txt");
    const bool prev_was = Exists("ck.txt.prev");
    const RunResult r = Run(k.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("ck.txt"), ck_before);
    EXPECT_EQ(Read("ck.txt.prev"), prev_before);
    EXPECT_EQ(Exists("ck.txt.prev"), prev_was);
    EXPECT_EQ(Read("out.txt"), out_before);
    EXPECT_FALSE(Exists("ck.txt.lock"));
  }

  // A damaged checkpoint with a good one before it: a warning, and the run
  // goes on from the one before to the whole output.
  const RunResult whole = Run({"--jobs", "2", "setup.txt"});
  WriteFile(dir_ + "/ck.txt", flipped);
  WriteFile(dir_ + "/ck.txt.prev", prev);
  WriteFile(dir_ + "/out.txt", output);
  const RunResult r = Run(resume);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: checkpoint 'ck.txt' is damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("going on from 'ck.txt.prev'"), std::string::npos) << r.err;
  EXPECT_EQ(Read("out.txt"), whole.out);
}

// Two names of one file are refused before anything is written (exit 2),
// whatever makes them one: the same name, a hard link, a symbolic link
// (also to a file not there yet), a folder reached through a link; for the
// setup, the output, the checkpoint's files and the chart.
TEST_F(ResumeCliTest, TwoNamesOfOneFileAreRefused) {
  namespace fs = std::filesystem;
  const std::string setup_text = Read("small.txt");
  fs::create_hard_link(dir_ + "/small.txt", dir_ + "/hard.txt");
  fs::create_symlink("small.txt", dir_ + "/soft.txt");
  fs::create_symlink("x.ck", dir_ + "/y.out");  // x.ck is not there yet
  fs::create_directory_symlink(".", dir_ + "/here");
  WriteFile(dir_ + "/run.prev", setup_text);
  WriteFile(dir_ + "/run.tmp", setup_text);
  WriteFile(dir_ + "/real.ck", "");
  fs::create_symlink("real.ck", dir_ + "/link.ck");
  // The temporaries a save or a page is written through, made names of
  // the setup or the results file.
  fs::create_hard_link(dir_ + "/small.txt", dir_ + "/hard.ck.prev.tmp");
  fs::create_symlink("small.txt", dir_ + "/soft.ck.prev.tmp");
  WriteFile(dir_ + "/page.html.tmp", "Voids:1\n");
  const std::string plan = "t0:w1o1s0";
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"output, same name",
       {"-o", "small.txt", "small.txt"},
       "the output file 'small.txt' is the setup file 'small.txt'"},
      {"output, hard link of the setup",
       {"-o", "hard.txt", "small.txt"},
       "the output file 'hard.txt' is the setup file 'small.txt'"},
      {"output, symbolic link to the setup",
       {"-o", "soft.txt", "small.txt"},
       "the output file 'soft.txt' is the setup file"},
      {"output through a linked folder",
       {"-o", "here/small.txt", "small.txt"},
       "the output file 'here/small.txt' is the setup file"},
      {"output, link to a checkpoint not there yet",
       {"-o", "y.out", "--checkpoint", "x.ck", "small.txt"},
       "the output file 'y.out' is the checkpoint 'x.ck'"},
      {"output is FILE.prev",
       {"-o", "x.ck.prev", "--checkpoint", "x.ck", "small.txt"},
       "the output file 'x.ck.prev' is a checkpoint file 'x.ck.prev'"},
      {"setup is FILE.prev",
       {"--checkpoint", "run", "--resume", "run.prev"},
       "a checkpoint file 'run.prev' is the setup file 'run.prev'"},
      {"setup is FILE.tmp",
       {"--checkpoint", "run", "--resume", "run.tmp"},
       "a checkpoint file 'run.tmp' is the setup file 'run.tmp'"},
      {"setup is the checkpoint, hard link",
       {"--checkpoint", "hard.txt", "--resume", "small.txt"},
       "the checkpoint 'hard.txt' is the setup file 'small.txt'"},
      {"checkpoint is a symbolic link",
       {"--checkpoint", "link.ck", "--resume", "small.txt"},
       "checkpoint file 'link.ck' is a symbolic link"},
      {"chart is the setup",
       {"--show", plan, "--svg", "small.txt", "small.txt"},
       "the chart file 'small.txt' is the setup file 'small.txt'"},
      {"chart, hard link of the setup",
       {"--show", plan, "--svg", "hard.txt", "small.txt"},
       "the chart file 'hard.txt' is the setup file 'small.txt'"},
      {"chart is the output",
       {"--show", plan, "--svg", "o.txt", "-o", "o.txt", "small.txt"},
       "the output file 'o.txt' is the chart file 'o.txt'"},
      {"setup is FILE.prev.tmp, hard link",
       {"--checkpoint", "hard.ck", "small.txt"},
       "a checkpoint file 'hard.ck.prev.tmp' is the setup file 'small.txt'"},
      {"FILE.prev.tmp is a symbolic link",
       {"--checkpoint", "soft.ck", "small.txt"},
       "checkpoint file 'soft.ck.prev.tmp' is a symbolic link"},
      {"the page's temporary is the results file",
       {"--report", "page.html.tmp", "-o", "page.html", "small.txt"},
       "page.html.tmp' is the results file 'page.html.tmp'"},
      {"the chart's temporary is the setup",
       {"--show", plan, "--svg", "hard.ck.prev", "small.txt"},
       "the chart file's temporary"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const RunResult r = Run(k.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Read("small.txt"), setup_text);
  EXPECT_EQ(Read("run.prev"), setup_text);
  EXPECT_EQ(Read("run.tmp"), setup_text);
  EXPECT_EQ(Read("real.ck"), "");
  EXPECT_EQ(Read("page.html.tmp"), "Voids:1\n");
  for (const char* name :
       {"x.ck", "o.txt", "run", "run.lock", "x.ck.lock", "hard.ck", "soft.ck", "page.html"}) {
    EXPECT_FALSE(Exists(name)) << name;
  }
}

// A second run on a checkpoint that a run holds is refused at once, naming
// the holder, and touches nothing; the first goes on to the whole output,
// and the checkpoint is free again once it has ended.
TEST_F(ResumeCliTest, OneRunAtATimeOnACheckpoint) {
  const RunResult whole = Run({"--jobs", "2", "setup.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> args = {"-o",     "out.txt", "--checkpoint", "ck.txt", "--resume",
                                         "--jobs", "2",       "setup.txt"};
  RunResult second;
  pid_t first_pid = 0;
  RunOptions options;
  options.timeout = 900;  // under an emulator too
  options.watch = [&](pid_t pid) {
    // Once the first run has saved and written a while.
    if (!Exists("ck.txt") || Read("out.txt").size() < 200) return false;
    first_pid = pid;
    const std::string out_before = Read("out.txt");
    second = Run(args);
    const std::string out_after = Read("out.txt");
    EXPECT_EQ(out_after.substr(0, out_before.size()), out_before);
    return true;
  };
  const RunResult first = Run(args, options);
  EXPECT_EQ(first.status, 0) << first.err;
  ASSERT_NE(first_pid, 0) << "the second run was not started";
  EXPECT_EQ(second.status, 2) << second.err;
  EXPECT_EQ(second.err,
            "thistle-search: another run holds 'ck.txt' (pid " + std::to_string(first_pid) + ")\n");
  EXPECT_EQ(Read("out.txt"), whole.out);
  EXPECT_FALSE(Exists("ck.txt.lock"));
  const RunResult again = Run(args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Read("out.txt"), whole.out);
}

// What a user or a crash may leave is taken as the run's own: FILE
// missing beside FILE.prev goes on from FILE.prev (with a warning, and
// refused without --resume), lines added to a finished run's output are
// cut off, and "-o -" is standard output.
TEST_F(ResumeCliTest, LeftoversAreTakenBack) {
  const RunResult whole = Run({"--jobs", "2", "setup.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> args = {
      "-o",  "out.txt",  "--checkpoint", "ck.txt", "--checkpoint-every",
      "0.1", "--resume", "setup.txt"};
  const auto saved_twice = FileHolds(dir_ + "/ck.txt.prev", 0);
  const auto written = FileHolds(dir_ + "/out.txt", 200);
  const RunOptions stop = SignalWhen(
      SIGTERM, [&](const RunResult& r) { return saved_twice(r) && written(r); });
  ASSERT_EQ(Run(args, stop).status, 128 + SIGTERM);
  ASSERT_TRUE(Exists("ck.txt.prev"));
  std::filesystem::remove(dir_ + "/ck.txt");
  const RunResult fresh = Run({"-o", "out.txt", "--checkpoint", "ck.txt", "setup.txt"});
  EXPECT_EQ(fresh.status, 2);
  EXPECT_NE(fresh.err.find("checkpoint 'ck.txt.prev' exists"), std::string::npos) << fresh.err;
  const RunResult resumed = Run(args);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(
      resumed.err.find("warning: checkpoint 'ck.txt' is missing; going on from 'ck.txt.prev'"),
      std::string::npos)
      << resumed.err;
  EXPECT_EQ(Read("out.txt"), whole.out);

  WriteFile(dir_ + "/out.txt", whole.out + "added by hand\n");
  const RunResult done = Run(args);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(Read("out.txt"), whole.out);

  const RunResult dash = Run({"-o", "-", "--jobs", "2", "setup.txt"});
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(dash.out, whole.out);
  EXPECT_FALSE(Exists("-"));
}

// A checkpoint that cannot be written is an error, never ignored, found
// before any work is done: on a fresh run (no output file made) and on a
// resume (the output left as the checkpoint has it, nothing added).
TEST_F(ResumeCliTest, ACheckpointThatCannotBeWrittenFailsTheRun) {
  const std::vector<std::string> stopped = {"-o", "out.txt", "--checkpoint", "ck.txt", "setup.txt"};
  ASSERT_EQ(Run(stopped, SignalWhen(SIGTERM, FileHolds(dir_ + "/out.txt", 200))).status,
            128 + SIGTERM);
  const std::string output = Read("out.txt");
  // Root writes in any folder: a folder in the place of FILE.tmp stops a
  // save whoever runs it.
  std::filesystem::create_directories(dir_ + "/ck.txt.tmp");
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"fresh run, no such folder",
       {"-o", "new.txt", "--checkpoint", "missing/ck.txt", "small.txt"},
       "thistle-search: cannot write checkpoint 'missing/ck.txt': cannot create the lock file"},
      {"resume",
       {"-o", "out.txt", "--checkpoint", "ck.txt", "--resume", "setup.txt"},
       "thistle-search: cannot write checkpoint 'ck.txt': cannot create 'ck.txt.tmp'"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const RunResult r = Run(k.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(Exists("new.txt"));
  EXPECT_EQ(Read("out.txt"), output.substr(0, Read("out.txt").size()));
  EXPECT_LE(Read("out.txt").size(), output.size());
}

// A write that fails says why, with the reason of that write (not of some
// later call), and exits 1, to a file and to standard output.
TEST_F(ResumeCliTest, WriteFailuresSayWhy) {
  RunOptions full;
  full.stdout_path = "/dev/full";
  RunOptions closed;
  closed.close_stdout = true;
  struct {
    const char* name;
    std::vector<std::string> args;
    RunOptions options;
    const char* reason;
  } cases[] = {
      {"-o /dev/full",
       {"-o", "/dev/full", "--checkpoint", "a.ck", "small.txt"},
       RunOptions(),
       "cannot write results: No space left on device"},
      {"> /dev/full",
       {"--checkpoint", "b.ck", "small.txt"},
       full,
       "cannot write results: No space left on device"},
      {">&-",
       {"--checkpoint", "c.ck", "small.txt"},
       closed,
       "cannot write results: Bad file descriptor"},
      {">&- without a checkpoint", {"small.txt"}, closed, "Bad file descriptor"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const RunResult r = Run(k.args, k.options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(k.reason), std::string::npos) << r.err;
  }
}

// In a folder nobody may write in, a finished run's checkpoint is only read
// (exit 0, nothing written); an unfinished one fails at once (exit 1).
TEST_F(ResumeCliTest, AReadOnlyFolderEndsAFinishedRunOnly) {
  thistle_test::PublicFolder folder;
  const std::string ro = folder.path + "/ro";
  ASSERT_TRUE(std::filesystem::create_directory(ro));
  ASSERT_EQ(chmod(ro.c_str(), 0777), 0);
  WriteFile(ro + "/setup.txt", SetupText({}, "1", "3"));
  RunOptions as_user;
  as_user.user = 65534;
  as_user.program = folder.program.c_str();
  const std::vector<std::string> done = {"-o",      "done.txt", "--checkpoint",
                                         "done.ck", "--resume", "setup.txt"};
  const std::vector<std::string> part = {"-o",      "part.txt", "--checkpoint",
                                         "part.ck", "--resume", "setup.txt"};
  const RunResult first = RunProgram(done, ro, as_user);
  if (geteuid() == 0 && (first.status == 126 || first.status == 127)) {
    GTEST_SKIP() << "cannot run the program as an unprivileged user here";
  }
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(
      RunProgram(part, ro, SignalWhen(SIGTERM, FileHolds(ro + "/part.txt", 200), as_user)).status,
      128 + SIGTERM);
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  const RunResult finished = RunProgram(done, ro, as_user);
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.err, "");
  const RunResult unfinished = RunProgram(part, ro, as_user);
  EXPECT_EQ(unfinished.status, 1) << unfinished.err;
  EXPECT_NE(unfinished.err.find("cannot write checkpoint 'part.ck'"), std::string::npos)
      << unfinished.err;
  ASSERT_EQ(chmod(ro.c_str(), 0777), 0);
}

// An output file that cannot be written is exit 1 whether the run starts
// or goes on (a file that differs from the checkpoint's stays exit 2).
TEST_F(ResumeCliTest, AnUnwritableOutputFileIsExitOne) {
  thistle_test::PublicFolder folder;
  WriteFile(folder.path + "/setup.txt", SetupText({}, "1", "3"));
  RunOptions as_user;
  as_user.user = 65534;
  as_user.program = folder.program.c_str();
  auto run = [&](const std::vector<std::string>& args) {
    return RunProgram(args, folder.path, as_user);
  };
  const std::vector<std::string> args = {"-o",     "out.txt",  "--checkpoint",
                                         "ck.txt", "--resume", "setup.txt"};
  RunResult first = RunProgram(
      args, folder.path, SignalWhen(SIGTERM, FileHolds(folder.path + "/out.txt", 200), as_user));
  if (geteuid() == 0 && (first.status == 126 || first.status == 127)) {
    GTEST_SKIP() << "cannot run the program as an unprivileged user here";
  }
  ASSERT_TRUE(first.status == 0 || first.status == 128 + SIGTERM) << first.err;
  ASSERT_EQ(chmod((folder.path + "/out.txt").c_str(), 0444), 0);
  RunResult resumed = run(args);
  WriteFile(folder.path + "/locked-out.txt", "");
  ASSERT_EQ(chmod((folder.path + "/locked-out.txt").c_str(), 0444), 0);
  RunResult fresh = run({"-o", "locked-out.txt", "setup.txt"});
  if (first.status == 0) {
    // Done already: nothing to write, nothing fails.
    EXPECT_EQ(resumed.status, 0) << resumed.err;
  } else {
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_NE(resumed.err.find("cannot open output file 'out.txt': Permission denied"),
              std::string::npos)
        << resumed.err;
  }
  EXPECT_EQ(fresh.status, 1) << fresh.err;
  EXPECT_NE(fresh.err.find("Permission denied"), std::string::npos) << fresh.err;
}

}  // namespace

// A temporary is always a new file: one a kill left (a regular file of one
// name) is replaced, anything else at its name is left alone and the write
// fails (exit 1), whatever file it is a name of.
TEST_F(ResumeCliTest, TemporariesAreMadeNew) {
  namespace fs = std::filesystem;
  const RunResult results = Run({"small.txt"});
  ASSERT_EQ(results.status, 0) << results.err;
  WriteFile(dir_ + "/results.txt", results.out);
  WriteFile(dir_ + "/keep.txt", "kept\n");
  struct {
    const char* name;
    const char* temporary;
    bool kept_link;  // the temporary is a second name of keep.txt
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"a checkpoint's leftover", "ck.tmp", false, {"--checkpoint", "ck", "small.txt"}, 0, ""},
      {"a page's leftover",
       "page.html.tmp",
       false,
       {"--report", "results.txt", "-o", "page.html"},
       0,
       ""},
      {"the previous checkpoint's, a second name",
       "ck.prev.tmp",
       true,
       {"--checkpoint", "ck", "small.txt"},
       1,
       "cannot write checkpoint 'ck': cannot create 'ck.prev.tmp': something is in the way (it "
       "has 2 names (hard links)); remove it"},
      {"a chart's, a second name",
       "chart.svg.tmp",
       true,
       {"--show", "t0:w1o1s0", "--svg", "chart.svg", "small.txt"},
       1,
       "chart.svg.tmp': something is in the way (it has 2 names (hard links))"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (const char* name : {"ck", "ck.prev", "ck.tmp", "ck.prev.tmp", "page.html", "chart.svg",
                             "page.html.tmp", "chart.svg.tmp"}) {
      fs::remove(dir_ + "/" + name);
    }
    if (k.kept_link) {
      fs::create_hard_link(dir_ + "/keep.txt", dir_ + "/" + k.temporary);
    } else {
      WriteFile(dir_ + "/" + k.temporary, "left by a kill\n");
    }
    const RunResult r = Run(k.args);
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(Read("keep.txt"), "kept\n");
    EXPECT_EQ(Exists(k.temporary), k.kept_link);
  }
  EXPECT_FALSE(Exists("chart.svg"));
}

// Every output written whole (--show -o, --svg, --report -o) is the old
// file or the new one, never part of one: a run refused before writing
// leaves it as it was, and so does a run killed while it writes (a file
// size limit kills the program at its first write past it); the next run
// takes the temporary the kill left.
TEST_F(ResumeCliTest, FilesWrittenWholeAreNeverLeftPart) {
  const RunResult results = Run({"setup.txt"});
  ASSERT_EQ(results.status, 0) << results.err;
  WriteFile(dir_ + "/results.txt", results.out);
  WriteFile(dir_ + "/bad.txt", results.out + "not a result line\n");
  const std::string plan = "A-B+C-F+N-P-T-   t0:w1o1s0";
  const std::string wrong = "A+B+C+F+N+P+T+   t0:w1o1s0";
  struct {
    const char* name;
    const char* target;
    std::vector<std::string> args;
    std::vector<std::string> refused;  // a run refused before it writes
  } cases[] = {
      {"--show -o",
       "season.txt",
       {"--show", plan, "-o", "season.txt", "setup.txt"},
       {"--show", wrong, "-o", "season.txt", "setup.txt"}},
      {"--svg",
       "chart.svg",
       {"--show", plan, "--svg", "chart.svg", "setup.txt"},
       {"--show", wrong, "--svg", "chart.svg", "setup.txt"}},
      {"--report -o",
       "page.html",
       {"--report", "results.txt", "-o", "page.html"},
       {"--report", "bad.txt", "-o", "page.html"}},
  };
  const std::string old = "the old file\n";
  RunOptions killed;
  killed.file_size = 100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WriteFile(dir_ + "/" + k.target, old);
    const RunResult refused = Run(k.refused);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(Read(k.target), old);
    const RunResult kill = Run(k.args, killed);
    EXPECT_EQ(kill.status, 128 + SIGXFSZ) << kill.err;
    EXPECT_EQ(Read(k.target), old);
    const RunResult whole = Run(k.args);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_GT(Read(k.target).size(), 100u);
    EXPECT_FALSE(Exists(std::string(k.target) + ".tmp"));
  }
  // The same text as to standard output, and the file's permissions kept.
  ASSERT_EQ(chmod((dir_ + "/season.txt").c_str(), 0640), 0);
  ASSERT_EQ(Run(cases[0].args).status, 0);
  EXPECT_EQ(Read("season.txt"), Run({"--show", plan, "setup.txt"}).out);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/season.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // What is not a regular file is written to, never replaced.
  const RunResult to_stdout = Run({"--show", plan, "-o", "/dev/stdout", "setup.txt"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, Read("season.txt"));
}

// One run at a time writes an output file, whatever names it: a second run
// on it (a fresh run, or a copy of the first run's checkpoint resumed) is
// refused (exit 2) and leaves it alone; a checkpoint of two names is
// refused.
TEST_F(ResumeCliTest, OneRunAtATimeOnAnOutputFile) {
  const RunResult whole = Run({"setup.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string refusal = "thistle-search: another run writes to output file 'out.txt'\n";
  struct {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
  } cases[] = {
      {"two fresh runs",
       {"--jobs", "1", "-o", "out.txt", "setup.txt"},
       {"-o", "out.txt", "setup.txt"}},
      {"two copies of one checkpoint",
       {"--jobs", "1", "-o", "out.txt", "--checkpoint", "ck.txt", "--resume", "setup.txt"},
       {"-o", "out.txt", "--checkpoint", "copy.txt", "--resume", "setup.txt"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (const char* name : {"out.txt", "ck.txt", "ck.txt.prev", "copy.txt", "copy.txt.prev"}) {
      std::filesystem::remove(dir_ + "/" + name);
    }
    // A stopped run, whose checkpoint is copied.
    ASSERT_EQ(Run(k.first, SignalWhen(SIGTERM, FileHolds(dir_ + "/out.txt", 200))).status,
              128 + SIGTERM);
    if (Exists("ck.txt")) std::filesystem::copy_file(dir_ + "/ck.txt", dir_ + "/copy.txt");
    const size_t stopped = Read("out.txt").size();
    RunResult second;
    bool started = false;
    RunOptions options;
    options.timeout = 900;
    options.watch = [&](pid_t) {
      // Once the first run writes (it holds the file until it ends).
      if (Read("out.txt").size() <= stopped) return false;
      second = Run(k.second);
      started = true;
      return true;
    };
    const RunResult first = Run(k.first, options);
    EXPECT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(started) << "the second run was not started";
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_EQ(second.err, refusal);
    EXPECT_EQ(Read("out.txt"), whole.out);
  }
  // Two names of one checkpoint would take two locks.
  std::filesystem::create_hard_link(dir_ + "/copy.txt", dir_ + "/alias.txt");
  const RunResult alias = Run(
      {"-o", "out.txt", "--checkpoint", "copy.txt", "--resume", "setup.txt"});
  EXPECT_EQ(alias.status, 2) << alias.err;
  EXPECT_NE(alias.err.find("checkpoint 'copy.txt' has 2 names (hard links)"), std::string::npos)
      << alias.err;
  EXPECT_EQ(Read("out.txt"), whole.out);
}

// The reader of standard output ending early (`| head`) is a failed write:
// exit 1 with the reason, and the checkpoint counts exactly the lines the
// pipe took (read or not), so that a resume writes the lines after them.
TEST_F(ResumeCliTest, AClosedPipeIsAFailedWriteAndTheRunGoesOnAfterIt) {
  const std::vector<std::string> jsonl = {"--format", "jsonl"};
  const RunResult whole = Run({"--format", "jsonl", "setup.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string fifo = dir_ + "/pipe";
  for (const bool checkpoint : {true, false}) {
    SCOPED_TRACE(checkpoint ? "with a checkpoint" : "without");
    std::filesystem::remove(dir_ + "/ck.txt");
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reads three lines through a pipe of one page, then ends: the program
    // has far more to write than the pipe holds.
    std::string head;
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      fcntl(fd, F_SETPIPE_SZ, 4096);
      char c;
      for (int lines = 0; lines < 3 && read(fd, &c, 1) == 1;) {
        head += c;
        if (c == '\n') ++lines;
      }
      close(fd);
    });
    RunOptions options;
    options.stdout_path = fifo.c_str();
    std::vector<std::string> args = {"--format", "jsonl", "--jobs", "2", "setup.txt"};
    if (checkpoint) args.insert(args.begin(), {"--checkpoint", "ck.txt"});
    const RunResult r = Run(args, options);
    reader.join();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write results: Broken pipe"), std::string::npos) << r.err;
    EXPECT_EQ(whole.out.substr(0, head.size()), head);
    if (!checkpoint) continue;
    Checkpoint_t c;
    CheckpointFault_t fault;
    ASSERT_TRUE(ParseCheckpoint(Read("ck.txt"), &c, &fault).ok());
    ASSERT_GE(c.output_bytes, head.size());
    ASSERT_LT(c.output_bytes, whole.out.size());
    EXPECT_EQ(whole.out[c.output_bytes - 1], '\n');
    const RunResult rest = Run(
        {"--format", "jsonl", "--checkpoint", "ck.txt", "--resume", "setup.txt"});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out, whole.out.substr(c.output_bytes));
  }
}

// A full disk (a small tmpfs of its own, in a mount namespace of its own):
// every output written whole stays as it was, with no temporary left; a
// checkpoint that cannot be written leaves none; and a search's output
// file holds the lines it took, which its checkpoint (on another disk)
// counts, so that the run, resumed once there is room, ends whole.
TEST_F(ResumeCliTest, AFullDiskLeavesEveryFileWholeOrAsItWas) {
#ifdef THISTLE_EMULATOR
  GTEST_SKIP() << "the mount namespace's shell would run under the emulator";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const RunResult results = Run({"setup.txt"});
  ASSERT_EQ(results.status, 0) << results.err;
  WriteFile(dir_ + "/results.txt", results.out);
  const std::string plan = "A-B+C-F+N-P-T-   t0:w1o1s0";
  // Each case: its name, the file on the full disk, then the command line
  // ($D: the disk). The disk is filled after the file is put there.
  const std::string script = R"(
B="$1"; D="$PWD/disk"; PLAN="$2"
mkdir -p "$D" && mount -t tmpfs -o size=256k tmpfs "$D" || exit 77
one() {
  name="$1"; file="$2"; shift 2
  echo old > "$D/$file"
  cat /dev/zero > "$D/filler" 2> /dev/null
  "$B" --no-progress "$@" > /dev/null 2> "$name.err"; echo $? > "$name.status"
  rm -f "$D/filler"
  cat "$D/$file" > "$name.after" 2> /dev/null || echo missing > "$name.after"
  ls -a "$D" > "$name.left"; rm -f "$D/$file"
}
one show season.txt --show "$PLAN" -o "$D/season.txt" setup.txt
one svg chart.svg --show "$PLAN" --svg "$D/chart.svg" setup.txt
one report page.html --report results.txt -o "$D/page.html"
one checkpoint ck.old --checkpoint "$D/ck" setup.txt
echo old > "$D/out.txt"; cat /dev/zero > "$D/filler" 2> /dev/null
"$B" --no-progress -o "$D/out.txt" --checkpoint ck --resume setup.txt 2> search.err
echo $? > search.status; cp "$D/out.txt" search.part
rm -f "$D/filler"
"$B" --no-progress -o "$D/out.txt" --checkpoint ck --resume setup.txt 2> resumed.err
echo $? > resumed.status; cp "$D/out.txt" resumed.after
)";
  RunOptions options;
  options.program = "unshare";
  options.timeout = 900;
  const RunResult r = Run({"-m", "sh", "-c", script, "sh", THISTLE_BINARY, plan}, options);
  if (r.status == 77 || r.status == 1) {
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here: " << r.err;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  auto status = [this](const std::string& name) { return Read(name + ".status"); };
  for (const char* name : {"show", "svg", "report", "checkpoint"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(status(name), "1\n") << Read(std::string(name) + ".err");
    EXPECT_NE(Read(std::string(name) + ".err").find("No space left on device"), std::string::npos)
        << Read(std::string(name) + ".err");
    EXPECT_EQ(Read(std::string(name) + ".after"), "old\n");
    EXPECT_EQ(Read(std::string(name) + ".left").find(".tmp"), std::string::npos)
        << Read(std::string(name) + ".left");
  }
  EXPECT_EQ(Read("checkpoint.left").find("ck\n"), std::string::npos) << Read("checkpoint.left");
  // The search: the lines the disk took, whole, then the rest.
  EXPECT_EQ(status("search"), "1\n") << Read("search.err");
  EXPECT_NE(Read("search.err").find("No space left on device"), std::string::npos)
      << Read("search.err");
  const std::string part = Read("search.part");
  EXPECT_LT(part.size(), results.out.size());
  EXPECT_EQ(results.out.substr(0, part.size()), part);
  EXPECT_EQ(status("resumed"), "0\n") << Read("resumed.err");
  EXPECT_EQ(Read("resumed.after"), results.out);
}

// A write of the output that fails at any byte (a file size limit the
// program's writes run into: EFBIG) ends the run with exit 1 and its
// checkpoint saved as the search stood before the first line the file did
// not take whole, a pass header too; the resumed run ends the file whole.
// Without a checkpoint the file is left as the failed write left it.
TEST_F(ResumeCliTest, AFailedWriteIsCheckpointedAtTheLastWholeLine) {
  const RunResult whole = Run({"setup.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const size_t header = whole.out.find("Sun High:\n");
  const size_t line = whole.out.find('\n', header + 200);
  ASSERT_NE(line, std::string::npos);
  // Past the size of a checkpoint, which must be written.
  const struct {
    const char* name;
    size_t limit;
  } cases[] = {
      {"at the second pass's header", header},
      {"in the header", header + 4},
      {"in a result line", line - 5},
      {"at a result line", line + 1},
      {"at the last byte", whole.out.size() - 1},
  };
  const std::vector<std::string> args = {"-o",     "out.txt", "--checkpoint", "ck.txt",
                                         "--jobs", "2",       "--resume",     "setup.txt"};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(dir_ + "/ck.txt");
    std::filesystem::remove(dir_ + "/ck.txt.prev");
    RunOptions limited;
    limited.file_size = k.limit;
    limited.file_size_fails = true;
    const RunResult failed = Run(args, limited);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("cannot write results: File too large"), std::string::npos)
        << failed.err;
    const std::string part = Read("out.txt");
    EXPECT_LE(part.size(), k.limit);
    EXPECT_EQ(whole.out.substr(0, part.size()), part);
    EXPECT_EQ(part.back(), '\n');
    const RunResult rest = Run(args);
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(Read("out.txt"), whole.out);
    // Without a checkpoint the file keeps every byte it took.
    const RunResult plain = Run({"-o", "out.txt", "--jobs", "2", "setup.txt"}, limited);
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(Read("out.txt"), whole.out.substr(0, k.limit));
  }
}

}  // namespace thistle
