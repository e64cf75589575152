// double_to_digits_exact: a short decimal digit string that reads back as
// the double, found by trial conversions with string_to_double_exact.  The
// reference that the fast digit generation in double_to_digits.cpp is held
// against, in the tests and fuzz targets.
#include <errno.h>
#include <fenv.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "fmt/fltfmt/decimal_reference.h"
#include "leading_digits.h"
#include "portrt/decimal.h"

namespace {

constexpr int32_t CORRECTION_PASSES = 10;
constexpr int32_t LAST = MAX_SIGNIFICANT_DIGITS;  // position of the last digit
// The positions tried by the nines and zeros steps: the last three.
constexpr int32_t TRIAL_POSITIONS[] = {LAST, LAST - 1, LAST - 2};

// 17 digits and an exponent text of at most "e-2147483648" and a NUL.
static_assert(MAX_SIGNIFICANT_DIGITS + 13 <= DIGIT_BUFFER_SIZE);

// The buffer as a number: 17 digits followed by the text of exponent.
void write_exponent(char *buffer, int32_t exponent)
{
    format_exponent(buffer + MAX_SIGNIFICANT_DIGITS, exponent, 0);
}

// The buffer read as a double.  A reading is defined by rounding to
// nearest: string_to_double_exact scales with ldexp, which under a directed
// rounding mode gives the largest double, not infinity, for a value past it,
// and a candidate above the overflow threshold would then read back as
// DBL_MAX.  So the trial is made in round-to-nearest, where such a candidate
// overflows and never equals f, whatever mode the caller runs in.  (Apart
// from the overflow the read works in integers and does not depend on the
// mode.)
double read_nearest(const char *buffer)
{
    const int mode = fegetround();
    if (mode != FE_TONEAREST)
        fesetround(FE_TONEAREST);
    const double r = portrt_fmt::string_to_double_exact(buffer, nullptr);
    if (mode != FE_TONEAREST)
        fesetround(mode);
    return r;
}

// Compared as bits (f is positive, and so is every reading), so that
// subnormals compare as themselves when the environment treats them as zero.
bool reads_back(const char *buffer, double f)
{
    return std::bit_cast<uint64_t>(read_nearest(buffer)) == std::bit_cast<uint64_t>(f);
}

// Sets the digit at position (counting from 1) to replacement when the
// buffer still reads back as f afterwards; false (digit restored) otherwise.
bool try_digit(char *buffer, int32_t position, char replacement, double f)
{
    char old = buffer[position - 1];
    buffer[position - 1] = replacement;
    if (reads_back(buffer, f))
        return true;
    buffer[position - 1] = old;
    return false;
}

// Nines and zeros: from the last digit leftwards, replace each digit that
// is not already `replacement` while the number still reads back.
void try_digits(char *buffer, char replacement, double f)
{
    for (int32_t position : TRIAL_POSITIONS) {
        if (buffer[position - 1] == replacement)
            continue;
        if (!try_digit(buffer, position, replacement, f))
            return;
    }
}

}  // namespace

void portrt_fmt::double_to_digits_exact(double x, char *digits, int32_t *exponent, int32_t *count)
{
    // The tests look at bits, not at comparisons, which an environment that
    // treats subnormals as zero would change.
    const uint64_t magnitude = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
    if (magnitude == 0) {  // +0 or -0
        digits[0] = '0';
        digits[1] = '\0';
        *exponent = 0;
        *count = 1;
        return;
    }
    int saved_errno = errno;
    const double f = std::bit_cast<double>(magnitude);

    // Step 1: the 17 leading digits of f, exact and truncated.  They lie
    // less than one unit of the 17th digit below f, so one correction at
    // most reaches the nearest 17-digit number, which reads back for every
    // f that string_to_double can produce (above about 1e-311).
    int32_t j = leading_digits(f, digits) - (MAX_SIGNIFICANT_DIGITS - 1);
    write_exponent(digits, j);

    // Step 2: correction, one unit of the last digit at a time.
    for (int32_t pass = 0; pass < CORRECTION_PASSES; pass++) {
        const uint64_t r = std::bit_cast<uint64_t>(read_nearest(digits));
        if (r == magnitude)
            break;
        int32_t j_before = j;
        if (magnitude > r) {  // positive doubles order as their bits
            if (digits_add_one(digits, LAST))
                j++;
        } else {
            if (digits_subtract_one(digits, LAST))
                j--;
        }
        if (j != j_before)
            write_exponent(digits, j);
    }

    // Step 3: nines, so that the round-up below can shorten the string.
    try_digits(digits, '9', f);

    // Step 4: round up a trailing nine when the rounded number reads back.
    if (digits[LAST - 1] == '9') {
        char copy[DIGIT_BUFFER_SIZE];
        memcpy(copy, digits, DIGIT_BUFFER_SIZE);
        int32_t j_copy = j;
        if (digits_add_one(copy, LAST)) {
            j_copy++;
            write_exponent(copy, j_copy);
        }
        if (reads_back(copy, f)) {
            memcpy(digits, copy, DIGIT_BUFFER_SIZE);
            j = j_copy;
        }
    }

    // Step 5: zeros, for the trim below.
    try_digits(digits, '0', f);

    // Step 6: trim trailing zeros; the first digit always stays.
    int32_t n = MAX_SIGNIFICANT_DIGITS;
    while (n > 1 && digits[n - 1] == '0') {
        n--;
        j++;
    }
    digits[n] = '\0';
    *exponent = j;
    *count = n;
    errno = saved_errno;
}
