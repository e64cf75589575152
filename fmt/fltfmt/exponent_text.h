// Internal to fmt/fltfmt: the "e+05" text after the digits of a number,
// with its length, shared by format_exponent and the e and g verbs.
#ifndef PORTRT_FMT_FLTFMT_EXPONENT_TEXT_H
#define PORTRT_FMT_FLTFMT_EXPONENT_TEXT_H

#include <stdint.h>

namespace portrt_fmt {

// Writes 'e' (or 'E' when upper), the sign, at least two digits of the
// magnitude and a NUL; returns the length before the NUL, 4 to 12 (the
// longest is "e-2147483648").
inline int32_t exponent_text(char *buffer, int32_t exponent, int upper)
{
    buffer[0] = upper ? 'E' : 'e';
    buffer[1] = exponent < 0 ? '-' : '+';
    // The magnitude as unsigned, so that INT32_MIN has one too.
    uint32_t magnitude =
        exponent < 0 ? 0u - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
    if (magnitude < 100) {  // the exponents of most doubles: two digits
        buffer[2] = static_cast<char>('0' + magnitude / 10);
        buffer[3] = static_cast<char>('0' + magnitude % 10);
        buffer[4] = '\0';
        return 4;
    }
    char reversed[10];
    int32_t length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int32_t at = 2;
    while (length > 0)
        buffer[at++] = reversed[--length];
    buffer[at] = '\0';
    return at;
}

}  // namespace portrt_fmt

#endif
