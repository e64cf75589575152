/* The digit generation and the e/f/g verbs from C: decimal.h must compile
 * as C and its functions, like __efgfmt behind format_to_buffer, must link
 * with C names.  Exits non-zero on failure. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "portrt/decimal.h"
#include "portrt/format.h"
#include "tests/c_expect.h"

int main(void)
{
    char digits[DIGIT_BUFFER_SIZE];
    int32_t exponent = 0, count = 0;
    errno = 33;
    double_to_digits(123.456, digits, &exponent, &count);
    expect(strcmp(digits, "123456") == 0 && exponent == -3 && count == 6,
           "double_to_digits(123.456)");
    expect(errno == 33, "errno kept");

    char s[8] = "999";
    expect(digits_add_one(s, 3) == 1 && strcmp(s, "100") == 0, "digits_add_one");
    expect(digits_subtract_one(s, 3) == 1 && strcmp(s, "999") == 0, "digits_subtract_one");

    char text[16];
    format_exponent(text, -5, 1);
    expect(strcmp(text, "E-05") == 0, "format_exponent");
    /* By its bits: a C compiler may compare with 1 / 100.0 kept wider. */
    const double hundredth = power_of_ten(-2);
    uint64_t hundredth_bits;
    memcpy(&hundredth_bits, &hundredth, sizeof hundredth_bits);
    expect(hundredth_bits == 0x3F847AE147AE147Bu, "power_of_ten");

    char out[64];
    int32_t n = format_to_buffer(out, sizeof out, "%g|%.2e|%08.3f|%G", 0.0001, 9.96, -1.5, 1e-10);
    expect(strcmp(out, "0.0001|9.96e+00|-001.500|1E-10") == 0, "format_to_buffer");
    expect(n == (int32_t)strlen(out), "format_to_buffer's count");
    return failures != 0;
}
