/*
 * Checks SoftExtended first against fixed answers and then, where long double is the x87 format,
 * against the processor doing the same operations. The fixed part covers the wide product, a table
 * of rounding edges and the comparisons. The hardware part runs that table again, then seeded
 * random operands and sums shaped like the model's. Each value there is carried in a software and
 * a hardware form through the same steps, so the first difference in significand, exponent or sign
 * points to the operation that caused it.
 */
#include "model/soft_extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tests/test_support.h"

namespace thistle {

// SoftExtended on its own everywhere; against the hardware long double, bit
// for bit, where that is the x87 format.

namespace {

using thistle_test::Bits;

// Hex-float text shows a double exactly, so two floats one step apart stay distinguishable in a
// failure message. A float argument widens to double without loss.
std::string Hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

TEST(SoftExtendedTest, PortableWideProductMatchesKnownProducts) {
  constexpr uint64_t kMax = ~uint64_t{0};
  struct Case {
    uint64_t a, b, high, low;
  };
  // The rows aim at carries between the 32-bit halves. For example, 0x8000000000000001 squared is
  // 2^126 + 2^64 + 1, so the two cross terms of 2^63 must together carry 1 into the high word:
  // high 0x4000000000000001, low 1.
  const Case cases[] = {
      {0, kMax, 0, 0},
      {1, kMax, 0, kMax},
      {kMax, kMax, kMax - 1, 1},  // (2^64 - 1)^2
      {uint64_t{1} << 63, uint64_t{1} << 63, uint64_t{1} << 62, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFE00000001u},
      {0x100000001u, 0xFFFFFFFFu, 0, 0xFFFFFFFFFFFFFFFFu},
      {0x8000000000000001u, 0x8000000000000001u, 0x4000000000000001u, 1},
  };
  for (const Case& c : cases) {
    uint64_t high, low;
    SoftExtended::WideProductPortable(c.a, c.b, &high, &low);
    EXPECT_EQ(high, c.high) << std::hex << c.a << " * " << c.b;
    EXPECT_EQ(low, c.low) << std::hex << c.a << " * " << c.b;
  }
#if defined(__SIZEOF_INT128__)
  // The fixed seed repeats the same 10000 pairs on each run. Shifting b right by 0 to 63 bits
  // varies its length, so small factors turn up as well as full 64-bit ones.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10000; ++i) {
    const uint64_t a = rng(), b = rng() >> (rng() % 64);
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    uint64_t high, low;
    SoftExtended::WideProductPortable(a, b, &high, &low);
    ASSERT_EQ(high, static_cast<uint64_t>(p >> 64)) << std::hex << a << " * " << b;
    ASSERT_EQ(low, static_cast<uint64_t>(p)) << std::hex << a << " * " << b;
  }
#endif
}

// Values built as (a op1 b) op2 (c op3 d) from doubles and rounded to float,
// each aimed at one rounding step. Every operand is exact as a double.
struct Edge {
  const char* what;
  double a;
  // '+' or '-'; another character means multiplication, as ApplySoft and ApplyHard treat it in
  // their default branch.
  char op1;
  double b;
  char op2;  // 0: a op1 b alone
  double c;
  // The float reached after rounding each operation to 64 significand bits and only then to float,
  // which can differ from rounding the exact result once.
  float expected;
  char op3 = 0;  // 0: c alone
  double d = 0;
};

// Needs 25 significant bits, so a double holds it exactly while a float cannot. Converted to float
// it ties between 1 and 1 + 2^-23 and goes to 1, whose last bit is even.
constexpr double kMid = 1 + 0x1p-24;  // halfway between 1 and the next float

// Near 1 an extended unit is 2^-63. In the double rounding row, kMid + 2^-65 adds a quarter unit,
// which the first rounding drops; the float tie that is left then goes to 1.0, though the exact
// sum lies above the midpoint. Just below 1 the unit halves to 2^-64, so 1 - 2^-65 is a tie and
// goes to the even neighbour, 1.
const Edge kEdges[] = {
    {"float tie to even, down", kMid, '*', 1, 0, 0, 1.0f},
    {"float tie to even, up", 1 + 3 * 0x1p-24, '*', 1, 0, 0, 1 + 0x1p-22f},
    {"one extended unit above a float tie", kMid, '+', 0x1p-63, 0, 0, 1 + 0x1p-23f},
    {"one extended unit below a float tie", 1 + 3 * 0x1p-24, '-', 0x1p-63, 0, 0, 1 + 0x1p-23f},
    {"double rounding: below half a unit above a tie", kMid, '+', 0x1p-65, 0, 0, 1.0f},
    {"extended tie to even at a float tie", kMid, '+', 0x1p-64, 0, 0, 1.0f},
    {"extended tie, odd, rounds up", kMid, '+', 0x1p-63, '+', 0x1p-64, 1 + 0x1p-23f},
    {"far-off subtrahend leaves a float tie", kMid, '-', 0x1p-70, 0, 0, 1.0f},
    {"far-off subtrahend, tie to even up", 1 + 3 * 0x1p-24, '-', 0x1p-70, 0, 0, 1 + 0x1p-22f},
    {"borrow below 1, under half a unit", 1, '-', 0x1p-70, 0, 0, 1.0f},
    {"borrow below 1, exact extended tie", 1, '-', 0x1p-65, 0, 0, 1.0f},
    {"largest extended value below 1", 1, '-', 0x1p-64, 0, 0, 1.0f},
    {"cancellation to a tiny remainder", 1 + 0x1p-52, '-', 1, 0, 0, 0x1p-52f},
    {"deep cancellation of products", 0.1, '*', 3.33, '-', 0.333, 0x1.1p-57f},
    {"carry into the next binade", 0x1.fffffffffffffp-1, '+', 0x1p-53, 0, 0, 1.0f},
    {"the 3.33 product of 10 units", 10, '*', 3.33, 0, 0, 33.3f},
    {"a tenth of 33.3 onto 99.98", 33.3, '*', 0.1, '+', 99.98f, 0x1.9d3d72p+6f},
    {"exact cancellation is +0", 99.99, '-', 99.99, 0, 0, 0.0f},
    {"+0 plus -0 is +0", 0.0, '+', -0.0, 0, 0, 0.0f},
    {"-0 plus -0 is -0", -0.0, '+', -0.0, 0, 0, -0.0f},
    {"-0 times 5 is -0", -0.0, '*', 5, 0, 0, -0.0f},
    {"0 times -1 is -0", 0.0, '*', -1, 0, 0, -0.0f},
    {"x plus 0 is x", 0x1p-149, '+', 0.0, 0, 0, 0x1p-149f},
    {"half the smallest normal is subnormal", 0x1p-126, '*', 0.5, 0, 0, 0x1p-127f},
    {"half the smallest subnormal ties to 0", 0x1p-149, '*', 0.5, 0, 0, 0.0f},
    {"one and a half subnormal units tie to 2", 0x1p-149, '*', 1.5, 0, 0, 0x1p-148f},
    {"just above half a subnormal unit", 0x1p-150, '+', 0x1p-200, 0, 0, 0x1p-149f},
    {"just below half a subnormal unit", 0x1p-150, '-', 0x1p-200, 0, 0, 0.0f},
    {"subnormal tie rounds up to the smallest normal", 0x1p-126, '-', 0x1p-150, 0, 0, 0x1p-126f},
    {"rounds to the largest subnormal", 0x1p-126, '-', 0x1.8p-150, 0, 0, 0x1.fffffcp-127f},
    {"far below every float", 0x1p-200, '*', 1, 0, 0, 0.0f},
    {"negative subnormal tie", -0x1p-149, '*', 1.5, 0, 0, -0x1p-148f},
    {"a tenth of a subnormal", 0x1.fffffcp-127, '*', 0.1, 0, 0, 0x1.99999ap-130f},
    {"subnormal input times 10", 0x1p-149, '*', 10, 0, 0, 0x1.4p-146f},
    {"above every float", 0x1p127, '*', 2, 0, 0, INFINITY},
    // Sums whose smaller operand reaches below the 128-bit frame.
    {"far-off bits lift an extended tie", 1.5, '+', 0x1p-63, '-', 0x1p-64, 1.5f, '-', 0x1p-128},
    {"far-off bits lower an extended tie", 1, '*', 1, '-', 0x1p-65, 1.0f, '+', 0x1p-128},
    {"rounds up past the largest float", 0x1.ffffffp127, '*', 1, 0, 0, INFINITY},
};

// An op of 0 would fall into the default and multiply, so callers test the optional operators for
// 0 before coming here.
SoftExtended ApplySoft(const SoftExtended& x, char op, const SoftExtended& y) {
  switch (op) {
    case '+': return x + y;
    case '-': return x - y;
    default: return x * y;
  }
}

// Computes (a op1 b) op2 (c op3 d), rounding to extended after each operation. In the row that
// lifts a tie, the left side is 1.5 + 2^-63 and the right side 2^-64 - 2^-128, held exactly. Their
// difference lies 2^-128 above the tie and must round to 1.5 + 2^-63; losing the far bit would
// give 1.5. Both narrow to 1.5f, so only the bit comparison with the hardware tells them apart.
SoftExtended EvalSoft(const Edge& e) {
  SoftExtended v = ApplySoft(SoftExtended(e.a), e.op1, SoftExtended(e.b));
  if (e.op2 == 0) return v;
  SoftExtended right(e.c);
  if (e.op3 != 0) right = ApplySoft(right, e.op3, SoftExtended(e.d));
  return ApplySoft(v, e.op2, right);
}

TEST(SoftExtendedTest, RoundsEdgesToTheExpectedFloat) {
  for (const Edge& e : kEdges) {
    const float got = static_cast<float>(EvalSoft(e));
    // Comparing bits rather than values keeps +0 and -0 apart, which the signed zero rows depend
    // on.
    EXPECT_EQ(Bits(e.expected), Bits(got))
        << e.what << ": got " << Hex(got) << ", expected " << Hex(e.expected);
  }
}

TEST(SoftExtendedTest, ComparesAroundTheCap) {
  // A float against the double 99.99 compares exactly in double too.
  float f = 99.99f;
  // Starts three float steps below 99.99f, so the seven values tested run from three steps below
  // it to three above. 99.99f itself is slightly less than the double 99.99, so the crossing falls
  // between the fourth and fifth values.
  for (int i = 0; i < 3; ++i) f = std::nextafter(f, 0.0f);
  for (int i = 0; i < 7; ++i, f = std::nextafter(f, 200.0f)) {
    const SoftExtended x(f), cap(99.99);
    const double d = f;
    EXPECT_EQ(x > cap, d > 99.99) << Hex(f);
    EXPECT_EQ(x < cap, d < 99.99) << Hex(f);
    EXPECT_EQ(x == cap, d == 99.99) << Hex(f);
    EXPECT_EQ(x >= cap, d >= 99.99) << Hex(f);
    EXPECT_EQ(static_cast<float>(cap), 99.99f);
  }
  // Zeros compare equal whatever their sign, while among negative values the larger magnitude is
  // the smaller number. A comparison of raw sign, exponent and significand would get the zeros
  // wrong.
  EXPECT_TRUE(SoftExtended(0.0f) == SoftExtended(-0.0f));
  EXPECT_FALSE(SoftExtended(-0.0f) < SoftExtended(0.0f));
  EXPECT_TRUE(SoftExtended(-0x1p-149f) < SoftExtended(-0.0f));
  EXPECT_TRUE(SoftExtended(-2) < SoftExtended(-1));
  EXPECT_TRUE(SoftExtended(-1) < SoftExtended(0x1p-149f));
}

#if defined(__x86_64__) && LDBL_MANT_DIG == 64

// The x87 format: 64-bit significand, then sign and 15-bit biased exponent.
struct X87 {
  uint64_t significand;
  int exponent;  // unbiased; 0 for zero
  bool negative;
};

// Copies out the ten meaningful bytes, lowest first as x86 stores them; the rest of the long
// double is padding and is left out because its content is not defined. For 1.0 the significand is
// 2^63 and the exponent field 16383, giving exponent 0. Zero has field 0, which would give -16383,
// so it is set to 0 to match what Same expects of a soft zero.
X87 Split(long double x) {
  unsigned char bytes[sizeof x];
  std::memcpy(bytes, &x, sizeof x);
  X87 r;
  std::memcpy(&r.significand, bytes, 8);
  uint16_t top;
  std::memcpy(&top, bytes + 8, 2);
  r.negative = (top >> 15) != 0;
  const int field = top & 0x7FFF;
  r.exponent = r.significand == 0 ? 0 : field - 16383;
  return r;
}

std::string HexL(long double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%La", x);
  return buf;
}

// The same value to the bit, sign of zero included.
::testing::AssertionResult Same(const SoftExtended& s, long double h) {
  const X87 x = Split(h);
  // The long double's == would accept zeros of opposite sign, so the three parts are compared
  // separately.
  if (s.Significand() == x.significand && s.Exponent() == x.exponent &&
      s.Negative() == x.negative) {
    return ::testing::AssertionSuccess();
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "soft %s%016llx exp %d, hardware %s (%s%016llx exp %d)",
                s.Negative() ? "-" : "+", static_cast<unsigned long long>(s.Significand()),
                static_cast<int>(s.Exponent()), HexL(h).c_str(), x.negative ? "-" : "+",
                static_cast<unsigned long long>(x.significand), x.exponent);
  return ::testing::AssertionFailure() << buf;
}

// The long double parameters make the processor work in the x87 format; double operands widen
// exactly, so the only rounding is that of the operation itself.
long double ApplyHard(long double x, char op, long double y) {
  switch (op) {
    case '+': return x + y;
    case '-': return x - y;
    default: return x * y;
  }
}

TEST(SoftExtendedVsX87Test, EdgesAgreeWithHardware) {
  for (const Edge& e : kEdges) {
    long double h = ApplyHard(e.a, e.op1, e.b);
    const SoftExtended first = ApplySoft(SoftExtended(e.a), e.op1, SoftExtended(e.b));
    // Checking the intermediate result too shows which of the two operations went wrong, and
    // catches an error that the second one would round away.
    EXPECT_TRUE(Same(first, h)) << e.what << ", first operation";
    if (e.op2 != 0) {
      const long double right = e.op3 != 0 ? ApplyHard(e.c, e.op3, e.d) : e.c;
      h = ApplyHard(h, e.op2, right);
    }
    const SoftExtended s = EvalSoft(e);
    EXPECT_TRUE(Same(s, h)) << e.what;
    EXPECT_EQ(Bits(static_cast<float>(h)), Bits(static_cast<float>(s))) << e.what;
    // Holds the table itself to the hardware, so a mistaken expected value can be told from a
    // mistake in SoftExtended.
    EXPECT_EQ(Bits(static_cast<float>(h)), Bits(e.expected)) << e.what << " (table)";
  }
}

// An operand held both ways.
struct Pair {
  // Both members must come from the same inputs through the same operations in the same order;
  // otherwise a mismatch says nothing about SoftExtended.
  SoftExtended s;
  long double h;
};

class RandomOperands {
 public:
  explicit RandomOperands(uint64_t seed) : rng_(seed) {}

  // A float of one of several kinds: any finite bits, a level-like value
  // in 0..120 (whole or not), a subnormal, or one near the smallest normal.
  float Float() {
    switch (rng_() % 6) {
      case 0: {
        uint32_t bits;
        // An exponent field of all ones means infinity or NaN, so such bits are drawn again.
        do bits = static_cast<uint32_t>(rng_());
        while ((bits & 0x7F800000u) == 0x7F800000u);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }
      case 1: return static_cast<float>(rng_() % 121);
      case 2: return std::uniform_real_distribution<float>(0, 120)(rng_);
      case 3: {
        // Bits below 0x800000 leave the exponent field 0, which gives a subnormal or zero.
        const uint32_t bits = static_cast<uint32_t>(rng_() % 0x800000u);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return rng_() % 2 ? -f : f;
      }
      case 4:
        // Scales by 2^-126, 2^-127 or 2^-128, so the results fall on both sides of the normal
        // limit. Low bits lost below it do no harm, since the rounding happens before the float is
        // put into both forms.
        return std::ldexp(1.0f + static_cast<float>(rng_() % 8) * 0x1p-23f,
                          -126 - static_cast<int>(rng_() % 3));
      default:
        return std::ldexp(std::uniform_real_distribution<float>(1, 2)(rng_),
                          static_cast<int>(rng_() % 40) - 20);
    }
  }

  // A double: the model's factors, or random significand bits over a range
  // of exponents that spreads the alignment of sums past 128 bits.
  double Double() {
    static const double kFactors[] = {0.1, 2.5, 3.33, 5, 10, 20, 30, 99.99, 1, 0.5};
    if (rng_() % 4 == 0) return kFactors[rng_() % (sizeof kFactors / sizeof kFactors[0])];
    // The top 52 random bits fill the fraction exactly, giving m in [1, 2). The exponents that
    // follow run from -160 to 39.
    const double m = 1 + static_cast<double>(rng_() >> 12) * 0x1p-52;
    const double d = std::ldexp(m, static_cast<int>(rng_() % 200) - 160);
    return rng_() % 3 == 0 ? -d : d;
  }

  // A leaf: from a float, a double or an int.
  Pair Leaf() {
    switch (rng_() % 5) {
      case 0:
      case 1: {
        const float f = Float();
        return {SoftExtended(f), f};
      }
      case 2:
      case 3: {
        const double d = Double();
        return {SoftExtended(d), d};
      }
      default: {
        // The cast comes before the subtraction so that it is done in signed arithmetic: a
        // remainder of 0 gives -100 and 200 gives 100.
        const int i = static_cast<int>(rng_() % 201) - 100;
        return {SoftExtended(i), static_cast<long double>(i)};
      }
    }
  }

  // A leaf or the product, sum or difference of two, so that full 64-bit
  // significands and every alignment occur.
  Pair Operand() {
    // Drawing a into a local before b fixes the order in which the generator is used. Two Leaf
    // calls inside one expression could run in either order and change the sequence for the same
    // seed.
    const Pair a = Leaf();
    switch (rng_() % 4) {
      case 0: return a;
      case 1: {
        const Pair b = Leaf();
        return {a.s * b.s, a.h * b.h};
      }
      case 2: {
        const Pair b = Leaf();
        return {a.s + b.s, a.h + b.h};
      }
      default: {
        const Pair b = Leaf();
        return {a.s - b.s, a.h - b.h};
      }
    }
  }

  // An operand near `a`: a times 1 +- a few units of a double, for the
  // sums that cancel to a few bits.
  Pair Near(const Pair& a) {
    // The offset is -32 to 31 units of 2^-40 down to 2^-52, so the factor is exact as a double.
    // The furthest it strays from 1 is 2^-35, and an offset of 0 returns a itself, which exercises
    // equality and cancellation to zero.
    const double f = 1 + static_cast<double>(static_cast<int>(rng_() % 64) - 32) *
                             std::ldexp(1.0, -40 - static_cast<int>(rng_() % 13));
    return {a.s * SoftExtended(f), a.h * static_cast<long double>(f)};
  }

  // Draws from the same generator as the operands, so adding or removing a call shifts the cases
  // after it.
  uint64_t Next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

TEST(SoftExtendedVsX87Test, RandomOperandsAgreeWithHardware) {
  constexpr uint64_t kSeed = 20250615;
  constexpr int kCases = 200000;
  std::printf("SoftExtended against x87: %d random operand pairs, seed %llu\n", kCases,
              static_cast<unsigned long long>(kSeed));
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  RandomOperands gen(kSeed);
  for (int i = 0; i < kCases; ++i) {
    const Pair a = gen.Operand();
    // About a quarter of the pairs are near neighbours; independent draws would seldom cancel
    // deeply or compare equal.
    const Pair b = gen.Next() % 4 == 0 ? gen.Near(a) : gen.Operand();
    const std::string at = "case " + std::to_string(i) + ": a = " + HexL(a.h) +
                           ", b = " + HexL(b.h);
    // The operands are checked before they are combined, because a difference already present in a
    // or b would make the results below differ as well.
    EXPECT_TRUE(Same(a.s, a.h)) << at << " (operand a)";
    EXPECT_TRUE(Same(b.s, b.h)) << at << " (operand b)";
    EXPECT_TRUE(Same(a.s * b.s, a.h * b.h)) << at << " a * b";
    EXPECT_TRUE(Same(a.s + b.s, a.h + b.h)) << at << " a + b";
    EXPECT_TRUE(Same(a.s - b.s, a.h - b.h)) << at << " a - b";
    EXPECT_TRUE(Same(-a.s, -a.h)) << at << " -a";
    EXPECT_EQ(a.s < b.s, a.h < b.h) << at << " a < b";
    EXPECT_EQ(a.s > b.s, a.h > b.h) << at << " a > b";
    EXPECT_EQ(a.s <= b.s, a.h <= b.h) << at << " a <= b";
    EXPECT_EQ(a.s >= b.s, a.h >= b.h) << at << " a >= b";
    EXPECT_EQ(a.s == b.s, a.h == b.h) << at << " a == b";
    EXPECT_EQ(a.s != b.s, a.h != b.h) << at << " a != b";
    // Narrowing is compared apart from the arithmetic, since it rounds a second time and has its
    // own ties and subnormal results.
    EXPECT_EQ(Bits(static_cast<float>(a.s)), Bits(static_cast<float>(a.h))) << at << " float(a)";
    EXPECT_EQ(Bits(static_cast<float>(a.s + b.s)), Bits(static_cast<float>(a.h + b.h)))
        << at << " float(a + b)";
    EXPECT_EQ(Bits(static_cast<float>(a.s * b.s)), Bits(static_cast<float>(a.h * b.h)))
        << at << " float(a * b)";
    // The checks above do not stop the test, so a failing case reports all its broken operations
    // before the loop ends.
    if (::testing::Test::HasFailure()) break;  // one case's report is enough
  }
}

// The model's own formulas near float midpoints: v * 0.1 + target and the
// 3.33 product, for amounts and targets one float step either side of
// values whose sum lands on a midpoint.
TEST(SoftExtendedVsX87Test, ModelSumsNearFloatMidpointsAgree) {
  int checked = 0;
  for (float target : {0.0f, 0x1p-149f, 0x1p-126f, 1.0f, 22.0f, 50.5f, 79.99f, 99.98f}) {
    for (int a = 0; a <= 10; ++a) {
      float amount = static_cast<float>(a) + 0.25f;
      // Starts at a + 0.25, a value floats hold exactly, and climbs one float step at a time
      // through five amounts.
      for (int k = 0; k < 5; ++k, amount = std::nextafter(amount, 20.0f)) {
        for (double factor : {2.5, 3.33, 5.0, 10.0, 20.0, 30.0}) {
          const SoftExtended vs = SoftExtended(amount) * SoftExtended(factor);
          // Without the cast, float times double would be rounded to a double's 53 bits and no
          // longer match the soft product.
          const long double vh = static_cast<long double>(amount) * factor;
          const SoftExtended ss = vs * SoftExtended(0.1) + SoftExtended(target);
          // The double 0.1 is widened rather than written as a long double literal, which would be
          // a different number from the one SoftExtended(0.1) is given.
          const long double sh = vh * static_cast<long double>(0.1) + target;
          ASSERT_TRUE(Same(ss, sh)) << Hex(amount) << " * " << factor << " onto " << Hex(target);
          ASSERT_EQ(Bits(static_cast<float>(ss)), Bits(static_cast<float>(sh)))
              << Hex(amount) << " * " << factor << " onto " << Hex(target);
          ++checked;
        }
      }
    }
  }
  // Guards against loops that never reach the assertions; as written they make 8 * 11 * 5 * 6 =
  // 2640 checks.
  EXPECT_GT(checked, 0);
}

#endif  // x87 long double

}  // namespace

}  // namespace thistle
