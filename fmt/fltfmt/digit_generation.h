// Internal to fmt/fltfmt: the digit generation behind double_to_digits,
// exposed so that the tests can tell its own results from the reference's.
#ifndef PORTRT_FMT_FLTFMT_DIGIT_GENERATION_H
#define PORTRT_FMT_FLTFMT_DIGIT_GENERATION_H

#include <stdint.h>

namespace portrt_fmt {

// The digits, exponent and count that double_to_digits_exact gives for x
// (finite), computed in integer arithmetic without any trial conversion.
// Returns false, leaving the outputs alone, in the rare case where a
// quotient's floor cannot be settled from the 128-bit powers of five
// (about one double in 2^60; double_to_digits then asks the reference).
// Writes digits[0..17) and the NUL at digits[count]: between the NUL and
// digits[17] lie the trailing zeros that were trimmed.  Nothing past
// digits[17] is written.  Never changes errno.
bool double_to_digits_fast(double x, char *digits, int32_t *exponent, int32_t *count);

// The places of |x| rounded to `kept` of them, when the rounding is decided
// without the digit string: returns true when rounding the digit string of
// double_to_digits half up after place kept is decided by the first 17
// places of |x| (x finite, at least 10^-310), and then writes the rounded
// places to digits[0..17) (zeros after place kept; no NUL) and the decimal
// exponent of the first to *exponent: 10^q <= |x| < 10^(q+1), or q + 1
// after a carry to 10^(q+1).  kept is `places` when fixed is false, q + 1 +
// places when it is true (a rounding at 10^-places); false for kept outside
// 1 to 14, for zeros, values below 10^-310 and non-finite ones, and where
// the rounding lies too near a half to be decided this way.
bool rounding_decided_places(double x, bool fixed, int64_t places, char *digits, int32_t *exponent);

}  // namespace portrt_fmt

#endif
