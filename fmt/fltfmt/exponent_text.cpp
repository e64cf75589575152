// format_exponent: the "e+05" text after the digits of a number.
#include "exponent_text.h"

#include <stdint.h>

#include "portrt/decimal.h"

// The longest text is "e-2147483648" and its NUL: 13 bytes.
extern "C" void format_exponent(char *buffer, int32_t exponent, int upper)
{
    portrt_fmt::exponent_text(buffer, exponent, upper);
}
