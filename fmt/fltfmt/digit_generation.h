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

}  // namespace portrt_fmt

#endif
