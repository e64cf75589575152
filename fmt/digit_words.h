// Internal to fmt/: word-level digit code shared by the integer verbs and
// both decimal conversions, and the few machine-dependent helpers under it.
//
// Which machines take which form, and why:
// - 128-bit integers (U128): `unsigned __int128` where the compiler has one
//   (64-bit gcc and clang: x86-64, aarch64, s390x), so that a 64 x 64-bit
//   product is one multiply instruction; elsewhere (i686, armhf, armel,
//   whose compilers have no 128-bit type) a pair of 64-bit words whose
//   products are made of 32-bit halves.  The values are the same bit for
//   bit.
// - Digit words: a word holding up to eight digit bytes always has the
//   text's first byte in its lowest byte, so the arithmetic on it (the lane
//   quotients, the digit masks, the shifts that drop leading digits) is the
//   same on every machine.  Loads and stores put that byte at the lowest
//   address: a plain copy on little-endian machines, a copy and a byte swap
//   on big-endian ones (s390x).
// - Lanes: sixteen digits at once in an SSE2 register where the compiler
//   targets SSE2 (always on x86-64); two 64-bit words elsewhere.
// - Selection without a branch: gcc 12 makes branches of plain conditions
//   when several selections depend on one value, even with each result
//   passed through an empty asm statement (put_decimal_branch_free in
//   fmt/integer.cpp compiled so has seven jumps), so on x86-64 the
//   comparison and the conditional move are written out in asm; elsewhere
//   the selection is a mask, which a compiler may still branch on but which
//   is correct either way.
// PORTRT_PORTABLE takes the second form of the 128-bit integers, the lanes
// and the selection on any machine, so that x86-64 runs the other machines'
// code at native speed (byte order stays the machine's: the big-endian form
// runs under emulation); digit_word_forms() tells a test which forms were
// compiled.
#ifndef PORTRT_FMT_DIGIT_WORDS_H
#define PORTRT_FMT_DIGIT_WORDS_H

#include <stdint.h>
#include <string.h>

#include <bit>
#include <type_traits>

#if defined(__SIZEOF_INT128__) && !defined(PORTRT_PORTABLE)
#define PORTRT_NATIVE_U128 1
#endif
#if defined(__SSE2__) && !defined(PORTRT_PORTABLE)
#include <emmintrin.h>
#define PORTRT_SSE2_DIGIT_LANES 1
#endif
#if defined(__x86_64__) && !defined(PORTRT_PORTABLE)
#define PORTRT_ASM_SELECT 1
#endif

namespace portrt_fmt {

// ------------------------------------------------------------ digit pairs

// "00" to "99", for decimal digits written two at a time.
struct DigitPairs {
    char text[200];
};

constexpr DigitPairs make_digit_pairs()
{
    DigitPairs pairs{};
    for (int i = 0; i < 100; i++) {
        pairs.text[2 * i] = static_cast<char>('0' + i / 10);
        pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}

inline constexpr DigitPairs DIGIT_PAIRS = make_digit_pairs();

// ------------------------------------------------------------ 128 bits

// An unsigned 128-bit integer with the operators the conversions use, all
// modulo 2^128 like the built-in type's: high x 2^64 + low.  Defined on
// every machine, so that a test can hold it against the built-in type
// where there is one.
class U128Halves {
  public:
    uint64_t high = 0;
    uint64_t low = 0;

    constexpr U128Halves() = default;
    constexpr U128Halves(uint64_t value) : low(value) {}  // like an integer promotion
    constexpr U128Halves(uint64_t h, uint64_t l) : high(h), low(l) {}

    constexpr explicit operator uint64_t() const { return low; }
    constexpr explicit operator uint32_t() const { return static_cast<uint32_t>(low); }
    constexpr explicit operator bool() const { return (high | low) != 0; }

    // The full product of two 64-bit words from four products of their
    // 32-bit halves.
    static constexpr U128Halves product(uint64_t a, uint64_t b)
    {
        constexpr uint64_t HALF = 0xFFFFFFFFu;
        const uint64_t a0 = a & HALF, a1 = a >> 32, b0 = b & HALF, b1 = b >> 32;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const uint64_t middle = (p00 >> 32) + (p01 & HALF) + (p10 & HALF);  // < 3 x 2^32
        return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & HALF)};
    }

    friend constexpr U128Halves operator+(U128Halves a, U128Halves b)
    {
        const uint64_t low = a.low + b.low;
        return {a.high + b.high + (low < a.low), low};
    }
    friend constexpr U128Halves operator-(U128Halves a, U128Halves b)
    {
        return {a.high - b.high - (a.low < b.low), a.low - b.low};
    }
    friend constexpr U128Halves operator*(U128Halves a, U128Halves b)
    {
        U128Halves p = product(a.low, b.low);
        p.high += a.high * b.low + a.low * b.high;
        return p;
    }
    friend constexpr U128Halves operator<<(U128Halves a, int n)
    {
        if (n == 0)
            return a;
        if (n >= 64)
            return {a.low << (n - 64), 0};
        return {(a.high << n) | (a.low >> (64 - n)), a.low << n};
    }
    friend constexpr U128Halves operator>>(U128Halves a, int n)
    {
        if (n == 0)
            return a;
        if (n >= 64)
            return {0, a.high >> (n - 64)};
        return {a.high >> n, (a.low >> n) | (a.high << (64 - n))};
    }
    friend constexpr U128Halves operator&(U128Halves a, U128Halves b)
    {
        return {a.high & b.high, a.low & b.low};
    }
    friend constexpr U128Halves operator|(U128Halves a, U128Halves b)
    {
        return {a.high | b.high, a.low | b.low};
    }
    friend constexpr U128Halves operator^(U128Halves a, U128Halves b)
    {
        return {a.high ^ b.high, a.low ^ b.low};
    }
    friend constexpr U128Halves operator~(U128Halves a) { return {~a.high, ~a.low}; }
    friend constexpr bool operator==(U128Halves a, U128Halves b)
    {
        return a.high == b.high && a.low == b.low;
    }
    friend constexpr bool operator<(U128Halves a, U128Halves b)
    {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
    friend constexpr bool operator>(U128Halves a, U128Halves b) { return b < a; }
    friend constexpr bool operator<=(U128Halves a, U128Halves b) { return !(b < a); }
    friend constexpr bool operator>=(U128Halves a, U128Halves b) { return !(a < b); }
    friend constexpr U128Halves operator/(U128Halves a, U128Halves b)
    {
        return divide(a, b, nullptr);
    }
    friend constexpr U128Halves operator%(U128Halves a, U128Halves b)
    {
        U128Halves r;
        divide(a, b, &r);
        return r;
    }
    constexpr U128Halves &operator+=(U128Halves b) { return *this = *this + b; }
    constexpr U128Halves &operator-=(U128Halves b) { return *this = *this - b; }
    constexpr U128Halves &operator*=(U128Halves b) { return *this = *this * b; }
    constexpr U128Halves &operator<<=(int n) { return *this = *this << n; }
    constexpr U128Halves &operator>>=(int n) { return *this = *this >> n; }
    constexpr U128Halves &operator|=(U128Halves b) { return *this = *this | b; }
    constexpr U128Halves &operator&=(U128Halves b) { return *this = *this & b; }

  private:
    // (high x 2^64 + low) / d for high < d, with the remainder: the long
    // division of two 32-bit digits by the normalized divisor's two, each
    // quotient digit estimated from the leading digits and corrected at
    // most twice (Knuth's algorithm D, base 2^32).
    static constexpr uint64_t divide_words(uint64_t high, uint64_t low, uint64_t d,
                                           uint64_t *remainder)
    {
        constexpr uint64_t BASE = uint64_t{1} << 32;
        const int s = std::countl_zero(d);
        d <<= s;
        const uint64_t top = s == 0 ? high : (high << s) | (low >> (64 - s));
        const uint64_t rest = low << s;
        const uint64_t d1 = d >> 32, d0 = d & (BASE - 1);
        const uint64_t r1 = rest >> 32, r0 = rest & (BASE - 1);

        uint64_t q1 = top / d1;
        uint64_t rhat = top - q1 * d1;
        while (q1 >= BASE || q1 * d0 > ((rhat << 32) | r1)) {
            q1--;
            rhat += d1;
            if (rhat >= BASE)
                break;
        }
        const uint64_t middle = (top << 32) + r1 - q1 * d;
        uint64_t q0 = middle / d1;
        rhat = middle - q0 * d1;
        while (q0 >= BASE || q0 * d0 > ((rhat << 32) | r0)) {
            q0--;
            rhat += d1;
            if (rhat >= BASE)
                break;
        }
        *remainder = ((middle << 32) + r0 - q0 * d) >> s;
        return (q1 << 32) + q0;
    }

    static constexpr U128Halves divide(U128Halves a, U128Halves b, U128Halves *remainder)
    {
        if (b.high == 0 && b.low >> 32 == 0) {
            // A divisor of 32 bits: four 32-bit digits, each step's
            // remainder and next digit below 2^64.
            const uint64_t d = b.low;
            const uint64_t q3 = a.high >> 32, r3 = q3 % d;
            const uint64_t n2 = (r3 << 32) | (a.high & 0xFFFFFFFFu), r2 = n2 % d;
            const uint64_t n1 = (r2 << 32) | (a.low >> 32), r1 = n1 % d;
            const uint64_t n0 = (r1 << 32) | (a.low & 0xFFFFFFFFu);
            if (remainder != nullptr)
                *remainder = U128Halves(n0 % d);
            return {((q3 / d) << 32) | (n2 / d), ((n1 / d) << 32) | (n0 / d)};
        }
        if (b.high == 0) {
            // The high word first, then the rest, whose high part (the
            // first remainder) is below the divisor.
            uint64_t r = 0;
            const uint64_t q_high = a.high / b.low;
            const uint64_t q_low = divide_words(a.high % b.low, a.low, b.low, &r);
            if (remainder != nullptr)
                *remainder = U128Halves(r);
            return {q_high, q_low};
        }
        // A divisor of more than 64 bits: a quotient below 2^64, one bit at
        // a time.
        U128Halves q, r;
        for (int i = 127; i >= 0; i--) {
            r = (r << 1) | ((a >> i) & U128Halves(1));
            if (r >= b) {
                r = r - b;
                q = q | (U128Halves(1) << i);
            }
        }
        if (remainder != nullptr)
            *remainder = r;
        return q;
    }
};

#if defined(PORTRT_NATIVE_U128)
using U128 = unsigned __int128;
#else
using U128 = U128Halves;
#endif

// a x b in full.
constexpr U128 multiply_64x64(uint64_t a, uint64_t b)
{
#if defined(PORTRT_NATIVE_U128)
    return static_cast<U128>(a) * b;
#else
    return U128Halves::product(a, b);
#endif
}

constexpr uint64_t high_word(U128 x)
{
    return static_cast<uint64_t>(x >> 64);
}

constexpr uint64_t low_word(U128 x)
{
    return static_cast<uint64_t>(x);
}

// ---------------------------------------------------------- byte order

// The bytes of the text at p as a digit word: p[0] in its lowest byte.
inline uint64_t digit_word_at(const void *p)
{
    uint64_t x;
    memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big)
        x = __builtin_bswap64(x);
    return x;
}

// The bytes of a digit word, its lowest byte at p[0]: 2, 4 or 8 of them,
// as the word's type says.
inline void put_digit_word(void *p, uint64_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    memcpy(p, &word, sizeof word);
}

inline void put_digit_word(void *p, uint32_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    memcpy(p, &word, sizeof word);
}

inline void put_digit_word(void *p, uint16_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap16(word);
    memcpy(p, &word, sizeof word);
}

// ------------------------------------------------- selection, no branch

// n >= least ? a : b for a value of 32 or 64 bits, without a branch on the
// comparison (see the top of this file); digit counts and the digit steps
// of random values would mispredict one.
template <typename Value>
[[gnu::always_inline]] inline Value select_at_least(int32_t n, int32_t least, Value a, Value b)
{
    static_assert(sizeof(Value) == 4 || sizeof(Value) == 8, "a 32- or 64-bit value");
#if defined(PORTRT_ASM_SELECT)
    asm("cmpl %[least], %[n]\n\tcmovl %[b], %[a]"
        : [a] "+r"(a)
        : [n] "r"(n), [least] "ri"(least), [b] "rm"(b)
        : "cc");
    return a;
#else
    using Bits = std::conditional_t<sizeof(Value) == 8, uint64_t, uint32_t>;
    const Bits mask = 0 - static_cast<Bits>(n >= least);
    return static_cast<Value>((static_cast<Bits>(a) & mask) | (static_cast<Bits>(b) & ~mask));
#endif
}

// ------------------------------------------------------ decimal words
//
// The eight digits of v < 10^8, zeros in front, as byte values 0 to 9 in
// a digit word, worked out in the word's lanes side by side: the two
// halves of four digits in its 32-bit lanes, each split into two pairs in
// 16-bit lanes, each pair into two digits in bytes.  A lane's quotient by
// 100 or by 10 is a multiplication and a shift (exact for the values a lane
// holds; see the check below), and no lane's product reaches the next lane.

constexpr uint64_t ASCII_ZERO_BYTES = 0x3030303030303030u;

constexpr uint32_t lane_by_100(uint64_t x)
{
    return static_cast<uint32_t>((x * 5243) >> 19);
}

constexpr uint32_t lane_by_10(uint64_t x)
{
    return static_cast<uint32_t>((x * 103) >> 10);
}

constexpr bool lane_quotients_are_exact()
{
    for (uint32_t x = 0; x < 10000; x++)
        if (lane_by_100(x) != x / 100 || (x < 100 && lane_by_10(x) != x / 10))
            return false;
    return true;
}

static_assert(lane_quotients_are_exact(), "the lane quotients are exact");

// The digit values of two four-digit halves, the first (below 10^4) in the
// low 32 bits of halves and the second in the high 32: each step puts a
// lane's quotient q into the low half of the lane and its remainder r
// (below q's lane's divisor) into the high half: with x the lane's value,
// q + (r << h) = (x << h) - q * ((d << h) - 1), which takes a multiplication
// and a subtraction.  The lanes' parts never overlap, so the whole word
// takes the same arithmetic.
[[gnu::always_inline]] inline uint64_t digit_values_of_halves(uint64_t halves)
{
    const uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007Fu;
    const uint64_t pairs = (halves << 16) - hundreds * ((100u << 16) - 1);
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Fu;
    return (pairs << 8) - tens * ((10u << 8) - 1);
}

// The eight digits of v < 10^8 as byte values 0 to 9, the first digit in
// the lowest byte.
[[gnu::always_inline]] inline uint64_t eight_digit_values(uint32_t v)
{
    const uint64_t by_10000 = v / 10000;
    return digit_values_of_halves((static_cast<uint64_t>(v) << 32) -
                                  by_10000 * ((static_cast<uint64_t>(10000) << 32) - 1));
}

// The text of the eight digits of v < 10^8, zeros in front, as a digit word.
[[gnu::always_inline]] inline uint64_t eight_digit_text(uint32_t v)
{
    return eight_digit_values(v) + ASCII_ZERO_BYTES;
}

// The text of the eight hexadecimal digits of v, zeros in front, as a digit
// word: the nibbles are spread into bytes, least significant first, and
// the bytes reversed so that the most significant digit comes first.  A
// digit d of 10 or more gains the step from '9' + 1 to its letter, which
// the carry of d + 6 out of the nibble marks; no lane carries into the next.
inline uint64_t eight_hex_digit_text(uint32_t v, bool upper)
{
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFu;
    x = (x | x << 8) & 0x00FF00FF00FF00FFu;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;
    x = __builtin_bswap64(x);
    const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    return x + ASCII_ZERO_BYTES + letters * (upper ? 'A' - '9' - 1 : 'a' - '9' - 1);
}

// The value of the eight ASCII digits of a digit word.  With b0..b7 the
// digit values, b0 in the lowest byte:
//   x x 10 + (x >> 8)  puts 10 b(i) + b(i+1) <= 99 in byte i (no byte
//                      carries: 10 b(i) <= 90), so bytes 0, 2, 4, 6 hold the
//                      pairs P0..P3 of the value P0 10^6 + P1 10^4 + P2 10^2 + P3;
//   (P0 + P2 2^32) x (100 + 10^6 2^32)  has P0 10^6 + P2 100 in bits 32..63,
//   (P1 + P3 2^32) x (1 + 10^4 2^32)    has P1 10^4 + P3 in bits 32..63,
// and the low halves, P0 100 + P1 < 2^32, carry nothing into them.
inline uint64_t value_of_eight_digits(uint64_t word)
{
    uint64_t x = word - ASCII_ZERO_BYTES;
    x = x * 10 + (x >> 8);
    const uint64_t pairs02 = x & 0x000000FF000000FF;
    const uint64_t pairs13 = (x >> 16) & 0x000000FF000000FF;
    return (pairs02 * (100 + (uint64_t(1000000) << 32)) +
            pairs13 * (1 + (uint64_t(10000) << 32))) >>
           32;
}

#if defined(PORTRT_SSE2_DIGIT_LANES)
// The digits of high and low, each below 10^8, as byte values 0 to 9,
// high's eight first in memory order, in the lanes of one SSE2 register:
// - high and low in the two 64-bit lanes, each divided by 10^4 with
//   pmuludq: floor(x / 10^4) = (x x 3518437209) >> 45 for x < 10^8
//   (3518437209 = ceil(2^45 / 10^4) exceeds 2^45 / 10^4 by 1168 / 10^4, so
//   the product overshoots x / 10^4 by under x x 3.4e-15 < 10^-6, less than
//   the 10^-4 that a quotient's fraction stays below 1 by); quotient and
//   remainder then make the four 4-digit groups, in order, in 32-bit lanes;
// - each group g into g / 100 and g % 100 in its two 16-bit halves:
//   floor(g / 100) = (g x 5243) >> 19 for g < 10^4 (5243 / 2^19 exceeds
//   1 / 100 by 2.3e-7, at most 0.0023 over g / 100, less than the 0.01 its
//   fraction stays below 1 by), the high half of pmulhuw shifted by 3;
// - each pair p < 100 into its two digits as bytes: t = floor(p / 10) =
//   (p x 6554) >> 16 (6554 / 2^16 exceeds 1 / 10 by 6e-6, under 0.1 / p),
//   and 256 p - 2559 t = 256 (p - 10 t) + t puts the tens in the low byte
//   and the units in the high one (25344 at most: a 16-bit lane holds it).
[[gnu::always_inline]] inline __m128i sixteen_digit_values_sse2(uint32_t high, uint32_t low)
{
    const __m128i halves = _mm_set_epi64x(low, high);
    const __m128i quarter_high =
        _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi64x(3518437209)), 45);
    const __m128i quarter_low =
        _mm_sub_epi32(halves, _mm_mul_epu32(quarter_high, _mm_set1_epi64x(10000)));
    const __m128i groups = _mm_or_si128(quarter_high, _mm_slli_epi64(quarter_low, 32));
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(groups, _mm_set1_epi32(5243)), 3);
    const __m128i below_hundred =
        _mm_sub_epi16(groups, _mm_mullo_epi16(hundreds, _mm_set1_epi32(100)));
    const __m128i pairs = _mm_or_si128(hundreds, _mm_slli_epi32(below_hundred, 16));
    const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
    // 2559 passed through an empty statement: gcc would make the product
    // five shifts and subtractions, longer than the multiplication.
    __m128i times_2559 = _mm_set1_epi16(2559);
    asm("" : "+x"(times_2559));
    return _mm_sub_epi16(_mm_slli_epi16(pairs, 8), _mm_mullo_epi16(tens, times_2559));
}
#endif

// Which forms this build compiled, for a test to check against the
// machine it runs on.
struct DigitWordForms {
    bool native_u128;
    bool sse2_lanes;
    bool asm_select;
    bool big_endian;
};

constexpr DigitWordForms digit_word_forms()
{
    DigitWordForms forms{};
#if defined(PORTRT_NATIVE_U128)
    forms.native_u128 = true;
#endif
#if defined(PORTRT_SSE2_DIGIT_LANES)
    forms.sse2_lanes = true;
#endif
#if defined(PORTRT_ASM_SELECT)
    forms.asm_select = true;
#endif
    forms.big_endian = std::endian::native == std::endian::big;
    return forms;
}

}  // namespace portrt_fmt

#endif
