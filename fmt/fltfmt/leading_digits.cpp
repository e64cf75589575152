// leading_digits: the first 17 decimal digits of a double, exactly.
//
// Method: f = m * 2^b exactly (m below 2^53).  With q the decimal exponent of
// the first digit, f / 10^q lies in [1, 10) and equals the fraction R / S of
// two integers: R = m * 2^max(b,0) * 10^max(-q,0), S = 2^max(-b,0) *
// 10^max(q,0).  The first digit is the integer part of R / S; R keeps the
// remainder, and the next eight digits are the integer part of R * 10^8 / S,
// then eight more the same way.  Each quotient is estimated from the top 64
// bits of S and corrected exactly, so the digits are those of the exact
// binary value: the scaling of floating-point digit generation done without
// rounding.
#include "leading_digits.h"

#include <assert.h>
#include <stdint.h>

#include <bit>

#include "fmt/digit_words.h"
#include "portrt/decimal.h"

namespace {

// Sizes.  For b < 0, S is at most 2^1074 (the subnormals); R stays below
// 100 * S while q is being corrected and below 10^8 * S while a chunk of
// eight digits is divided out, so under 2^1101.  For b >= 0, R starts below
// 2^1024 and S is at most 10^310 < 2^1030, and the same ratios hold.  So no
// number exceeds 2^1101: 35 limbs of 32 bits, with one to spare.
constexpr int32_t LIMB_BITS = 32;
constexpr int32_t MAX_LIMBS = 36;
static_assert(MAX_LIMBS * LIMB_BITS >= 1101 + LIMB_BITS);

// An unsigned integer in little-endian 32-bit limbs; limb[size..) are
// undefined and size is 0 for zero.
struct BigNumber {
    uint32_t limb[MAX_LIMBS];
    int32_t size;
};

void big_set(BigNumber &a, uint64_t value)
{
    a.size = 0;
    while (value != 0) {
        a.limb[a.size++] = static_cast<uint32_t>(value);
        value >>= LIMB_BITS;
    }
}

// a *= factor.
void big_multiply_small(BigNumber &a, uint32_t factor)
{
    uint64_t carry = 0;
    for (int32_t i = 0; i < a.size; i++) {
        uint64_t product = static_cast<uint64_t>(a.limb[i]) * factor + carry;
        a.limb[i] = static_cast<uint32_t>(product);
        carry = product >> LIMB_BITS;
    }
    if (carry != 0) {
        assert(a.size < MAX_LIMBS);
        a.limb[a.size++] = static_cast<uint32_t>(carry);
    }
}

// a *= 10^n, in steps of 10^9 (the largest power of ten in a limb).
void big_multiply_power_of_ten(BigNumber &a, int32_t n)
{
    constexpr uint32_t STEP = 1000000000u;
    constexpr int32_t STEP_DIGITS = 9;
    for (; n >= STEP_DIGITS; n -= STEP_DIGITS)
        big_multiply_small(a, STEP);
    uint32_t rest = 1;
    for (; n > 0; n--)
        rest *= 10;
    if (rest != 1)
        big_multiply_small(a, rest);
}

// a *= 2^n.
void big_shift_left(BigNumber &a, int32_t n)
{
    if (a.size == 0 || n == 0)
        return;
    int32_t limbs = n / LIMB_BITS;
    int32_t bits = n % LIMB_BITS;
    assert(a.size + limbs + 1 <= MAX_LIMBS);
    uint32_t top = bits == 0 ? 0 : a.limb[a.size - 1] >> (LIMB_BITS - bits);
    for (int32_t i = a.size - 1; i >= 0; i--) {
        uint32_t lower = (bits == 0 || i == 0) ? 0 : a.limb[i - 1] >> (LIMB_BITS - bits);
        a.limb[i + limbs] = (a.limb[i] << bits) | lower;
    }
    for (int32_t i = 0; i < limbs; i++)
        a.limb[i] = 0;
    a.size += limbs;
    if (top != 0)
        a.limb[a.size++] = top;
}

// -1, 0 or 1 as a is below, equal to or above b.
int big_compare(const BigNumber &a, const BigNumber &b)
{
    if (a.size != b.size)
        return a.size < b.size ? -1 : 1;
    for (int32_t i = a.size - 1; i >= 0; i--) {
        if (a.limb[i] != b.limb[i])
            return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
}

void big_trim(BigNumber &a)
{
    while (a.size > 0 && a.limb[a.size - 1] == 0)
        a.size--;
}

// a -= b, for a >= b.
void big_subtract(BigNumber &a, const BigNumber &b)
{
    uint32_t borrow = 0;
    for (int32_t i = 0; i < a.size; i++) {
        uint64_t subtrahend = static_cast<uint64_t>(i < b.size ? b.limb[i] : 0) + borrow;
        borrow = a.limb[i] < subtrahend ? 1 : 0;
        a.limb[i] = static_cast<uint32_t>(a.limb[i] - subtrahend);
    }
    assert(borrow == 0);
    big_trim(a);
}

// a -= factor * b, for a >= factor * b.
void big_subtract_multiple(BigNumber &a, const BigNumber &b, uint32_t factor)
{
    uint64_t carry = 0;  // high part of the product still to subtract
    uint32_t borrow = 0;
    for (int32_t i = 0; i < a.size; i++) {
        uint64_t product = (i < b.size ? static_cast<uint64_t>(b.limb[i]) * factor : 0) + carry;
        carry = product >> LIMB_BITS;
        uint64_t subtrahend = static_cast<uint64_t>(static_cast<uint32_t>(product)) + borrow;
        borrow = a.limb[i] < subtrahend ? 1 : 0;
        a.limb[i] = static_cast<uint32_t>(a.limb[i] - subtrahend);
    }
    assert(carry == 0 && borrow == 0);
    big_trim(a);
}

// floor(r / s) for r / s below 2^32, and r = r mod s.  The estimate divides
// the top limbs of r by the top 64 bits of s plus one, so it never exceeds
// the quotient; with s_top >= 2^32 it falls short by less than
// quotient / 2^32 + 1, at most 2 for quotients below 10^9, which the exact
// subtractions after it make up.
uint32_t big_divide_small_quotient(BigNumber &r, const BigNumber &s)
{
    assert(s.size > 0 && r.size <= s.size + 1);
    uint32_t quotient;
    if (s.size == 1) {
        uint64_t rv = r.size == 0 ? 0 : r.limb[0];
        if (r.size == 2)
            rv |= static_cast<uint64_t>(r.limb[1]) << LIMB_BITS;
        quotient = static_cast<uint32_t>(rv / s.limb[0]);
        big_set(r, rv % s.limb[0]);
        return quotient;
    }
    int32_t k = s.size;
    uint64_t s_top = (static_cast<uint64_t>(s.limb[k - 1]) << LIMB_BITS) | s.limb[k - 2];
    portrt_fmt::U128 r_top = 0;
    for (int32_t i = r.size - 1; i >= k - 2; i--)
        r_top = (r_top << LIMB_BITS) | r.limb[i];
    const portrt_fmt::U128 estimate = r_top / (portrt_fmt::U128(s_top) + 1);
    assert(estimate < (uint64_t{1} << LIMB_BITS));
    quotient = static_cast<uint32_t>(estimate);
    big_subtract_multiple(r, s, quotient);
    for (int corrections = 0; big_compare(r, s) >= 0; corrections++) {
        assert(corrections < 2);
        big_subtract(r, s);
        quotient++;
    }
    return quotient;
}

// floor(log10(2^n)) for |n| <= 1650 or so: 78913 / 2^18 is log10(2) to
// within 8e-7 (the constant Ryu uses).  It may still land one below the
// true decimal exponent near powers of ten; the caller corrects it.
int32_t floor_log10_pow2(int32_t n)
{
    assert(n >= -1650 && n <= 1650);
    return (n * 78913) >> 18;  // an arithmetic shift floors negative values
}

}  // namespace

int32_t leading_digits(double f, char *digits)
{
    // f = m * 2^b exactly, from the bit fields.
    constexpr int32_t MANTISSA_BITS = 52;
    constexpr int32_t EXPONENT_BIAS = 1075;  // 1023 plus the 52 fraction bits
    uint64_t bits = std::bit_cast<uint64_t>(f);
    assert(bits > 0 && bits < 0x7FF0000000000000);  // positive and finite
    uint64_t m = bits & ((uint64_t{1} << MANTISSA_BITS) - 1);
    int32_t biased = static_cast<int32_t>(bits >> MANTISSA_BITS) & 0x7FF;
    int32_t b;
    if (biased == 0) {
        b = 1 - EXPONENT_BIAS;  // subnormal: no hidden bit
    } else {
        m |= uint64_t{1} << MANTISSA_BITS;
        b = biased - EXPONENT_BIAS;
    }

    // f lies in [2^(top-1), 2^top); its decimal exponent is at least
    // floor((top-1) * log10(2)) and at most one more.
    int32_t top = b + (64 - std::countl_zero(m));
    int32_t q = floor_log10_pow2(top - 1);

    BigNumber r, s;
    big_set(r, m);
    big_set(s, 1);
    if (b > 0)
        big_shift_left(r, b);
    else
        big_shift_left(s, -b);
    if (q > 0)
        big_multiply_power_of_ten(s, q);
    else
        big_multiply_power_of_ten(r, -q);

    // Correct the guess of q until 1 <= R / S < 10.
    for (;;) {
        BigNumber ten_s = s;
        big_multiply_small(ten_s, 10);
        if (big_compare(r, ten_s) < 0)
            break;
        s = ten_s;
        q++;
    }
    while (big_compare(r, s) < 0) {
        big_multiply_small(r, 10);
        q--;
    }

    // The first digit, then two chunks of eight: 1 + 8 + 8 = 17 digits.
    constexpr int32_t CHUNK_DIGITS = 8;
    constexpr uint32_t CHUNK_SCALE = 100000000u;
    static_assert(1 + 2 * CHUNK_DIGITS == MAX_SIGNIFICANT_DIGITS);
    uint32_t first = big_divide_small_quotient(r, s);
    assert(first >= 1 && first <= 9);
    digits[0] = static_cast<char>('0' + first);
    for (int32_t start = 1; start < MAX_SIGNIFICANT_DIGITS; start += CHUNK_DIGITS) {
        big_multiply_small(r, CHUNK_SCALE);
        uint32_t chunk = big_divide_small_quotient(r, s);
        assert(chunk < CHUNK_SCALE);
        for (int32_t i = start + CHUNK_DIGITS - 1; i >= start; i--) {
            digits[i] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    return q;
}
