// Internal to fmt/: 128-bit approximations of the powers of five, shared by
// the fast decimal-to-binary and binary-to-decimal conversions.
#ifndef PORTRT_FLTFMT_POWER_OF_FIVE_H
#define PORTRT_FLTFMT_POWER_OF_FIVE_H

#include <stdint.h>

namespace portrt_fmt {

// The powers 5^q for q from POWER_OF_FIVE_MIN to POWER_OF_FIVE_MAX: enough
// for 10^q = 5^q x 2^q over every decimal exponent a double's conversions
// meet (19-digit significands from 1e-342 up, 17-digit scales up to 1e341).
constexpr int32_t POWER_OF_FIVE_MIN = -342;
constexpr int32_t POWER_OF_FIVE_MAX = 341;

// A 128-bit mantissa with its top bit set: high x 2^64 + low.
struct Mantissa128 {
    uint64_t high;
    uint64_t low;
};

// Entry q - POWER_OF_FIVE_MIN is the mantissa T of 5^q, truncated:
//   T x 2^e <= 5^q < (T + 1) x 2^e,  e = power_of_five_exponent(q),
// exact (5^q = T x 2^e) for 0 <= q <= 55, where 5^q fits in 128 bits.
struct PowerOfFiveTable {
    Mantissa128 entry[POWER_OF_FIVE_MAX - POWER_OF_FIVE_MIN + 1];
};
extern const PowerOfFiveTable POWERS_OF_FIVE;

constexpr const Mantissa128 &power_of_five(int32_t q)
{
    return POWERS_OF_FIVE.entry[q - POWER_OF_FIVE_MIN];
}

// floor(q log2 5) for |q| <= 1650: 1217359 / 2^19 is log2 5 to within
// 1.2e-7, too little to carry q log2 5 across an integer in that range
// (it is never one: 5^q is no power of two for q != 0).
constexpr int32_t floor_log2_pow5(int32_t q)
{
    return (q * 1217359) >> 19;  // an arithmetic shift floors negative values
}

// The binary exponent e of entry q: floor(log2 5^q) - 127, so that T, which
// lies in [2^127, 2^128), times 2^e is within one unit of T of 5^q.
constexpr int32_t power_of_five_exponent(int32_t q)
{
    return floor_log2_pow5(q) - 127;
}

}  // namespace portrt_fmt

#endif
