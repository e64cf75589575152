// Internal to fmt/fltfmt: the text of a 17-digit number and the count of its
// trailing zeros, the last step of double_to_digits.
//
// Two ways, with the same results: 16 digits at once in the lanes of an SSE2
// register, where x86-64 has one (always), and two 8-digit halves in the
// lanes of a 64-bit word elsewhere.  Both are here so that a test can hold
// them against each other on any machine that builds the first.
#ifndef PORTRT_FMT_FLTFMT_SEVENTEEN_DIGITS_H
#define PORTRT_FMT_FLTFMT_SEVENTEEN_DIGITS_H

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#define PORTRT_SEVENTEEN_DIGITS_SSE2 1
#endif

namespace portrt_fmt {

constexpr uint64_t SEVENTEEN_DIGITS_LEAST = 10000000000000000u;  // 10^16
constexpr uint64_t SEVENTEEN_DIGITS_END = 10 * SEVENTEEN_DIGITS_LEAST;

// The split every way starts with: z = first x 10^16 + middle x 10^8 + low,
// the 9-digit head z / 10^8 divided again, so that both quotients come from
// z itself and not one from the other's remainder.
struct SeventeenDigitSplit {
    uint32_t first;   // 1 to 9
    uint32_t middle;  // digits 2 to 9, below 10^8
    uint32_t low;     // digits 10 to 17, below 10^8
};

[[gnu::always_inline]] inline SeventeenDigitSplit split_seventeen_digits(uint64_t z)
{
    assert(z >= SEVENTEEN_DIGITS_LEAST && z < SEVENTEEN_DIGITS_END);
    constexpr uint32_t TEN_8 = 100000000u;
    const uint32_t head = static_cast<uint32_t>(z / TEN_8);  // below 10^9
    const uint32_t first = head / TEN_8;
    return {first, head - first * TEN_8, static_cast<uint32_t>(z - uint64_t{head} * TEN_8)};
}

// The eight decimal digits of v < 10^8 as the bytes 0 to 9, the first digit
// in the lowest byte, found in parallel lanes of one 64-bit word: v splits
// into two 4-digit halves in 32-bit lanes, each lane into two 2-digit halves
// in 16-bit lanes, each of those into two digits in bytes.  Within a lane
// floor(x / 100) = (x x 10486) >> 20 for x < 10^4 (10486 / 2^20 exceeds
// 1 / 100 by 2.3e-7, under 1e-6 / x for every x below 4 x 10^4), and
// floor(x / 10) = (x x 103) >> 10 for x < 100 (exact up to 178).  The
// products stay inside their lanes (10^4 x 10486 < 2^27 and 100 x 103 <
// 2^14); the masks drop what a shift moves down from the lane above.
[[gnu::always_inline]] inline uint64_t eight_digit_bytes(uint32_t v)
{
    uint64_t y = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
    uint64_t q = ((y * 10486) >> 20) & 0x0000007F0000007Fu;
    y = q | ((y - q * 100) << 16);
    q = ((y * 103) >> 10) & 0x000F000F000F000Fu;
    return q | ((y - q * 10) << 8);
}

// Writes the 17 digits of z (10^16 <= z < 10^17), given by its split, to
// digits[0..17) and returns which of the last 16 are zeros: bit i for digit
// i + 1 (the first digit is never 0).
[[gnu::always_inline]] inline uint32_t write_seventeen_digits_portable(SeventeenDigitSplit split,
                                                                       char *digits)
{
    constexpr uint64_t ASCII_ZEROS = 0x3030303030303030u;
    const uint64_t middle = eight_digit_bytes(split.middle);
    const uint64_t low = eight_digit_bytes(split.low);
    digits[0] = static_cast<char>('0' + split.first);
    const uint64_t middle_text = middle + ASCII_ZEROS;
    const uint64_t low_text = low + ASCII_ZEROS;
    memcpy(digits + 1, &middle_text, 8);
    memcpy(digits + 9, &low_text, 8);
    uint32_t zero_mask = 0;
    for (int32_t i = 0; i < 8; i++) {
        zero_mask |= static_cast<uint32_t>(((middle >> (8 * i)) & 0xFF) == 0) << i;
        zero_mask |= static_cast<uint32_t>(((low >> (8 * i)) & 0xFF) == 0) << (8 + i);
    }
    return zero_mask;
}

#if defined(PORTRT_SEVENTEEN_DIGITS_SSE2)
// The same in the lanes of one SSE2 register, 16 digits at once:
// - middle and low in the two 64-bit lanes, each divided by 10^4 with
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
// The digits of high and low, each below 10^8 (the middle and low of a
// split; integer.cpp's 64-bit values too), as byte values 0 to 9, high's
// eight first in memory order.
[[gnu::always_inline]] inline __m128i sixteen_digit_bytes_sse2(uint32_t high, uint32_t low)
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

[[gnu::always_inline]] inline uint32_t write_seventeen_digits_sse2(SeventeenDigitSplit split,
                                                                   char *digits)
{
    digits[0] = static_cast<char>('0' + split.first);
    const __m128i bytes = sixteen_digit_bytes_sse2(split.middle, split.low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(digits + 1),
                     _mm_add_epi8(bytes, _mm_set1_epi8('0')));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}
#endif

// The way double_to_digits takes.
[[gnu::always_inline]] inline uint32_t write_seventeen_digits(SeventeenDigitSplit split,
                                                              char *digits)
{
#if defined(PORTRT_SEVENTEEN_DIGITS_SSE2)
    return write_seventeen_digits_sse2(split, digits);
#else
    return write_seventeen_digits_portable(split, digits);
#endif
}

[[gnu::always_inline]] inline uint32_t write_seventeen_digits(uint64_t z, char *digits)
{
    return write_seventeen_digits(split_seventeen_digits(z), digits);
}

// How many of the first n digits (2 <= n <= 17) end them as zeros, from the
// mask the writers return: the set bits from bit n - 2 down.  Bit n - 2
// shifted to the top, with a bit set n - 1 places below it, stops the count
// at n - 1 when every digit after the first is 0.
[[gnu::always_inline]] inline uint32_t trailing_zero_digits(uint32_t zero_mask, int32_t n)
{
    assert(n >= 2 && n <= 17);
    const int32_t shift = 33 - n;
    return static_cast<uint32_t>(
        std::countl_zero((~zero_mask << shift) | (uint32_t{1} << (shift - 1))));
}

}  // namespace portrt_fmt

#endif
