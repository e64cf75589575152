// Internal to fmt/fltfmt: the exact first digits of a double.
#ifndef PORTRT_FMT_FLTFMT_LEADING_DIGITS_H
#define PORTRT_FMT_FLTFMT_LEADING_DIGITS_H

#include <stdint.h>

// Writes the first MAX_SIGNIFICANT_DIGITS (17) significant decimal digits of
// f, truncated, to digits[0..17) (no NUL) and returns q, the decimal exponent
// of the first digit: 10^q <= f < 10^(q+1).  f must be finite and above 0;
// subnormals are fine.  The digits are exact, derived from the binary value
// in integer arithmetic, so they lie less than one unit of the 17th digit
// below f.
int32_t leading_digits(double f, char *digits);

#endif
