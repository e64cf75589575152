// The special values of string_to_double and the tests the floating-point
// verbs use on them, by bit pattern.

#include <stdint.h>

#include <bit>

#include "portrt/decimal.h"

namespace {

constexpr uint64_t NAN_BITS = 0x7FF0000000000001;  // quiet bit clear
constexpr uint64_t INFINITY_BITS = 0x7FF0000000000000;
constexpr uint64_t SIGN_BIT = 0x8000000000000000;

}  // namespace

extern "C" double make_nan(void)
{
    return std::bit_cast<double>(NAN_BITS);
}

// A NaN is the one value unordered with itself.
extern "C" int test_nan(double x)
{
    return x != x;
}

extern "C" double make_infinity(int32_t sign)
{
    return std::bit_cast<double>(sign < 0 ? INFINITY_BITS | SIGN_BIT : INFINITY_BITS);
}

extern "C" int test_infinity(double x, int32_t sign)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    if (sign > 0)
        return bits == INFINITY_BITS;
    if (sign < 0)
        return bits == (INFINITY_BITS | SIGN_BIT);
    return (bits & ~SIGN_BIT) == INFINITY_BITS;
}
