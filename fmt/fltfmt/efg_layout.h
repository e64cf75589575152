// Internal to fmt/fltfmt: the e, f and g verbs with the digit generation
// as a parameter, so that the tests can lay out the reference's digits
// through the same code.
#ifndef PORTRT_FMT_FLTFMT_EFG_LAYOUT_H
#define PORTRT_FMT_FLTFMT_EFG_LAYOUT_H

#include <stdint.h>

#include "portrt/format.h"

namespace portrt_fmt {

// A function with double_to_digits' contract.
using DigitFunction = void (*)(double x, char *digits, int32_t *exponent, int32_t *count);

// __efgfmt with the digits of the value from digits_of.
int efgfmt_with_digits(FormatState *state, DigitFunction digits_of);

}  // namespace portrt_fmt

#endif
