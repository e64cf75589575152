// string_to_double: decimal text to the nearest double, ties to even.
//
// The result is the one string_to_double_exact (strtod_exact.cpp) computes,
// bit for bit, with the same end pointer and errno, found the fast way:
//  1. One pass over the text reads the first 19 significant digits into a
//     64-bit word w (10^19 - 1 < 2^64) and only checks the rest, eight bytes
//     at a time, for being digits and for a non-zero one among them.
//  2. The Eisel-Lemire method: w x 10^q = w x 5^q x 2^q, and the 128-bit
//     truncated mantissa of 5^q (power_of_five.h) times w, normalized, gives
//     the leading bits of the value with an error below two units of its
//     128th bit.  Unless the bits below the double's last one lie within that
//     error of the halfway point, they decide the rounding; one 64 x 64-bit
//     product usually suffices, a second narrows the error when it does not.
//  3. Texts with more than 19 digits: the value lies between w x 10^q and
//     (w + 1) x 10^q; when both round to the same double, so does the value.
//  4. What is left (values within about 2^-73 of a halfway point, relative)
//     is decided exactly by round_at_halfway (strtod_halfway.cpp), which
//     compares the digits with the halfway point in big integers.
// Texts without a mantissa digit (white space, a sign, a lone point, the
// words "nan", "inf" and "infinity") go to string_to_double_exact itself:
// they are rare, cost it only their length, and so keep its behaviour.

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "fmt/decimal_reference.h"
#include "fmt/power_of_five.h"
#include "fmt/strtod_halfway.h"
#include "portrt/decimal.h"

namespace {

using portrt_fmt::DigitRuns;
using u128 = unsigned __int128;

static_assert(std::endian::native == std::endian::little, "digit words are read little-endian");

// ---------------------------------------------------------------- scanning

// The exponent's digits accumulate in 64 bits and stop growing once the
// value reaches EXPONENT_CAP, as in the exact conversion.  A text's point
// position is bounded by its length, far below 2^59, so a saturated exponent
// puts d beyond +-310 on the side of its sign, as the true one would.
constexpr int64_t EXPONENT_CAP = int64_t(1) << 59;
static_assert(EXPONENT_CAP < (INT64_MAX - 9 - (int64_t(1) << 59)) / 10,
              "exponent x 10 + digit + a position must fit in 64 bits");

// The most significant digits that w holds exactly.
constexpr int32_t WORD_DIGITS = 19;

bool is_space(unsigned char c)
{
    return c == ' ' || unsigned(c - '\t') < 5;  // \t \n \v \f \r
}

// The digit's value, or more than 9 for any other byte.
unsigned digit_value(unsigned char c)
{
    return unsigned(c) - '0';
}

constexpr uint64_t ASCII_ZEROS = 0x3030303030303030;

uint64_t load8(const unsigned char *p)
{
    uint64_t x;
    memcpy(&x, p, sizeof x);
    return x;
}

// The high bit of every byte of x that is not an ASCII digit, and maybe of
// bytes above the first such one: adding 0x46 sets a byte's high bit from
// '9' + 1 up, subtracting 0x30 from below '0' (and from 0xB0 up), and while
// every lower byte is a digit neither operation carries into the byte.
// So the lowest flag marks the first non-digit.
uint64_t non_digits(uint64_t x)
{
    return ((x + 0x4646464646464646) | (x - ASCII_ZEROS)) & 0x8080808080808080;
}

// How many bytes from p precede the terminator, counting to `want` at most.
// memchr reads no further than the byte it finds (C11 7.24.5.1), so the
// bytes it reports may then be read in words of eight.
size_t readable(const unsigned char *p, size_t want)
{
    const void *nul = memchr(p, 0, want);
    return nul != nullptr ? size_t((const unsigned char *)nul - p) : want;
}

// Runs of digits past the first few are read in windows that memchr checks
// first; a window doubles while the run fills it, so reading costs at most
// about twice the run's length however long the text after it.
constexpr size_t FIRST_WINDOW = 64;
constexpr size_t LAST_WINDOW = 4096;

// Skips a run of '0's from p; returns the first other byte.
const unsigned char *skip_zeros(const unsigned char *p)
{
    for (size_t window = FIRST_WINDOW;; window = window < LAST_WINDOW ? 2 * window : window) {
        const size_t n = readable(p, window);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const uint64_t x = load8(p + i) ^ ASCII_ZEROS;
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
            const uint64_t x = load8(p + i);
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

// The first digits of a run go into w while room lasts (one at a time: the
// run may end anywhere, and its end is the one byte known to exist); the
// rest of the run is skipped.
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

enum Verdict : uint8_t { RoundDown, RoundUp, RoundToEven, Unsure };

// The double next to w x 10^q: its truncated mantissa m0 (53 bits, fewer
// for a subnormal) with the binary exponent of m0's last bit, and how to
// round it.
struct Candidate {
    uint64_t m0;
    int32_t unit;
    Verdict verdict;
};

constexpr int32_t MIN_NORMAL_EXPONENT = -1022;

// Requires w != 0 and q in [-329, 309] (w x 10^q between 1e-311 and 1e310).
//
// With wn = w x 2^l (l leading zeros removed, wn in [2^63, 2^64)) and T the
// 128-bit mantissa of 5^q (T x 2^e5 <= 5^q < (T + 1) x 2^e5), the value is
//   V = w x 10^q = X x 2^(e5 + 64 + q - l),  X = wn x 5^q / 2^(e5 + 64),
// and X lies in [wn T / 2^64, wn (T + 1) / 2^64), a window of width below 1
// starting at z + f, z = floor(wn T / 2^64) (128 bits, at least 2^126) and
// f in [0, 1) the fraction dropped.  X is exactly z + f when T is exact
// (0 <= q <= 55) and strictly above it otherwise.  The double's mantissa is
// the top 53 bits of X (fewer for a subnormal): one unit of it is 2^s units
// of z's upper word, and the bits below decide the rounding against the
// half unit unless X's window straddles it.
//
// The first product wn x T.high alone is z minus wn T.low / 2^64 < 2^64
// (units of z's last bit), so it decides whenever the upper word's bits
// below the mantissa are not within one unit of the half; the second, wn x
// T.low, then gives z itself.
Candidate eisel_lemire(uint64_t w, int32_t q)
{
    const int l = std::countl_zero(w);
    const uint64_t wn = w << l;
    const portrt_fmt::Mantissa128 &t = portrt_fmt::power_of_five(q);
    const u128 first = u128(wn) * t.high;
    uint64_t upper = uint64_t(first >> 64);  // z's upper word, at least 2^62
    uint64_t lower = uint64_t(first);

    // The exponent of V's leading bit: X's leading bit is bit 126 + top.
    const int top = int(upper >> 63);
    const int32_t leading = top + 63 + portrt_fmt::floor_log2_pow5(q) + q - l;
    // Below 2^-1022 the unit is 2^-1074 whatever the leading bit.
    const int32_t extra = leading < MIN_NORMAL_EXPONENT ? MIN_NORMAL_EXPONENT - leading : 0;
    // V >= 1e-311 > 2^-1034 keeps the subnormal shift small: s <= 24.
    const int s = 10 + top + extra;
    const int32_t unit = leading - 52 + extra;

    const uint64_t m0 = upper >> s;
    const uint64_t half = uint64_t(1) << (s - 1);
    uint64_t rest = upper & ((uint64_t(1) << s) - 1);  // with `lower`: the bits below m0
    if (rest < half - 1)
        return {m0, unit, RoundDown};  // even with the 2^64 the first product misses
    if (rest > half || (rest == half && lower != 0))
        return {m0, unit, RoundUp};

    // rest is within one unit of the half: add wn x T.low / 2^64.  The sum
    // stays below the next unit of m0, so m0 and s stand.
    const u128 second = u128(wn) * t.low;
    const uint64_t carry_in = uint64_t(second >> 64);
    const uint64_t f = uint64_t(second);
    lower += carry_in;
    rest += lower < carry_in;

    if (q >= 0 && q <= 55) {  // X = z + f exactly
        if (rest < half)
            return {m0, unit, RoundDown};
        if (rest > half || lower != 0 || f != 0)
            return {m0, unit, RoundUp};
        return {m0, unit, RoundToEven};  // exactly halfway
    }
    // z + f < X < z + f + wn / 2^64 < z + 2.
    if (rest >= half)
        return {m0, unit, RoundUp};
    if (rest < half - 1 || lower != ~uint64_t(0))
        return {m0, unit, RoundDown};  // z <= half - 2
    // z = half - 1: X may be on either side.  Exact ties with q < 0 land
    // here (X equal to the half, z just below it), and so would anything
    // else this close; the digits decide.
    return {m0, unit, Unsure};
}

// m x 2^unit as a double's bits, m <= 2^53, unit >= -1074 and m >= 2^52
// when unit > -1074.  The exponent field is unit + 1075 for m in [2^52,
// 2^53) and 0 for a subnormal (unit -1074, m < 2^52): (unit + 1074) x 2^52
// + m is both, and also carries a mantissa that rounded up to 2^52 or 2^53
// into the field.  A field of 2047 or more is an overflow.
uint64_t bits_of(uint64_t m, int32_t unit)
{
    return (uint64_t(unit + 1074) << 52) + m;
}

uint64_t rounded(const Candidate &c)
{
    switch (c.verdict) {
    case RoundUp: return c.m0 + 1;
    case RoundToEven: return c.m0 + (c.m0 & 1);
    default: return c.m0;
    }
}

constexpr uint64_t INFINITY_BITS = 0x7FF0000000000000;
constexpr uint64_t SIGN_BIT = uint64_t(1) << 63;

}  // namespace

extern "C" double string_to_double(const char *text, const char **end)
{
    const unsigned char *p = (const unsigned char *)text;
    while (is_space(*p))
        p++;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;

    // The mantissa: integer digits, then the fraction's.  Leading zeros are
    // skipped; the first WORD_DIGITS significant digits go into w.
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
    if (!any_digit)
        return portrt_fmt::string_to_double_exact(text, end);

    int64_t exponent = 0;
    if ((*p | 0x20) == 'e') {
        const unsigned char *e = p + 1;
        const bool negative_exponent = *e == '-';
        if (*e == '-' || *e == '+')
            e++;
        if (digit_value(*e) <= 9) {
            do {
                if (exponent < EXPONENT_CAP)
                    exponent = exponent * 10 + digit_value(*e);
                e++;
            } while (digit_value(*e) <= 9);
            if (negative_exponent)
                exponent = -exponent;
            p = e;
        }
    }
    if (end)
        *end = (const char *)p;

    const int64_t count = (runs.first_end - runs.first) + (runs.second_end - runs.second);
    if (count == 0)
        return 0.0;  // only zeros: +0 whatever the sign and exponent
    const int64_t d = position + exponent;
    if (d < -MAX_DECIMAL_EXPONENT) {
        errno = ERANGE;
        return 0.0;
    }
    if (d > MAX_DECIMAL_EXPONENT) {
        errno = ERANGE;
        return std::bit_cast<double>(negative ? INFINITY_BITS | SIGN_BIT : INFINITY_BITS);
    }

    // V = 0.D x 10^d: w x 10^q, plus less than one unit of w when digits
    // were left out.
    const int32_t q = int32_t(d) - (count < WORD_DIGITS ? int32_t(count) : WORD_DIGITS);
    const Candidate c = eisel_lemire(w, q);
    uint64_t m;
    if (c.verdict == Unsure) {
        m = portrt_fmt::round_at_halfway(runs, d, c.m0, c.unit);
    } else {
        m = rounded(c);
        if (tail_non_zero) {
            // Also (w + 1) x 10^q must round to the same double.  w + 1 <=
            // 10^19 still fits; the window is narrower than a unit of m0
            // (below 2^-59 of the value against 2^-53), so the two can only
            // differ by one unit, and then the digits decide.
            const Candidate above = eisel_lemire(w + 1, q);
            if (above.verdict == Unsure ||
                bits_of(rounded(above), above.unit) != bits_of(m, c.unit))
                m = portrt_fmt::round_at_halfway(runs, d, c.m0, c.unit);
        }
    }

    uint64_t bits = bits_of(m, c.unit);
    if (bits >= INFINITY_BITS) {
        errno = ERANGE;  // rounds past the largest double
        bits = INFINITY_BITS;
    }
    if (negative)
        bits |= SIGN_BIT;
    return std::bit_cast<double>(bits);
}
