// string_to_double: decimal text to the nearest double, ties to even.
//
// The result is the one string_to_double_exact (strtod_exact.cpp) computes,
// bit for bit, with the same end pointer and errno, found the fast way:
//  1. The scan reads the mantissa's digits into a 64-bit word w as long as
//     there are at most 19 of them (10^19 - 1 < 2^64), leading zeros
//     included, since they add nothing.  Longer texts keep their first 19
//     significant digits in w and have the rest only checked, eight bytes at
//     a time, for being digits and for a non-zero one among them.
//  2. Clinger's exact case: w <= 2^53 and |q| <= 22 make w x 10^q one
//     correctly rounded multiplication or division of two exact doubles
//     (when the floating-point unit rounds to nearest).
//  3. The Eisel-Lemire method rounds w x 10^q = w x 5^q x 2^q: w times the
//     128-bit truncated mantissa of 5^q (power_of_five.h) gives the value's
//     leading bits with an error below two units of the 128th; unless the
//     bits below the double's last one lie within that error of the halfway
//     point, they decide the rounding.  One 64 x 64-bit product usually
//     suffices; a second narrows the error when it does not.
//  4. Texts with more than 19 significant digits: the value lies between
//     w x 10^q and (w + 1) x 10^q; when both round to the same double, so
//     does the value.
//  5. What is left, values within about 2^-73 of a halfway point (relative)
//     and exact ties, is decided by round_at_halfway (strtod_halfway.cpp),
//     which compares the digits with the halfway point in big integers.
// Texts without a mantissa digit (white space, a sign, a lone point, the
// words "nan", "inf" and "infinity") go to string_to_double_exact itself:
// they are rare, cost it only their length, and so keep its behaviour.
//
// On x86-64 a fraction's digits are read eight at a time (read_fraction):
// in short decimals, where a fraction has any length from none to eight
// digits, the byte-by-byte reading's exit is a branch mispredicted on about
// every other text, which cost more than the rest of the conversion.

#include <assert.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <bit>

// The fraction's digits are read in words past the terminator, within its
// page (see read_fraction), by an x86-64 load.
#if defined(__x86_64__) && !defined(PORTRT_PORTABLE)
#define PORTRT_FRACTION_WORDS 1
#else
#define PORTRT_FRACTION_WORDS 0
#endif

#include "fmt/digit_words.h"
#include "fmt/fltfmt/decimal_reference.h"
#include "fmt/fltfmt/power_of_five.h"
#include "fmt/fltfmt/strtod_halfway.h"
#include "portrt/decimal.h"

namespace {

using portrt_fmt::digit_word_at;
using portrt_fmt::DigitRuns;
using portrt_fmt::multiply_64x64;
using portrt_fmt::U128;

// The most significant digits that w holds exactly.
constexpr int32_t WORD_DIGITS = 19;
constexpr uint64_t TEN_TO_18 = 1000000000000000000;

// The exponent's digits accumulate in 64 bits and stop growing once the
// value reaches EXPONENT_CAP, as in the exact conversion.  A text's point
// position is bounded by its length, far below 2^59, so a saturated exponent
// puts d beyond +-310 on the side of its sign, as the true one would.
constexpr int64_t EXPONENT_CAP = int64_t(1) << 59;
static_assert(EXPONENT_CAP < (INT64_MAX - 9 - (int64_t(1) << 59)) / 10,
              "exponent x 10 + digit + a position must fit in 64 bits");

constexpr uint64_t INFINITY_BITS = 0x7FF0000000000000;
constexpr int32_t MIN_NORMAL_EXPONENT = -1022;

// ---------------------------------------------------------------- scanning

bool is_space(unsigned char c)
{
    return c == ' ' || unsigned(c - '\t') < 5;  // \t \n \v \f \r
}

// The digit's value, or more than 9 for any other byte.
unsigned digit_value(unsigned char c)
{
    return unsigned(c) - '0';
}

// Where the mantissa starts: after white space and a sign.
const unsigned char *mantissa_of(const char *text, bool &negative)
{
    const unsigned char *p = (const unsigned char *)text;
    while (is_space(*p))
        p++;
    negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    return p;
}

// Reads digits from p into w, up to the first non-digit or the address
// `limit` (at or after p), whichever comes first, and returns the first byte
// not read.  Each byte is checked before the next is read (only a digit
// proves that the text goes on), four to a step: the step's loop test and
// its share of w = 10 w + digit are paid once for four digits.
[[gnu::always_inline]] inline const unsigned char *read_digits(const unsigned char *p,
                                                               uintptr_t limit, uint64_t &w)
{
    while (limit - uintptr_t(p) >= 4) {
        const unsigned a = digit_value(p[0]);
        if (a > 9)
            return p;
        const unsigned b = digit_value(p[1]);
        if (b > 9) {
            w = 10 * w + a;
            return p + 1;
        }
        const unsigned c = digit_value(p[2]);
        if (c > 9) {
            w = 100 * w + (10 * a + b);
            return p + 2;
        }
        const unsigned d = digit_value(p[3]);
        if (d > 9) {
            w = 1000 * w + (100 * a + 10 * b + c);
            return p + 3;
        }
        w = 10000 * w + (100 * (10 * a + b) + (10 * c + d));
        p += 4;
    }
    for (; uintptr_t(p) != limit; p++) {
        const unsigned a = digit_value(*p);
        if (a > 9)
            return p;
        w = 10 * w + a;
    }
    return p;
}

// Reads the exponent after the mantissa, which ends at p: "e" or "E", an
// optional sign and at least one digit, or else nothing (p stays put).  v
// is digit_value(*p): 'e' and 'E' are the bytes whose v | 0x20 is 'e' - '0'.
[[gnu::always_inline]] inline const unsigned char *read_exponent(const unsigned char *p, unsigned v,
                                                                 int64_t &exponent)
{
    exponent = 0;
    if ((v | 0x20) != unsigned('e') - '0')
        return p;
    const unsigned char *e = p + 1;
    const bool negative = *e == '-';
    if (*e == '-' || *e == '+')
        e++;
    unsigned d = digit_value(*e);
    if (d > 9)
        return p;
    // Two digits come before the cap can matter (it is above 10^17).
    exponent = d;
    if ((d = digit_value(*++e)) <= 9) {
        exponent = 10 * exponent + d;
        while ((d = digit_value(*++e)) <= 9)
            if (exponent < EXPONENT_CAP)
                exponent = exponent * 10 + d;
    }
    if (negative)
        exponent = -exponent;
    return e;
}

// Long runs of digits are read eight bytes at a time.  A word may only be
// read where the text is known to go on, and the text's end is known only
// where its terminator was seen: memchr, which reads no further than the
// byte it finds (C11 7.24.5.1), reports how many bytes precede it in a
// window, and those may then be read in words.  A window doubles while the
// run fills it, so the reading costs at most about twice the run's length
// however long the text after it.
constexpr uint64_t ASCII_ZEROS = 0x3030303030303030;
constexpr size_t FIRST_WINDOW = 64;
constexpr size_t LAST_WINDOW = 4096;

// The high bit of every byte of x that is not an ASCII digit, and maybe of
// bytes above the first such one: adding 0x46 sets a byte's high bit from
// '9' + 1 up, subtracting 0x30 from below '0' (and from 0xB0 up), and while
// every lower byte is a digit neither operation carries into the byte.
// So the lowest flag marks the first non-digit.
uint64_t non_digits(uint64_t x)
{
    return ((x + 0x4646464646464646) | (x - ASCII_ZEROS)) & 0x8080808080808080;
}

#if PORTRT_FRACTION_WORDS
// A fraction's digits are read eight bytes at a time from its first one,
// without a branch on how many of the eight are digits: the word's digits
// up to the first other byte are added to w at once, and a word of eight
// digits is followed by the next.  Such a word may extend past the text's
// terminator, over bytes that belong to other objects or to none; their
// values are never used, but reading them must not fault.  A load faults
// only on a page that is not mapped, so a word is read only where it lies
// within the page of its first byte, which is part of the text (4096
// bytes, the least x86-64 page): elsewhere, 7 addresses in 4096, the bytes
// are read one at a time.  The read is an inline-assembly load, since it
// reaches outside any C++ object: the compiler must not take it for an
// access to one, and AddressSanitizer, which checks the compiler's
// accesses, must not report it.
constexpr uintptr_t PAGE_SIZE = 4096;

uint64_t load8_within_page(const unsigned char *p)
{
    uint64_t x;
    asm("movq (%1), %0" : "=r"(x) : "r"(p) : "memory");
    return x;
}

// The value of eight decimal digits, one a byte, the first in the lowest
// byte (the text's order, read little-endian): pairs, then fours, then the
// eight.  No step carries from one group into the next (10 x 9 + 9 and 100
// x 99 + 99 fit a byte and 16 bits, 10^4 x 9999 + 9999 fits 32 bits), and
// each mask keeps the groups' sums.
uint64_t eight_digits_value(uint64_t v)
{
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FF;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFF;
    return (v * 10000 + (v >> 32)) & 0xFFFFFFFF;
}

constexpr uint64_t SMALL_POWERS_OF_TEN[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
#endif

// read_digits for a fraction's digits from p, the byte after the point.
[[gnu::always_inline]] inline const unsigned char *read_fraction(const unsigned char *p,
                                                                 uintptr_t limit, uint64_t &w)
{
#if PORTRT_FRACTION_WORDS
    while (limit - uintptr_t(p) >= 8 && (uintptr_t(p) & (PAGE_SIZE - 1)) <= PAGE_SIZE - 8) {
        const uint64_t bytes = load8_within_page(p);
        const uint64_t flags = non_digits(bytes);
        const uint64_t x = bytes - ASCII_ZEROS;
        if (flags != 0) {
            // n digits, 0 to 7, moved to the word's top bytes (which makes
            // them the last of eight, after zeros); the bytes after them go
            // out, whatever the subtraction left there.
            const int n = std::countr_zero(flags) / 8;
            w = w * SMALL_POWERS_OF_TEN[n] + eight_digits_value(x << (63 - 8 * n) << 1);
            return p + n;
        }
        w = w * 100000000 + eight_digits_value(x);
        p += 8;
    }
#endif
    return read_digits(p, limit, w);
}

// How many bytes from p precede the terminator, counting to `want` at most.
size_t readable(const unsigned char *p, size_t want)
{
    const void *nul = memchr(p, 0, want);
    return nul != nullptr ? size_t((const unsigned char *)nul - p) : want;
}

// Skips a run of '0's from p; returns the first other byte.  The first
// few go one at a time: most runs are short, and memchr costs a call.
const unsigned char *skip_zeros(const unsigned char *p)
{
    for (int i = 0; i < 16; i++, p++)
        if (*p != '0')
            return p;
    for (size_t window = FIRST_WINDOW;; window = window < LAST_WINDOW ? 2 * window : window) {
        const size_t n = readable(p, window);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const uint64_t x = digit_word_at(p + i) ^ ASCII_ZEROS;
            if (x != 0)
                return p + i + std::countr_zero(x) / 8;
        }
        for (; i < n; i++)
            if (p[i] != '0')
                return p + i;
        p += n;
        if (n < window)
            return p;  // the terminator
    }
}

// Skips a run of digits from p, returning the first non-digit; sets
// non_zero when one of them is not '0'.
const unsigned char *skip_digits(const unsigned char *p, bool &non_zero)
{
    uint64_t any = 0;  // the bits of every digit's value seen
    for (size_t window = FIRST_WINDOW;; window = window < LAST_WINDOW ? 2 * window : window) {
        const size_t n = readable(p, window);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const uint64_t x = digit_word_at(p + i);
            const uint64_t flags = non_digits(x);
            if (flags != 0) {
                const int digits = std::countr_zero(flags) / 8;
                if (digits > 0)
                    any |= (x ^ ASCII_ZEROS) << (64 - 8 * digits);
                non_zero |= any != 0;
                return p + i + digits;
            }
            any |= x ^ ASCII_ZEROS;
        }
        for (; i < n; i++) {
            const unsigned v = digit_value(p[i]);
            if (v > 9) {
                non_zero |= any != 0;
                return p + i;
            }
            any |= v;
        }
        p += n;
        if (n < window) {
            non_zero |= any != 0;
            return p;  // the terminator
        }
    }
}

// The first digits of a run go into w while room lasts; the rest of the run
// is skipped.
const unsigned char *read_run(const unsigned char *p, uint64_t &w, int32_t &room, bool &non_zero)
{
    unsigned v;
    while ((v = digit_value(*p)) <= 9) {
        if (room == 0)
            return skip_digits(p, non_zero);
        w = 10 * w + v;
        room--;
        p++;
    }
    return p;
}

// ---------------------------------------------------------- Eisel-Lemire
//
// For w != 0 and q in [-329, 309] (w x 10^q between 1e-311 and 1e310): with
// wn = w x 2^l (l leading zeros removed, wn in [2^63, 2^64)) and T the
// 128-bit mantissa of 5^q (T x 2^e5 <= 5^q < (T + 1) x 2^e5), the value is
//   V = w x 10^q = X x 2^(e5 + 64 + q - l),  X = wn x 5^q / 2^(e5 + 64),
// and X lies in [wn T / 2^64, wn (T + 1) / 2^64), a window of width below 1
// starting at z + f, z = floor(wn T / 2^64) (128 bits, at least 2^126) and
// f in [0, 1) the fraction dropped.  X is exactly z + f when T is exact
// (0 <= q <= 55) and strictly above it otherwise.  With X's leading bit at
// bit 126 + top of z, V's is at 2^leading, leading = top + 63 +
// floor(q log2 5) + q - l (e5 = floor(q log2 5) - 127).  The double's
// mantissa is the top 53 bits of X (fewer for a subnormal), and the bits
// below decide the rounding against the half unit unless X's window
// straddles it.

// The double next to w x 10^q: m0, its mantissa cut (53 bits, fewer for a
// subnormal), with unit the binary exponent of m0's last bit, and when the
// product is sure of it, the mantissa rounded to nearest, m0 + up.  Sixteen
// bytes, so that it is returned in two registers.
struct Candidate {
    uint64_t m0;
    int32_t unit;
    uint8_t up;
    bool sure;
    uint64_t m() const { return m0 + up; }
};

// The usual case, a normal result, without variable shifts: z is doubled
// when its top bit is clear (top = 0), so that m0 is always the upper
// word's top 53 bits and the 11 below it, with the lower word, are the
// rest.  The first product wn x T.high alone misses wn T.low / 2^64 < 2^64
// of z (top = 1), or 2^65 of the doubled z, so less than two or three units
// of the upper word: it decides unless the rest's upper part lies within
// two units below the half or at it.  Gives the double's bits (no sign; an
// overflow reads as the infinity's or above), or false for
// eisel_lemire_in_full to decide.
[[gnu::always_inline]] inline bool fast_product(uint64_t w, int32_t q, uint64_t &bits)
{
    const int l = std::countl_zero(w);
    const uint64_t wn = w << l;
    const U128 first = multiply_64x64(wn, portrt_fmt::power_of_five(q).high);
    const uint64_t upper = portrt_fmt::high_word(first);  // at least 2^62
    const uint64_t lower = portrt_fmt::low_word(first);
    const int top = int(upper >> 63);
    const int32_t leading = top + 63 + portrt_fmt::floor_log2_pow5(q) + q - l;
    // Doubled without a branch (top is as likely 0 as 1): upper + upper
    // cannot carry out when its top bit is clear.
    const uint64_t when_clear = uint64_t(top) - 1;  // all ones for top = 0
    const uint64_t normalized = upper + ((upper + (lower >> 63)) & when_clear);
    constexpr uint64_t HALF = uint64_t(1) << 10;
    const uint64_t rest = normalized & (2 * HALF - 1);
    if (leading < MIN_NORMAL_EXPONENT || rest - (HALF - 2) <= 2) [[unlikely]]
        return false;
    // (unit + 1074) x 2^52 + m as in bits_of, unit = leading - 52.
    bits = (uint64_t(leading + 1022) << 52) + (normalized >> 11) + (rest > HALF);
    return true;
}

// Any result, subnormals too, with the second product when the first leaves
// the rounding open.  Below 2^-1022 the unit is 2^-1074 whatever the leading
// bit: s bits of z's upper word lie below m0 instead of 10 + top, and
// V >= 1e-311 > 2^-1034 keeps the shift small, s <= 24.  The first product
// misses less than 2^64 of z, so it decides when the bits below m0 are not
// within one unit of the half: above it rounds up, more than one unit below
// it rounds down.  Otherwise wn x T.low / 2^64 is added; the sum stays below
// the next unit of m0, so m0 and s stand.
[[gnu::noinline]] Candidate eisel_lemire_in_full(uint64_t w, int32_t q)
{
    const int l = std::countl_zero(w);
    const uint64_t wn = w << l;
    const portrt_fmt::Mantissa128 &t = portrt_fmt::power_of_five(q);
    const U128 first = multiply_64x64(wn, t.high);
    const uint64_t upper = portrt_fmt::high_word(first);
    uint64_t lower = portrt_fmt::low_word(first);
    const int top = int(upper >> 63);
    const int32_t leading = top + 63 + portrt_fmt::floor_log2_pow5(q) + q - l;
    const int32_t extra = leading < MIN_NORMAL_EXPONENT ? MIN_NORMAL_EXPONENT - leading : 0;
    const int s = 10 + top + extra;
    // Every caller checks d >= -310 first, so s <= 24; a shift past the
    // word would be undefined, so a broken bound stops here in every build
    // (one compare on this rare path).
    if (s > 63) [[unlikely]]
        __builtin_trap();
    Candidate c;
    c.unit = leading - 52 + extra;
    c.m0 = upper >> s;
    c.sure = true;
    const uint64_t half = uint64_t(1) << (s - 1);
    uint64_t rest = upper & ((uint64_t(1) << s) - 1);  // with `lower`: below m0
    if (rest < half - 1) {
        c.up = 0;
        return c;
    }
    if (rest > half || (rest == half && lower != 0)) {
        c.up = 1;
        return c;
    }

    const U128 second = multiply_64x64(wn, t.low);
    const uint64_t carry_in = portrt_fmt::high_word(second);
    const uint64_t f = portrt_fmt::low_word(second);
    lower += carry_in;
    rest += lower < carry_in;
    if (q >= 0 && q <= 55) {  // X = z + f exactly
        if (rest < half)
            c.up = 0;
        else if (rest > half || lower != 0 || f != 0)
            c.up = 1;
        else
            c.up = c.m0 & 1;  // exactly halfway: to even
        return c;
    }
    // z + f < X < z + f + wn / 2^64 < z + 2.
    if (rest >= half) {
        c.up = 1;
    } else if (rest < half - 1 || lower != ~uint64_t(0)) {
        c.up = 0;  // z <= half - 2
    } else {
        // z = half - 1: X may be on either side.  Exact ties with q < 0
        // land here (X equal to the half, z just below it), and so would
        // anything else this close; the digits decide.
        c.sure = false;
    }
    return c;
}

// ------------------------------------------------------------- the result

// m x 2^unit as a double's bits, m <= 2^53, unit >= -1074 and m >= 2^52
// when unit > -1074.  The exponent field is unit + 1075 for m in [2^52,
// 2^53) and 0 for a subnormal (unit -1074, m < 2^52): (unit + 1074) x 2^52
// + m is both, and also carries a mantissa that rounded up to 2^52 or 2^53
// into the field.  A field of 2047 or more is an overflow.
uint64_t bits_of(uint64_t m, int32_t unit)
{
    return (uint64_t(unit + 1074) << 52) + m;
}

double signed_double(uint64_t bits, bool negative)
{
    return std::bit_cast<double>(bits | uint64_t(negative) << 63);
}

// Beyond the decimal-exponent limits: +0 below, the signed infinity above,
// with ERANGE either way.
[[gnu::noinline]] double out_of_range(int64_t d, bool negative)
{
    errno = ERANGE;
    return d < 0 ? 0.0 : signed_double(INFINITY_BITS, negative);
}

// A value that rounds past the largest double, as bits_of wrote it (an
// exponent field of 2047 or more).  The exact conversion scales its rounded
// mantissa with ldexp, which overflows as the rounding mode says: to the
// infinity with ERANGE when rounding to nearest, to the largest double
// (errno alone) when rounding toward zero.  The same call keeps that.
[[gnu::noinline]] double overflow(uint64_t bits, bool negative)
{
    const double m = double(int64_t((bits & 0x000FFFFFFFFFFFFF) | uint64_t(1) << 52));
    return ldexp(negative ? -m : m, int(bits >> 52) - 1075);
}

// The signed double with these bits, or the overflow.
double finish(uint64_t bits, bool negative)
{
    if (bits >= INFINITY_BITS) [[unlikely]]
        return overflow(bits, negative);
    return signed_double(bits, negative);
}

// ------------------------------------------------------------ long texts

// The value 0.D x 10^d with w the first 19 (or all, fewer) of its `count`
// significant digits, tail_non_zero when a later one is not '0'.  Then the
// value lies in [w x 10^q, (w + 1) x 10^q); w + 1 <= 10^19 still fits, and
// the window is narrower than a unit of m0 (below 2^-59 of the value
// against 2^-53), so when its two ends round apart they round to m0 and
// m0 + 1, and the digits decide.
double convert(uint64_t w, int64_t count, int64_t d, bool tail_non_zero, const DigitRuns &runs,
               bool negative)
{
    if (d < -MAX_DECIMAL_EXPONENT || d > MAX_DECIMAL_EXPONENT)
        return out_of_range(d, negative);
    const int32_t q = int32_t(d) - (count < WORD_DIGITS ? int32_t(count) : WORD_DIGITS);
    uint64_t bits, above;
    if (fast_product(w, q, bits) &&
        (!tail_non_zero || (fast_product(w + 1, q, above) && above == bits)))
        return finish(bits, negative);
    const Candidate c = eisel_lemire_in_full(w, q);
    bool decided = c.sure;
    if (decided && tail_non_zero) {
        const Candidate a = eisel_lemire_in_full(w + 1, q);
        decided = a.sure && bits_of(a.m(), a.unit) == bits_of(c.m(), c.unit);
    }
    const uint64_t m = decided ? c.m() : portrt_fmt::round_at_halfway(runs, d, c.m0, c.unit);
    return finish(bits_of(m, c.unit), negative);
}

// The general scanner, for texts with more than 19 mantissa digits (leading
// zeros included) and for the exact decision of shorter ones, so for texts
// with a mantissa digit: it skips leading zeros, reads the first 19
// significant digits into w, skips the rest noting a non-zero one, and
// records where the significant digits lie.
[[gnu::noinline]] double convert_in_full(const char *text, const char **end)
{
    bool negative;
    const unsigned char *p = mantissa_of(text, negative);
    const unsigned char *const mantissa = p;
    if (*p == '0')
        p = skip_zeros(p);
    DigitRuns runs;
    runs.first = p;
    uint64_t w = 0;
    int32_t room = WORD_DIGITS;
    bool tail_non_zero = false;  // a non-zero digit after the first 19
    p = read_run(p, w, room, tail_non_zero);
    runs.first_end = p;
    bool any_digit = p != mantissa;
    int64_t position = p - runs.first;  // d before the exponent
    runs.second = runs.second_end = p;
    if (*p == '.') {
        p++;
        const unsigned char *fraction = p;
        if (position == 0 && *p == '0') {
            p = skip_zeros(p);
            position = -(p - fraction);
        }
        runs.second = p;
        p = read_run(p, w, room, tail_non_zero);
        runs.second_end = p;
        any_digit |= p != fraction;
    }
    assert(any_digit);
    (void)any_digit;
    int64_t exponent;
    p = read_exponent(p, digit_value(*p), exponent);
    if (end)
        *end = (const char *)p;
    const int64_t count = (runs.first_end - runs.first) + (runs.second_end - runs.second);
    if (count == 0)
        return 0.0;  // only zeros: +0 whatever the sign and exponent
    return convert(w, count, position + exponent, tail_non_zero, runs, negative);
}

// The continuation of the fast scan when a 20th digit follows 19
// significant ones (the first of them not '0'), at p: in the integer part
// (fraction null) or in the fraction, which starts at `fraction` after the
// integer part, ending at integer_end.  Every digit from p on is past the
// first 19.  Six arguments, all in registers, so that the fast scan hands
// over with a jump.
[[gnu::noinline]] double convert_long(const char *text, const char **end,
                                      const unsigned char *integer_end,
                                      const unsigned char *fraction, const unsigned char *p,
                                      uint64_t w)
{
    bool negative;
    const unsigned char *const first = mantissa_of(text, negative);
    bool tail_non_zero = false;
    DigitRuns runs;
    runs.first = first;
    if (fraction == nullptr) {
        p = skip_digits(p, tail_non_zero);
        runs.first_end = p;
        runs.second = runs.second_end = p;
        if (*p == '.') {
            runs.second = ++p;
            if (digit_value(*p) <= 9)
                p = skip_digits(p, tail_non_zero);
            runs.second_end = p;
        }
    } else {
        runs.first_end = integer_end;
        runs.second = fraction;
        p = skip_digits(p, tail_non_zero);
        runs.second_end = p;
    }
    int64_t exponent;
    p = read_exponent(p, digit_value(*p), exponent);
    if (end)
        *end = (const char *)p;
    const int64_t count = (runs.first_end - runs.first) + (runs.second_end - runs.second);
    const int64_t position = runs.first_end - runs.first;
    return convert(w, count, position + exponent, tail_non_zero, runs, negative);
}

// Clinger's exact case: when w <= 2^53 and |q| <= 22, both w and 10^|q| are
// doubles exactly (5^22 < 2^53), and one IEEE multiplication or division,
// correctly rounded, is the correctly rounded value.  That holds when the
// floating-point unit rounds to nearest, the default; the integer paths
// round to nearest in any mode, so the shortcut is taken only when
// rounds_to_nearest() confirms the mode.  It also needs the operation to
// round once, to the double: the x87 unit of 32-bit x86 (FLT_EVAL_METHOD 2)
// rounds to its 64-bit mantissa first, and so may round twice; there the
// integer paths take every text.
constexpr bool ROUNDS_TO_DOUBLE = FLT_EVAL_METHOD == 0;
constexpr uint64_t TWO_TO_53 = uint64_t(1) << 53;
constexpr int32_t EXACT_POWER = 22;

struct PowersOfTen {
    double of[EXACT_POWER + 1];
};

constexpr PowersOfTen make_powers_of_ten()
{
    PowersOfTen t{};
    double p = 1;
    for (int32_t k = 0; k <= EXACT_POWER; k++, p *= 10)
        t.of[k] = p;  // exact: 10^k < 2^53 x 2^k
    return t;
}

constexpr PowersOfTen POWERS_OF_TEN = make_powers_of_ten();
static_assert(POWERS_OF_TEN.of[22] == 1e22);

// 1 + m and 1 - m, m the least normal float, are both 1 only when rounding
// to nearest: upward moves the sum, downward and toward zero the
// difference.  m is read through a volatile so that the compiler, which
// assumes the default mode, cannot fold the test away.
bool rounds_to_nearest()
{
    static volatile float least = 0x1p-126f;
    const float m = least;
    return m + 1.0f == 1.0f - m;
}

// The number of decimal digits of w, 1 <= w < 10^19.
int32_t decimal_length(uint64_t w)
{
    int32_t n = 1;
    for (uint64_t p = 10; n < WORD_DIGITS && w >= p; p *= 10)
        n++;
    return n;
}

// w x 10^q for 1 to 19 mantissa digits (w < 10^19, w != 0) by the
// Eisel-Lemire products, the text handed on when they cannot decide.  Apart
// from the fast scan, so that the scan's usual path, Clinger's, does not
// carry the products' code and the registers they take.
[[gnu::noinline]] double convert_product(uint64_t w, int64_t q, bool negative, const char *text,
                                         const char **end)
{
    // w has 1 to 19 digits, so q in [-311, 291] keeps d, the decimal
    // exponent of V's first digit, within +-310.
    if (q < -MAX_DECIMAL_EXPONENT - 1 || q > MAX_DECIMAL_EXPONENT - WORD_DIGITS) [[unlikely]] {
        const int64_t d = q + decimal_length(w);
        if (d < -MAX_DECIMAL_EXPONENT || d > MAX_DECIMAL_EXPONENT)
            return out_of_range(d, negative);
    }
    uint64_t bits;
    if (fast_product(w, int32_t(q), bits)) [[likely]]
        return finish(bits, negative);
    const Candidate c = eisel_lemire_in_full(w, int32_t(q));
    if (!c.sure) [[unlikely]]
        return convert_in_full(text, end);
    return finish(bits_of(c.m(), c.unit), negative);
}

}  // namespace

// The fast scan: up to 19 mantissa digits in all, leading zeros included.
// A 20th digit hands over to convert_long or, when zeros led, to
// convert_in_full; so does a product that cannot decide.
extern "C" double string_to_double(const char *text, const char **end)
{
    const unsigned char *p = (const unsigned char *)text;
    if (*p <= ' ') [[unlikely]] {
        while (is_space(*p))
            p++;
    }
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;

    const unsigned char *const first = p;
    uint64_t w = 0;
    // Where a 20th digit would be, as an integer (no pointer is formed past
    // the text); the fraction's digits move it on by one (the point's).
    const uintptr_t full = uintptr_t(first) + WORD_DIGITS;
    p = read_digits(p, full, w);
    unsigned v = digit_value(*p);
    if (v <= 9) [[unlikely]] {
        if (w >= TEN_TO_18)
            return convert_long(text, end, p, nullptr, p, w);
        return convert_in_full(text, end);
    }
    const unsigned char *const integer_end = p;
    const unsigned char *fraction = p;
    constexpr unsigned POINT = unsigned('.') - '0';
    if (v == POINT) {
        fraction = ++p;
        p = read_fraction(p, full + 1, w);
        v = digit_value(*p);
        if (v <= 9) [[unlikely]] {
            if (w >= TEN_TO_18)
                return convert_long(text, end, integer_end, fraction, p, w);
            return convert_in_full(text, end);
        }
        if (p == fraction && integer_end == first) [[unlikely]]
            return portrt_fmt::string_to_double_exact(text, end);  // a lone point
    } else if (integer_end == first) [[unlikely]] {
        return portrt_fmt::string_to_double_exact(text, end);  // no digit
    }
    const int64_t fraction_digits = p - fraction;
    int64_t exponent;
    p = read_exponent(p, v, exponent);  // v is still digit_value(*p)
    if (end)
        *end = (const char *)p;
    if (w == 0)
        return 0.0;  // only zeros: +0 whatever the sign and exponent

    // V = w x 10^q.
    const int64_t q = exponent - fraction_digits;
    if (ROUNDS_TO_DOUBLE && w <= TWO_TO_53 && uint64_t(q + EXACT_POWER) <= 2 * EXACT_POWER &&
        rounds_to_nearest()) {
        // One of the two steps is by 10^0 = 1, exact; no branch on q's sign.
        const double x =
            double(int64_t(w)) * POWERS_OF_TEN.of[q > 0 ? q : 0] / POWERS_OF_TEN.of[q < 0 ? -q : 0];
        return negative ? -x : x;
    }
    return convert_product(w, q, negative, text, end);
}
