// The setup reader: atoi-style values, short files, rejected values, the
// echo line and applying the values to the run's settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "driver/setup.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "tests/test_support.h"

namespace thistle {

namespace {

using thistle_test::CaptureOutput;

// 21 lines "1", then the roughness and the length, each ended by `eol`.
std::string Standard(const std::string& roughness, const std::string& length,
                     const std::string& eol = "\n") {
  // Builds 23 lines in all, each one terminated, the last included. That final line break matters,
  // because a last line without one is repeated into the lines that follow it, as the
  // UnterminatedLastLineRepeats case shows.
  std::string text;
  for (int i = 0; i < 21; ++i) text += "1" + eol;
  return text + roughness + eol + length + eol;
}

// The given leading lines followed by the standard lines from there on.
std::string WithLines(const std::vector<std::string>& head, const std::string& roughness = "22",
                      const std::string& length = "4") {
  return thistle_test::SetupText(head, roughness, length);
}

// `head` followed by `fill` up to 23 values.
std::vector<int32_t> Values(std::vector<int32_t> head, int32_t fill) {
  while (head.size() < kSetupLines) head.push_back(fill);
  // A head that already holds 23 or more values comes back unchanged. For example, {3, 4} with
  // fill 0 gives 3, 4 and then 21 zeros.
  return head;
}

// 21 ones, the roughness and the length.
std::vector<int32_t> StandardValues(int32_t roughness, int32_t length) {
  // The 21 ones stand at indexes 0 to 20, so roughness lands at index 21 and length at index 22,
  // the order of the lines in a setup file.
  std::vector<int32_t> v(21, 1);
  v.push_back(roughness);
  v.push_back(length);
  return v;
}

constexpr size_t kCap = kMaxSetupLineLength;

// One row of the parse table. An empty `values` can serve as the mark for rejection because an
// accepted setup is compared over all 23 values, so no accepting row may leave it empty.
struct SetupCase {
  const char* name;
  std::string text;
  std::vector<int32_t> values;        // empty: parsing must fail
  std::vector<std::string> warnings;  // a fragment of each warning, in order
  std::vector<std::string> error;     // fragments of the error message
};

// Keeps multi-megabyte texts out of failure messages.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

// Everything one ParseSetup call hands back, kept together so that a test can look at the status
// before it relies on the values.
struct Parsed {
  Status status;
  SetupValues_t values;
  std::vector<std::string> warnings;
};

Parsed ParseText(const std::string& text) {
  // The stream reads straight from the bytes of `text`, which must therefore outlive it; closing
  // before the return guarantees that. Mode "r" never writes to the buffer, which is what makes
  // the const_cast acceptable.
  Parsed p;
  // fmemopen refuses a size of 0; an empty file is a file with no bytes.
  FILE* in = text.empty() ? tmpfile() : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (in == nullptr) {
    // An ASSERT macro returns without a value and would not compile in a function that returns
    // Parsed, so the failure is recorded by hand and the default result is returned.
    ADD_FAILURE() << "cannot open the text as a stream";
    return p;
  }
  p.status = ParseSetup(in, "test.txt", &p.values, &p.warnings);
  fclose(in);
  return p;
}

const std::vector<SetupCase>& Cases() {
  static const std::vector<SetupCase> cases = {
      {"Standard", Standard("22", "4"), StandardValues(22, 4), {}, {}},
      {"AtoiForms",
       WithLines({"  7 and words", "x", "-2", "+8", "- 5", "\t12abc", "",
                  "0000000000000000000000000000005", "-0"}),
       Values({7, 0, -2, 8, 0, 12, 0, 5, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 22}, 4),
       {"line 2 ", "line 5 ", "line 7 "},
       {}},
      {"SingleUnterminatedLineRepeats", "5", Values({}, 5), {"1 of 23"}, {}},
      {"UnterminatedLastLineRepeats", "1\n2\n7", Values({1, 2}, 7), {"3 of 23"}, {}},
      {"FinalLineBreakGivesZeros", "3\n4\n", Values({3, 4}, 0), {"2 of 23"}, {}},
      {"EmptyFile", "", Values({}, 0), {"0 of 23"}, {}},
      {"LinesAfterTheLastIgnored",
       Standard("22", "4") + "junk\n99999999999999999999\n45\n",
       StandardValues(22, 4),
       {},
       {}},
      {"CrLf", Standard("22", "4", "\r\n"), StandardValues(22, 4), {}, {}},
      {"NegativeRoughnessAndLength", Standard("-3", "-7"), StandardValues(-3, -7), {}, {}},
      {"Int32Limits",
       WithLines({"2147483647", "-2147483648"}),
       Values({2147483647, INT32_MIN, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 22},
              4),
       {},
       {}},
      {"AboveInt32Max", WithLines({"1", "1", "1", "1", "2147483648"}), {}, {}, {"line 5"}},
      {"BelowInt32Min", WithLines({"1", "-2147483649"}), {}, {}, {"line 2"}},
      {"TwentyDigits", WithLines({}, "99999999999999999999"), {}, {}, {"line 22"}},
      {"LengthAboveMax", Standard("22", "40"), {}, {}, {"line 23", "40", "39"}},
      {"LengthAtMax", Standard("22", "39"), StandardValues(22, 39), {}, {}},
      // The length is repeated from line 1, so line 23 is what gets rejected.
      {"RepeatedLengthAboveMax", "40", {}, {}, {"line 23", "40", "39"}},
      // Lines of the longest length read, their line breaks not counted.
      {"LinesAtTheCap",
       WithLines({std::string(kCap / 2, ' ') + "6" + std::string(kCap / 2 - 1, 'x'),
                  std::string(kCap - 2, '0') + "9\r", "-" + std::string(kCap - 1, '0')}),
       Values({6, 9, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 22}, 4),
       {},
       {}},
      {"LongNumber", WithLines({"1", "1", std::string(kCap, '9')}), {}, {}, {"line 3", "32-bit"}},
      {"LineAboveTheCap",
       WithLines({"1", "7 " + std::string(kCap - 1, 'x')}),
       {},
       {},
       {"line 2", "longer than 65536 characters"}},
      {"MegabyteLine",
       WithLines({std::string(3 << 20, ' ') + "6" + std::string(3 << 20, 'x')}),
       {},
       {},
       {"line 1", "longer than"}},
      {"UnterminatedLastLineAboveTheCap",
       Standard("22", "4").substr(0, 45) + "4" + std::string(kCap, ' '),
       {},
       {},
       {"line 23", "longer than"}},
  };
  return cases;
}

// Empty because each case opens its own stream in ParseText; the cases share nothing but the
// table.
class SetupParseTest : public testing::TestWithParam<SetupCase> {};

TEST_P(SetupParseTest, Values) {
  const SetupCase& c = GetParam();
  Parsed p = ParseText(c.text);
  // Rejected setups are judged by their message alone and return early, since there are no
  // expected values to compare with. The message must also contain the stream name that ParseText
  // passed in.
  if (c.values.empty()) {
    ASSERT_FALSE(p.status.ok()) << "accepted a setup that must be rejected";
    for (const std::string& fragment : c.error) {
      EXPECT_NE(p.status.message().find(fragment), std::string::npos)
          << "'" << fragment << "' missing from: " << p.status.message();
    }
    EXPECT_NE(p.status.message().find("test.txt"), std::string::npos) << p.status.message();
    return;
  }
  ASSERT_TRUE(p.status.ok()) << p.status.message();
  for (int i = 0; i < kSetupLines; ++i) {
    EXPECT_EQ(p.values.value[i], c.values[i]) << "line " << i + 1;
  }
  // Must be an ASSERT: the loop below indexes p.warnings by the expected count and would run past
  // its end if fewer warnings came back.
  ASSERT_EQ(p.warnings.size(), c.warnings.size())
      << "first warning: " << (p.warnings.empty() ? "(none)" : p.warnings[0]);
  for (size_t i = 0; i < c.warnings.size(); ++i) {
    EXPECT_NE(p.warnings[i].find(c.warnings[i]), std::string::npos)
        << "'" << c.warnings[i] << "' missing from: " << p.warnings[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupParseTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SetupCase>& info) {
                           // GoogleTest builds the full test name from this, so case names must be
                           // unique and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// A stream of one enormous line (blanks, a digit, then letters), followed by
// the other 22 lines; produced on the fly so the test itself stays small.
struct EndlessLine {
  uint64_t blanks = 0;
  uint64_t letters = 0;
  bool digit_done = false;
  std::string rest;
  size_t rest_pos = 0;
  uint64_t delivered = 0;  // bytes handed to the reader so far
};

ssize_t ReadEndlessLine(void* cookie, char* buf, size_t size) {
  EndlessLine* s = static_cast<EndlessLine*>(cookie);
  size_t n = 0;
  while (n < size) {
    if (s->blanks > 0) {
      size_t k = std::min<uint64_t>(s->blanks, size - n);
      memset(buf + n, ' ', k);
      s->blanks -= k;
      n += k;
    } else if (!s->digit_done) {
      buf[n++] = '3';
      s->digit_done = true;
    } else if (s->letters > 0) {
      size_t k = std::min<uint64_t>(s->letters, size - n);
      memset(buf + n, 'q', k);
      s->letters -= k;
      n += k;
    } else if (s->rest_pos < s->rest.size()) {
      size_t k = std::min(s->rest.size() - s->rest_pos, size - n);
      // A stream's bytes, not a string: no terminator.
      // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
      memcpy(buf + n, s->rest.data() + s->rest_pos, k);
      s->rest_pos += k;
      n += k;
    } else {
      break;
    }
  }
  s->delivered += n;
  return static_cast<ssize_t>(n);
}

// A 2 GB first line is refused once it passes the cap: the reader does not
// go on to the end of a line that may never come.
TEST(SetupParse, EndlessLineIsRefusedAtTheCap) {
  EndlessLine source;
  source.blanks = uint64_t{1} << 30;
  source.letters = uint64_t{1} << 30;
  source.rest = "\n" + Standard("22", "4").substr(2);  // lines 2..23
  cookie_io_functions_t io = {ReadEndlessLine, nullptr, nullptr, nullptr};
  FILE* in = fopencookie(&source, "r", io);
  ASSERT_NE(in, nullptr);

  SetupValues_t values;
  std::vector<std::string> warnings;
  Status status = ParseSetup(in, "endless", &values, &warnings);
  fclose(in);

  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(),
            "setup file 'endless' line 1: longer than 65536 characters (a setup line holds one "
            "number and perhaps a comment)");
  // The line up to the cap and a stream buffer's worth past it, no more.
  EXPECT_LT(source.delivered, kCap + size_t{64} * 1024);
}

// `v` must hold at least 23 values, since the loop reads that many without checking.
std::string Echo(const std::vector<int32_t>& v) {
  SetupValues_t values;
  for (int i = 0; i < kSetupLines; ++i) values.value[i] = v[i];
  return CaptureOutput([&](FILE* out) { PrintSetupEcho(values, out); });
}

TEST(SetupEcho, Text) {
  EXPECT_EQ(Echo(StandardValues(22, 4)),
            "Voids:1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, roughness:22, length:4\n");
  std::vector<int32_t> mixed;
  mixed.reserve(23);
  // Every third value is 0 and the others are -i, so a value printed in the wrong place shows up
  // at once: index 4 must print as -4.
  for (int i = 0; i < 21; ++i) mixed.push_back(i % 3 == 0 ? 0 : -i);
  mixed.push_back(-1);
  mixed.push_back(INT32_MIN);
  EXPECT_EQ(Echo(mixed),
            "Voids:0,-1,-2,0,-4,-5,0,-7,-8,0,-10,-11,0,-13,-14,0,-16,-17,0,-19,-20,"
            " roughness:-1, length:-2147483648\n");
}

// Reads setup files written to a scratch folder.
class ReadSetupTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = testing::TempDir() + "thistle_setup_test_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the full path so that a call can stand directly where a path is wanted.
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The qualification is required: inside this class the plain name finds the member itself,
    // which would call itself forever.
    thistle_test::WriteFile(path, text);
    return path;
  }

  std::string dir_;
};

TEST(SetupSettings, LinesSwitchRulesTwoToTwentyTwoThenRoughnessAndLength) {
  SetupValues_t values;
  for (int i = 0; i < 21; ++i) values.value[i] = i % 2 == 0 ? 0 : -i;
  values.value[21] = 5;
  values.value[22] = 0;
  const RunSettings_t run = values.Settings();
  // The four decay rules have no line and stay on.
  for (int r : {0, 1, 23, 24}) EXPECT_EQ(run.voids[r], 1) << "rule " << r;
  for (int r = 2; r <= 22; ++r) EXPECT_EQ(run.voids[r], values.value[r - 2]) << "rule " << r;
  EXPECT_EQ(run.roughness, 5);
  EXPECT_EQ(run.length, 0);
  // Even with a length of 0, pass 1 has one digit.
  EXPECT_EQ(PassSettings_t(run, 1).digits, 1);
}

TEST_F(ReadSetupTest, GivesTheValuesAndTheRunsSettings) {
  std::vector<std::string> warnings;
  Setup_t setup;
  // The temporary path string lives until the end of this whole statement, so the pointer from
  // c_str() stays valid throughout the call.
  const Status status = ReadSetup(WriteFile("setup.txt", WithLines({"0", "-2"}, "3", "2")).c_str(),
                                  &warnings, &setup);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(CaptureOutput([&](FILE* out) { PrintSetupEcho(setup.values, out); }),
            "Voids:0,-2,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, roughness:3, length:2\n");
  EXPECT_EQ(setup.settings.voids[2], 0);
  EXPECT_EQ(setup.settings.voids[3], -2);
  EXPECT_EQ(setup.settings.voids[22], 1);
  EXPECT_EQ(setup.settings.roughness, 3);
  EXPECT_EQ(setup.settings.length, 2);
}

TEST_F(ReadSetupTest, Failures) {
  // The files are written while this array is initialised, so they exist before the loop starts.
  // On Linux a folder can be opened for reading and fails only when it is read, yet it has to be
  // reported as a file that cannot be opened. 4294967296 is 2^32, which would become 0 if it were
  // cut to 32 bits.
  struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir_ + "/missing.txt",
       "cannot open setup file '" + dir_ + "/missing.txt': No such file or directory"},
      {dir_, "cannot open setup file '" + dir_ + "': Is a directory"},
      {WriteFile("long.txt", Standard("22", "40")), "line 23"},
      {WriteFile("overflow.txt", WithLines({"4294967296"})), "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> warnings;
    Setup_t setup;
    const Status status = ReadSetup(c.path.c_str(), &warnings, &setup);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find(c.message), std::string::npos) << status.message();
  }
}

}  // namespace

}  // namespace thistle
