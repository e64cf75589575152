// Internal to fmt/fltfmt: the text of a 17-digit number and the count of its
// trailing zeros, the last step of double_to_digits.
//
// Two ways, with the same results: 16 digits at once in the lanes of an SSE2
// register, and two 8-digit halves in the lanes of 64-bit digit words
// (fmt/digit_words.h says which machines take which).  Both are here so
// that a test can hold them against each other on any machine that builds
// the first.
#ifndef PORTRT_FMT_FLTFMT_SEVENTEEN_DIGITS_H
#define PORTRT_FMT_FLTFMT_SEVENTEEN_DIGITS_H

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "fmt/digit_words.h"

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

// Writes the 17 digits of z (10^16 <= z < 10^17), given by its split, to
// digits[0..17) and returns which of the last 16 are zeros: bit i for digit
// i + 1 (the first digit is never 0).
[[gnu::always_inline]] inline uint32_t write_seventeen_digits_portable(SeventeenDigitSplit split,
                                                                       char *digits)
{
    const uint64_t middle = eight_digit_values(split.middle);
    const uint64_t low = eight_digit_values(split.low);
    digits[0] = static_cast<char>('0' + split.first);
    put_digit_word(digits + 1, middle + ASCII_ZERO_BYTES);
    put_digit_word(digits + 9, low + ASCII_ZERO_BYTES);
    uint32_t zero_mask = 0;
    for (int32_t i = 0; i < 8; i++) {
        zero_mask |= static_cast<uint32_t>(((middle >> (8 * i)) & 0xFF) == 0) << i;
        zero_mask |= static_cast<uint32_t>(((low >> (8 * i)) & 0xFF) == 0) << (8 + i);
    }
    return zero_mask;
}

#if defined(PORTRT_SSE2_DIGIT_LANES)
// The same, 16 digits at once in the lanes of one SSE2 register.
[[gnu::always_inline]] inline uint32_t write_seventeen_digits_sse2(SeventeenDigitSplit split,
                                                                   char *digits)
{
    digits[0] = static_cast<char>('0' + split.first);
    const __m128i bytes = sixteen_digit_values_sse2(split.middle, split.low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(digits + 1),
                     _mm_add_epi8(bytes, _mm_set1_epi8('0')));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}
#endif

// The way double_to_digits takes.
[[gnu::always_inline]] inline uint32_t write_seventeen_digits(SeventeenDigitSplit split,
                                                              char *digits)
{
#if defined(PORTRT_SSE2_DIGIT_LANES)
    return write_seventeen_digits_sse2(split, digits);
#else
    return write_seventeen_digits_portable(split, digits);
#endif
}

// The 17 digits without the mask, digits 0 to 15 in one store where the
// lanes are (so that a load of any of them that a reader makes next can
// take its bytes from that store) and digit 16 after it.
[[gnu::always_inline]] inline void write_seventeen_digits_whole(SeventeenDigitSplit split,
                                                                char *digits)
{
#if defined(PORTRT_SSE2_DIGIT_LANES)
    const __m128i bytes = sixteen_digit_values_sse2(split.middle, split.low);
    const __m128i first_sixteen =
        _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_cvtsi32_si128(static_cast<int>(split.first)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(digits),
                     _mm_add_epi8(first_sixteen, _mm_set1_epi8('0')));
    digits[16] = static_cast<char>('0' + (_mm_extract_epi16(bytes, 7) >> 8));
#else
    write_seventeen_digits_portable(split, digits);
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
