#ifndef THISTLE_MODEL_SOFT_EXTENDED_H_
#define THISTLE_MODEL_SOFT_EXTENDED_H_

#include <cstdint>
#include <cstring>
#include <limits>

namespace thistle {

#if !defined(UINT64_MAX)
#error "SoftExtended needs a 64-bit unsigned integer type (uint64_t)"
#endif
#if !defined(__GNUC__)
#error "SoftExtended needs g++ or clang: it normalises significands with __builtin_clzll"
#endif
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "SoftExtended reads float and double as IEEE 754 binary32/binary64");

// Extended-precision arithmetic in software, to the bit what the x87 unit
// computes with 64-bit precision control (as g++ uses long double on
// x86-64): a 64-bit significand with an explicit leading bit, every result
// rounded to nearest, ties to even.
//
// The value is (-1)^negative * significand * 2^(exponent - 63) with the top
// bit of the significand set, or zero (significand 0, either sign). The
// exponent is an int32_t, far wider than the x87's 15 bits: the model
// builds its values from floats, doubles and small integers in a handful of
// operations, so they stay well inside the x87 normal range, where the two
// agree. Denormals of the 80-bit format, infinities and NaN do not arise and
// are not modelled; inputs must be finite.
class SoftExtended {
 public:
  constexpr SoftExtended() = default;

  // Exact conversions, as loading into an x87 register.
  SoftExtended(float x) {  // NOLINT: implicit, as for long double
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    negative_ = (bits >> 31) != 0;
    const int field = static_cast<int>(bits >> 23 & 0xFF);
    const uint64_t fraction = bits & 0x7FFFFFu;
    if (field != 0) {
      significand_ = (fraction | 0x800000u) << 40;
      exponent_ = field - 127;
    } else if (fraction != 0) {  // subnormal: fraction * 2^-149
      const int shift = __builtin_clzll(fraction);
      significand_ = fraction << shift;
      exponent_ = -86 - shift;
    }
  }
  SoftExtended(double x) {  // NOLINT: implicit, as for long double
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    negative_ = (bits >> 63) != 0;
    const int field = static_cast<int>(bits >> 52 & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (field != 0) {
      significand_ = (fraction | uint64_t{1} << 52) << 11;
      exponent_ = field - 1023;
    } else if (fraction != 0) {  // subnormal: fraction * 2^-1074
      const int shift = __builtin_clzll(fraction);
      significand_ = fraction << shift;
      exponent_ = -1011 - shift;
    }
  }
  SoftExtended(int x) {  // NOLINT: implicit, as for long double
    if (x == 0) return;
    negative_ = x < 0;
    const uint64_t magnitude = negative_
                                   ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(x))
                                   : static_cast<uint64_t>(x);
    const int shift = __builtin_clzll(magnitude);
    significand_ = magnitude << shift;
    exponent_ = 63 - shift;
  }

  // Rounds to the nearest float, ties to even, as a store to a float does:
  // the value already rounded to 64 bits is rounded once more, directly to
  // a subnormal where it is below the smallest normal float.
  explicit operator float() const;

  bool IsZero() const { return significand_ == 0; }
  bool Negative() const { return negative_; }
  // The 64-bit significand, leading bit included (0 for zero), and the
  // unbiased exponent of its leading bit (0 for zero).
  uint64_t Significand() const { return significand_; }
  int32_t Exponent() const { return significand_ == 0 ? 0 : exponent_; }

  SoftExtended operator-() const {
    SoftExtended r = *this;
    r.negative_ = !r.negative_;
    return r;
  }

  friend SoftExtended operator*(const SoftExtended& a, const SoftExtended& b);
  friend SoftExtended operator+(const SoftExtended& a, const SoftExtended& b) {
    return Add(a, b, b.negative_);
  }
  friend SoftExtended operator-(const SoftExtended& a, const SoftExtended& b) {
    return Add(a, b, !b.negative_);
  }

  friend bool operator==(const SoftExtended& a, const SoftExtended& b) {
    if (a.significand_ == 0 || b.significand_ == 0) {
      return a.significand_ == b.significand_;  // +0 == -0
    }
    return a.negative_ == b.negative_ && a.exponent_ == b.exponent_ &&
           a.significand_ == b.significand_;
  }
  friend bool operator!=(const SoftExtended& a, const SoftExtended& b) { return !(a == b); }
  friend bool operator<(const SoftExtended& a, const SoftExtended& b) { return Less(a, b); }
  friend bool operator>(const SoftExtended& a, const SoftExtended& b) { return Less(b, a); }
  friend bool operator<=(const SoftExtended& a, const SoftExtended& b) { return !Less(b, a); }
  friend bool operator>=(const SoftExtended& a, const SoftExtended& b) { return !Less(a, b); }

  // 64 x 64 -> 128-bit product as high and low words, from 32-bit pieces:
  // the fallback where unsigned __int128 is missing (public for its test).
  static void WideProductPortable(uint64_t a, uint64_t b, uint64_t* high, uint64_t* low) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // The middle sum fits 64 bits: (2^32 - 1) * 3 < 2^34.
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    *low = (middle << 32) | (p00 & 0xFFFFFFFFu);
    *high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  }

 private:
  // a + b with b's sign taken as `b_negative`.
  static SoftExtended Add(const SoftExtended& a, const SoftExtended& b, bool b_negative);
  // a < b; -0 and +0 are equal.
  static bool Less(const SoftExtended& a, const SoftExtended& b);
  // Rounds high:low, with `sticky` for nonzero bits below low, to 64 bits at
  // the top of high (which has its top bit set), ties to even.
  static SoftExtended Round(bool negative, int32_t exponent, uint64_t high, uint64_t low,
                            bool sticky);

  static void WideProduct(uint64_t a, uint64_t b, uint64_t* high, uint64_t* low) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    *high = static_cast<uint64_t>(p >> 64);
    *low = static_cast<uint64_t>(p);
#else
    WideProductPortable(a, b, high, low);
#endif
  }

  uint64_t significand_ = 0;
  int32_t exponent_ = 0;
  bool negative_ = false;
};

inline SoftExtended SoftExtended::Round(bool negative, int32_t exponent, uint64_t high,
                                        uint64_t low, bool sticky) {
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  SoftExtended r;
  r.negative_ = negative;
  r.exponent_ = exponent;
  r.significand_ = high;
  if (low > kHalf || (low == kHalf && (sticky || (high & 1) != 0))) {
    if (++r.significand_ == 0) {  // carried out of the top: 2^64
      r.significand_ = kHalf;
      ++r.exponent_;
    }
  }
  return r;
}

inline SoftExtended operator*(const SoftExtended& a, const SoftExtended& b) {
  const bool negative = a.negative_ != b.negative_;
  if (a.significand_ == 0 || b.significand_ == 0) {
    SoftExtended zero;
    zero.negative_ = negative;
    return zero;
  }
  uint64_t high, low;
  SoftExtended::WideProduct(a.significand_, b.significand_, &high, &low);
  // Both factors are in [2^63, 2^64): the product is in [2^126, 2^128).
  int32_t exponent = a.exponent_ + b.exponent_;
  if (high >> 63 != 0) {
    ++exponent;
  } else {
    high = high << 1 | low >> 63;
    low <<= 1;
  }
  return SoftExtended::Round(negative, exponent, high, low, false);
}

inline bool SoftExtended::Less(const SoftExtended& a, const SoftExtended& b) {
  const bool a_zero = a.significand_ == 0, b_zero = b.significand_ == 0;
  if (a_zero && b_zero) return false;
  if (a_zero) return !b.negative_;
  if (b_zero) return a.negative_;
  if (a.negative_ != b.negative_) return a.negative_;
  // Same sign: order the magnitudes, reversed for negatives.
  const bool smaller = a.exponent_ != b.exponent_ ? a.exponent_ < b.exponent_
                                                  : a.significand_ < b.significand_;
  const bool same = a.exponent_ == b.exponent_ && a.significand_ == b.significand_;
  if (same) return false;
  return a.negative_ ? !smaller : smaller;
}

inline SoftExtended SoftExtended::Add(const SoftExtended& a, const SoftExtended& b_in,
                                      bool b_negative) {
  SoftExtended b = b_in;
  b.negative_ = b_negative;
  if (b.significand_ == 0) {
    if (a.significand_ != 0) return a;
    // Zeros: -0 only when both are -0 (rounding to nearest).
    SoftExtended zero;
    zero.negative_ = a.negative_ && b.negative_;
    return zero;
  }
  if (a.significand_ == 0) return b;

  // x is the operand of the larger magnitude.
  const bool a_larger = a.exponent_ != b.exponent_ ? a.exponent_ > b.exponent_
                                                   : a.significand_ >= b.significand_;
  const SoftExtended& x = a_larger ? a : b;
  const SoftExtended& y = a_larger ? b : a;
  const uint32_t d = static_cast<uint32_t>(x.exponent_ - y.exponent_);

  // y aligned to x in a 128-bit frame x.significand:0, and whether bits
  // of y fall below the frame. They do only when d > 64, and then y is
  // below 2^64 in the frame.
  uint64_t y_high, y_low;
  bool sticky = false;
  if (d == 0) {
    y_high = y.significand_;
    y_low = 0;
  } else if (d < 64) {
    y_high = y.significand_ >> d;
    y_low = y.significand_ << (64 - d);
  } else if (d == 64) {
    y_high = 0;
    y_low = y.significand_;
  } else if (d < 128) {
    y_high = 0;
    y_low = y.significand_ >> (d - 64);
    sticky = (y.significand_ << (128 - d)) != 0;
  } else {
    y_high = 0;
    y_low = 0;
    sticky = true;
  }

  int32_t exponent = x.exponent_;
  uint64_t high, low;
  if (x.negative_ == y.negative_) {
    low = y_low;  // x's low word is 0
    high = x.significand_ + y_high;
    if (high < y_high) {  // carry out: shift the 129-bit sum right by one
      sticky = sticky || (low & 1) != 0;
      low = low >> 1 | high << 63;
      high = high >> 1 | uint64_t{1} << 63;
      ++exponent;
    }
    return Round(x.negative_, exponent, high, low, sticky);
  }

  // Subtraction of the smaller magnitude. Bits of y below the frame lie
  // strictly between 0 and 1 in the frame's last place: take one more
  // unit off and keep the difference as the sticky part.
  const uint64_t sub_low = y_low + (sticky ? 1 : 0);
  const uint64_t borrow_into = sub_low < y_low ? 1 : 0;  // y_low + 1 wrapped
  low = uint64_t{0} - sub_low;
  high = x.significand_ - y_high - borrow_into - (sub_low != 0 ? 1 : 0);
  if (high == 0 && low == 0) return SoftExtended();  // exact cancellation: +0
  // Normalise. With sticky set the difference is above 2^126 in the frame,
  // so at most one bit moves in, and the sticky part stays below the round
  // bit.
  if (high == 0) {
    high = low;
    low = 0;
    exponent -= 64;
  }
  const int shift = __builtin_clzll(high);
  if (shift != 0) {
    high = high << shift | low >> (64 - shift);
    low <<= shift;
    exponent -= shift;
  }
  return Round(x.negative_, exponent, high, low, sticky);
}

inline SoftExtended::operator float() const {
  const uint32_t sign = negative_ ? 0x80000000u : 0;
  uint32_t bits;
  if (significand_ == 0) {
    bits = sign;
  } else if (exponent_ >= -126) {
    if (exponent_ > 127) {
      bits = sign | 0x7F800000u;  // beyond every float: infinity
    } else {
      // 24 bits kept, 40 rounded off. The rounded significand is added to
      // the exponent field so that a carry to 2^24 moves into it.
      constexpr uint64_t kHalf = uint64_t{1} << 39;
      const uint64_t rest = significand_ & ((uint64_t{1} << 40) - 1);
      uint32_t kept = static_cast<uint32_t>(significand_ >> 40);
      if (rest > kHalf || (rest == kHalf && (kept & 1) != 0)) ++kept;
      bits = sign + (static_cast<uint32_t>(exponent_ + 126) << 23) + kept;
      if ((bits & 0x7F800000u) == 0x7F800000u) bits = sign | 0x7F800000u;
    }
  } else {
    // Below the smallest normal float: the multiple of 2^-149 nearest to
    // significand * 2^(exponent - 63), that is significand >> shift.
    const int64_t shift = -86 - static_cast<int64_t>(exponent_);  // 41 or more
    uint32_t kept;
    if (shift > 64) {
      kept = 0;  // below half of 2^-149
    } else if (shift == 64) {
      kept = significand_ > (uint64_t{1} << 63) ? 1 : 0;  // half ties to 0
    } else {
      const uint64_t half = uint64_t{1} << (shift - 1);
      const uint64_t rest = significand_ & ((half << 1) - 1);
      kept = static_cast<uint32_t>(significand_ >> shift);
      if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    }
    bits = sign | kept;  // 2^23 after rounding up is the smallest normal
  }
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace thistle

#endif  // THISTLE_MODEL_SOFT_EXTENDED_H_
