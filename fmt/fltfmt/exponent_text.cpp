// format_exponent: the "e+05" text after the digits of a number.
#include <stdint.h>

#include "portrt/decimal.h"

// The longest text is "e-2147483648" and its NUL: 13 bytes.
extern "C" void format_exponent(char *buffer, int32_t exponent, int upper)
{
    *buffer++ = upper ? 'E' : 'e';
    *buffer++ = exponent < 0 ? '-' : '+';
    // The magnitude as unsigned, so that INT32_MIN has one too.
    uint32_t magnitude =
        exponent < 0 ? 0u - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
    char reversed[10];
    int length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (length == 1)
        *buffer++ = '0';
    while (length > 0)
        *buffer++ = reversed[--length];
    *buffer = '\0';
}
