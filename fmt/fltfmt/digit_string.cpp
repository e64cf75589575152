// digits_add_one and digits_subtract_one: unit steps on a digit string of
// fixed length, used to correct and to round digit strings in place.
#include <assert.h>
#include <stdint.h>

#include "portrt/decimal.h"

// A step at digit n - 1 only makes sense for 1 to 17 digits; any other n
// leaves the string alone rather than write outside it.
static bool digit_count_valid(int32_t n)
{
    return n >= 1 && n <= MAX_SIGNIFICANT_DIGITS;
}

extern "C" int digits_add_one(char *s, int32_t n)
{
    if (!digit_count_valid(n))
        return 0;
    for (int32_t i = n - 1; i >= 0; i--) {
        if (s[i] != '9') {
            s[i]++;
            return 0;
        }
        s[i] = '0';
    }
    // All n digits were nines: 999 + 1 reads 100 at the same length, and the
    // caller raises its exponent.
    s[0] = '1';
    return 1;
}

extern "C" int digits_subtract_one(char *s, int32_t n)
{
    if (!digit_count_valid(n))
        return 0;
    for (int32_t i = n - 1; i >= 0; i--) {
        if (s[i] == '0') {
            s[i] = '9';
            continue;
        }
        if (i == 0 && s[0] == '1') {
            // 100 - 1 would start with '0'; it reads 999 one place lower, and
            // the caller lowers its exponent.
            s[0] = '9';
            return 1;
        }
        s[i]--;
        return 0;
    }
    // A digit string never starts with '0', so the borrow cannot get here.
    assert(!"borrow ran past the first digit");
    return 1;
}
