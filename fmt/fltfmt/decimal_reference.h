// Internal to the runtime: the exact decimal conversions, kept as the reference.
//
// string_to_double and double_to_digits (portrt/decimal.h) take fast paths;
// these two compute the same results the slow, plain way: exact decimal
// arithmetic for the conversion to binary, and trial conversions back
// through string_to_double_exact for the digits.  Tests and fuzz targets
// hold the fast functions against them bit for bit (value, errno, end
// pointer; digits, exponent, count).
#ifndef PORTRT_FLTFMT_DECIMAL_REFERENCE_H
#define PORTRT_FLTFMT_DECIMAL_REFERENCE_H

#include <stdint.h>

namespace portrt_fmt {

// Same contract as string_to_double.
double string_to_double_exact(const char *text, const char **end);

// Same contract as double_to_digits; every trial conversion goes through
// string_to_double_exact.
void double_to_digits_exact(double x, char *digits, int32_t *exponent, int32_t *count);

}  // namespace portrt_fmt

#endif
