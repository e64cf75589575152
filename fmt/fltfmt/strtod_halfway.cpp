// The exact rounding decision of string_to_double: the text's digits
// against the halfway point between the two candidate doubles, compared as
// big integers.
//
// The candidates m0 x 2^unit and (m0 + 1) x 2^unit come from the 128-bit
// product in strtod.cpp; the value V = D x 10^k (D the kept digits as an
// integer, k = d - their count) rounds to the upper one exactly when it is
// above the halfway point M = (2 m0 + 1) x 2^g, g = unit - 1, and to the even
// one when it equals M.  D x 10^k against (2 m0 + 1) x 2^g becomes a
// comparison of two integers once the factors of five and two are moved to
// whichever side keeps them whole:
//   k >= 0:  D x 5^k x 2^k         against  (2 m0 + 1) x 2^g
//   k < 0:   D                     against  (2 m0 + 1) x 5^-k x 2^(g - k)
// and the power of two left over is a shift of one side.
//
// Why 800 kept digits and a sticky mark decide every text as its full digit
// string would.  A halfway point M = h x 2^g between neighbouring doubles
// (the point above the largest double included) has h odd, h < 2^54 and
// g >= -1075.  For g >= 0 it is an integer below 2^1024 < 10^309, so it has
// at most 309 significant digits.  For g < 0, M = h x 5^-g / 10^-g with
// h x 5^-g odd (no trailing zero), so M has as many significant digits as
// h x 5^-g, fewer than log10(2^54 x 5^1075) + 1 = 768.6: at most 768.  Let
// V' be V cut after its first 800 digits, the first of them at 10^(d-1):
// V' <= V < V' + 10^(d-800), and V' is a multiple of 10^(d-800).  A halfway
// point M in (V', V' + 10^(d-800)) would have its first digit at 10^(d-1)
// too, so it would be a multiple of 10^(d-768), hence of 10^(d-800), strictly
// between two neighbouring multiples of 10^(d-800): there is none.  So V and
// V' are on the same side of every halfway point, except when M = V'
// exactly, where V > M just when a later digit is not zero.  Rounding to
// nearest depends on nothing else.

#include "fmt/fltfmt/strtod_halfway.h"

#include <stdint.h>
#include <string.h>

#include <bit>

#include "fmt/digit_words.h"

namespace portrt_fmt {
namespace {

static_assert(HALFWAY_KEPT_DIGITS >= 768, "fewer digits than a halfway point can have");

// ------------------------------------------------------------- big integers

// Bounds on the integers compared, from d in [-310, 310], at most
// HALFWAY_KEPT_DIGITS = 800 digits (n of them, k = d - n), m0 < 2^53 and
// candidates that bracket V (m0 x 2^unit <= 2V, so 2^unit < 10^d / 2^31):
//   D < 10^800                         < 2^2658   (800 log2 10 = 2657.5)
//   (2 m0 + 1) x 5^-k, -k <= 800 + 310 < 2^2632   (54 + 1110 log2 5 = 2631.3)
//   D x 5^k, k >= 0, n + k = d <= 310  < 10^310 / 2^k < 2^1030
// and after the shift, with L = log2 5 = 2.3219 (so L + 1 = log2 10):
//   k < 0, b shifted by g - k = unit - 1 - d + n < L d + n - 32:
//     (2 m0 + 1) x 5^-k x 2^(g-k) < 2^(54 + L (n - d) + L d + n - 32)
//                                 = 2^(22 + n log2 10)  < 2^2680
//   k < 0, a shifted by k - g < 59 - L d - n (2^unit > 10^(d-1) / 2^54):
//     D x 2^(k-g) < 2^(L (n - d) + 59)                   < 2^2637
//   k >= 0: a = V x 2^-g < 2^1030 x 2^1075, or b = M x 2^-k < 2^1025.
// The largest, 2680 bits, is counted from the sizes alone; the two sides in
// fact agree to within a factor of two (V / M lies in (1/2, 2)), so
// no integer here exceeds about 2^2659.  42 limbs hold 2688 bits.  The entry
// checks d, m0 and unit whatever the build, and every growth of a Big checks
// its room, both at no measurable cost on this rare path.
constexpr int32_t LIMB_BITS = 64;
constexpr int32_t MAX_BITS =
    int32_t((int64_t(HALFWAY_KEPT_DIGITS) * 3321929) / 1000000) + 1 + 22;  // 3.321929 > log2 10
constexpr int32_t LIMBS = (MAX_BITS + LIMB_BITS - 1) / LIMB_BITS;
static_assert(MAX_BITS == 2680 && LIMBS == 42, "the limb bound has moved");
static_assert(int64_t(LIMBS) * LIMB_BITS >= MAX_BITS);

// A broken bound: stop rather than write past a Big.
[[noreturn]] void bound_broken()
{
    __builtin_trap();
}

// An unsigned integer in little-endian 64-bit limbs; size is the number in
// use, the top one not zero.  Only the used limbs are ever read, so the
// array needs no clearing.
struct Big {
    uint64_t limb[LIMBS];
    int32_t size;
};

void set_small(Big &a, uint64_t v)
{
    a.limb[0] = v;
    a.size = v != 0;
}

// a = a x factor + addend.
void multiply_add(Big &a, uint64_t factor, uint64_t addend)
{
    uint64_t carry = addend;
    for (int32_t i = 0; i < a.size; i++) {
        const U128 p = multiply_64x64(a.limb[i], factor) + carry;  // (2^64-1)^2 + 2^64-1 < 2^128
        a.limb[i] = low_word(p);
        carry = high_word(p);
    }
    if (carry != 0) {
        if (a.size >= LIMBS)
            bound_broken();
        a.limb[a.size++] = carry;
    }
}

// 5^27 is the largest power of five below 2^64.
constexpr uint64_t FIVE_TO_27 = 7450580596923828125u;

constexpr uint64_t small_power_of_five(int32_t k)
{
    uint64_t p = 1;
    for (int32_t i = 0; i < k; i++)
        p *= 5;
    return p;
}

void multiply_by_power_of_five(Big &a, int64_t k)
{
    for (; k >= 27; k -= 27)
        multiply_add(a, FIVE_TO_27, 0);
    if (k > 0)
        multiply_add(a, small_power_of_five(int32_t(k)), 0);
}

void shift_left(Big &a, int64_t bits)
{
    if (a.size == 0 || bits == 0)
        return;
    const int32_t limbs = int32_t(bits / LIMB_BITS);
    const int32_t rest = int32_t(bits % LIMB_BITS);
    if (rest != 0) {
        const uint64_t out = a.limb[a.size - 1] >> (LIMB_BITS - rest);
        if (a.size + limbs + (out != 0) > LIMBS)
            bound_broken();
        for (int32_t i = a.size - 1; i > 0; i--)
            a.limb[i + limbs] = (a.limb[i] << rest) | (a.limb[i - 1] >> (LIMB_BITS - rest));
        a.limb[limbs] = a.limb[0] << rest;
        a.size += limbs;
        if (out != 0)
            a.limb[a.size++] = out;
    } else {
        if (a.size + limbs > LIMBS)
            bound_broken();
        memmove(a.limb + limbs, a.limb, size_t(a.size) * sizeof a.limb[0]);
        a.size += limbs;
    }
    for (int32_t i = 0; i < limbs; i++)
        a.limb[i] = 0;
}

int compare(const Big &a, const Big &b)
{
    if (a.size != b.size)
        return a.size < b.size ? -1 : 1;
    for (int32_t i = a.size - 1; i >= 0; i--)
        if (a.limb[i] != b.limb[i])
            return a.limb[i] < b.limb[i] ? -1 : 1;
    return 0;
}

// ------------------------------------------------------------------ digits

// The value of n <= 19 digits (10^19 - 1 < 2^64).
uint64_t digits_value(const char *p, int32_t n)
{
    uint64_t v = 0;
    for (; n >= 8; n -= 8, p += 8)
        v = v * 100000000 + value_of_eight_digits(digit_word_at(p));
    for (; n > 0; n--, p++)
        v = v * 10 + uint64_t(*p - '0');
    return v;
}

// Whether [p, end), all digits, holds one that is not '0'.
bool any_non_zero(const unsigned char *p, const unsigned char *end)
{
    for (; end - p >= 8; p += 8)
        if (digit_word_at(p) != ASCII_ZERO_BYTES)
            return true;
    for (; p < end; p++)
        if (*p != '0')
            return true;
    return false;
}

constexpr uint64_t TEN_TO_19 = 10000000000000000000u;

}  // namespace

uint64_t round_at_halfway(const DigitRuns &digits, int64_t d, uint64_t m0, int32_t unit)
{
    if (!(d >= -310 && d <= 310 && m0 >= (uint64_t(1) << 32) && m0 < (uint64_t(1) << 53) &&
          unit >= -1074))
        bound_broken();

    // The first HALFWAY_KEPT_DIGITS digits in one piece; any non-zero digit
    // after them is the sticky mark.
    char kept[HALFWAY_KEPT_DIGITS];
    const int64_t first_count = digits.first_end - digits.first;
    const int64_t second_count = digits.second_end - digits.second;
    const int32_t from_first =
        int32_t(first_count < HALFWAY_KEPT_DIGITS ? first_count : HALFWAY_KEPT_DIGITS);
    const int64_t room = HALFWAY_KEPT_DIGITS - from_first;
    const int32_t from_second = int32_t(second_count < room ? second_count : room);
    memcpy(kept, digits.first, size_t(from_first));
    memcpy(kept + from_first, digits.second, size_t(from_second));
    const bool sticky = any_non_zero(digits.first + from_first, digits.first_end) ||
                        any_non_zero(digits.second + from_second, digits.second_end);

    // Trailing zeros change nothing but the size of D.
    int32_t n = from_first + from_second;
    while (n > 1 && kept[n - 1] == '0')
        n--;
    const int64_t k = d - n;

    // D, 19 digits (one multiplication by 10^19) at a time.
    Big a;
    int32_t head = n % 19 == 0 ? 19 : n % 19;
    set_small(a, digits_value(kept, head));
    for (int32_t i = head; i < n; i += 19)
        multiply_add(a, TEN_TO_19, digits_value(kept + i, 19));

    Big b;
    set_small(b, 2 * m0 + 1);
    const int64_t g = int64_t(unit) - 1;
    if (k >= 0) {
        multiply_by_power_of_five(a, k);
        if (k >= g)
            shift_left(a, k - g);
        else
            shift_left(b, g - k);
    } else {
        multiply_by_power_of_five(b, -k);
        if (g - k >= 0)
            shift_left(b, g - k);
        else
            shift_left(a, k - g);
    }

    int order = compare(a, b);
    if (order == 0 && sticky)
        order = 1;
    if (order > 0)
        return m0 + 1;
    if (order < 0)
        return m0;
    return m0 + (m0 & 1);
}

}  // namespace portrt_fmt
