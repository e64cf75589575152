// Internal to fmt/: the exact rounding decision of string_to_double for the
// texts its 128-bit products leave open, by comparing the decimal digits with
// the halfway point between the two candidate doubles in big integers.
#ifndef PORTRT_FLTFMT_STRTOD_HALFWAY_H
#define PORTRT_FLTFMT_STRTOD_HALFWAY_H

#include <stdint.h>

namespace portrt_fmt {

// The significant digits of a decimal text where the scanner found them, in
// two runs of ASCII digits: the integer part from its first non-zero digit,
// then the fraction (from its first non-zero digit when the integer part has
// none).  The first digit of the two runs together is not '0'.
struct DigitRuns {
    const unsigned char *first;
    const unsigned char *first_end;
    const unsigned char *second;
    const unsigned char *second_end;
};

// The number of digits kept for the exact comparison; a non-zero digit
// after them only counts as a sticky mark (see strtod_halfway.cpp for why
// this changes no rounding).
constexpr int32_t HALFWAY_KEPT_DIGITS = 800;

// The text's value is V = 0.D x 10^d, D the digits of `digits`, and it lies
// in [m0 x 2^unit, (m0 + 3/2) x 2^unit): the nearest double is m0 x 2^unit
// or (m0 + 1) x 2^unit.  Returns the mantissa of the nearest, m0 or m0 + 1,
// ties to even, by comparing V with the halfway point (2 m0 + 1) x
// 2^(unit - 1) exactly.  Requires d in [-310, 310], m0 >= 2^32 and
// unit >= -1074.
uint64_t round_at_halfway(const DigitRuns &digits, int64_t d, uint64_t m0, int32_t unit);

}  // namespace portrt_fmt

#endif
