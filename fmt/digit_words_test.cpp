// The word-level digit code (digit_words.h): which forms the build took,
// the two-word 128-bit integer against the built-in one where the compiler
// has it (and against its own identities everywhere), the byte order of
// digit words, the digit writers against snprintf and the branch-free
// selection.
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "fmt/digit_words.h"

namespace {

using portrt_fmt::U128Halves;

// A fixed sequence, the same on every machine and library.
struct XorShift {
    uint64_t state;
    uint64_t operator()()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Operands with the carries and borrows of every word boundary: random
// words, and words near 0, 2^32 and 2^64.
uint64_t operand(XorShift &next)
{
    const uint64_t r = next();
    switch (r % 8) {
    case 0: return r >> (r % 64);
    case 1: return ~uint64_t{0} - (r % 4);
    case 2: return (uint64_t{1} << 32) - 2 + (r % 4);
    case 3: return r % 4;
    default: return next();
    }
}

TEST(DigitWords, FormsMatchTheMachine)
{
    constexpr portrt_fmt::DigitWordForms forms = portrt_fmt::digit_word_forms();
#if defined(PORTRT_PORTABLE)
    // The portable configuration compiles none of the machine-specific forms.
    EXPECT_FALSE(forms.native_u128);
    EXPECT_FALSE(forms.sse2_lanes);
    EXPECT_FALSE(forms.asm_select);
#elif defined(__x86_64__)
    // The x86-64 build keeps the fast forms.
    EXPECT_TRUE(forms.native_u128);
    EXPECT_TRUE(forms.sse2_lanes);
    EXPECT_TRUE(forms.asm_select);
#else
    EXPECT_EQ(forms.native_u128, sizeof(void *) == 8);
    EXPECT_FALSE(forms.asm_select);
#endif
    EXPECT_EQ(forms.big_endian, std::endian::native == std::endian::big);
}

TEST(DigitWords, ByteOrder)
{
    // The text's first byte is the word's lowest, whatever the machine.
    EXPECT_EQ(portrt_fmt::digit_word_at("12345678"), 0x3837363534333231u);
    char bytes[9] = "........";
    portrt_fmt::put_digit_word(bytes, uint64_t{0x3837363534333231u});
    EXPECT_STREQ(bytes, "12345678");
    memcpy(bytes, "........", 8);
    portrt_fmt::put_digit_word(bytes + 1, uint32_t{0x64636261u});
    portrt_fmt::put_digit_word(bytes + 5, uint16_t{0x7A79u});
    EXPECT_STREQ(bytes, ".abcdyz.");
}

#if defined(__SIZEOF_INT128__)
using Native = unsigned __int128;

Native native(U128Halves x)
{
    return (Native(x.high) << 64) | x.low;
}

U128Halves halves(Native x)
{
    return U128Halves(uint64_t(x >> 64), uint64_t(x));
}

// Every operator of the two-word integer gives the built-in type's result.
TEST(DigitWords, HalvesAgreeWithTheBuiltInType)
{
    XorShift next{0x9E3779B97F4A7C15u};
    for (int i = 0; i < 200000; i++) {
        const U128Halves a(operand(next), operand(next));
        const U128Halves b(i % 3 == 0 ? 0 : operand(next), operand(next));
        const Native na = native(a), nb = native(b);
        const int shift = int(next() % 128);
        ASSERT_EQ(native(a + b), na + nb) << i;
        ASSERT_EQ(native(a - b), na - nb) << i;
        ASSERT_EQ(native(a * b), na * nb) << i;
        ASSERT_EQ(native(a << shift), na << shift) << i;
        ASSERT_EQ(native(a >> shift), na >> shift) << i;
        ASSERT_EQ(a < b, na < nb) << i;
        ASSERT_EQ(a == b, na == nb) << i;
        ASSERT_EQ(native(U128Halves::product(a.low, b.low)), Native(a.low) * b.low) << i;
        if (nb != 0) {
            ASSERT_EQ(native(a / b), na / nb) << i;
            ASSERT_EQ(native(a % b), na % nb) << i;
        }
        // Divisors of 32 and of 64 bits take their own roads.
        const uint64_t small = (b.low >> 32) | 1;
        ASSERT_EQ(native(a / U128Halves(small)), na / small) << i;
        ASSERT_EQ(native(a % U128Halves(small)), na % small) << i;
        ASSERT_EQ(native(a / U128Halves(b.low | 1)), na / (b.low | 1)) << i;
    }
    EXPECT_EQ(halves(native(U128Halves(1, 2))).low, 2u);
}
#endif

// On every machine, built-in type or not: the identities of division and
// of the full product.
TEST(DigitWords, HalvesKeepTheirIdentities)
{
    XorShift next{12345};
    for (int i = 0; i < 100000; i++) {
        const U128Halves a(operand(next), operand(next));
        const U128Halves b(i % 2 == 0 ? 0 : operand(next) >> (next() % 64), operand(next) | 1);
        const U128Halves q = a / b, r = a % b;
        ASSERT_TRUE(r < b) << i;
        ASSERT_TRUE(q * b + r == a) << i;
        const uint64_t x = operand(next), y = operand(next);
        const U128Halves p = U128Halves::product(x, y);
        ASSERT_TRUE(p == U128Halves(x) * U128Halves(y)) << i;
        if (y != 0) {
            ASSERT_TRUE(p / U128Halves(y) == U128Halves(x) && p % U128Halves(y) == U128Halves(0))
                << i;
        }
        ASSERT_EQ(portrt_fmt::high_word(portrt_fmt::multiply_64x64(x, y)), p.high) << i;
        ASSERT_EQ(portrt_fmt::low_word(portrt_fmt::multiply_64x64(x, y)), p.low) << i;
    }
}

std::string text_of(uint64_t word)
{
    char bytes[8];
    portrt_fmt::put_digit_word(bytes, word);
    return std::string(bytes, 8);
}

// The writers against snprintf at the ends of every lane and at random.
TEST(DigitWords, EightDigitWriters)
{
    XorShift next{77};
    for (uint32_t i = 0; i < 400000; i++) {
        const uint32_t v = i < 20000   ? i
                           : i < 40000 ? 99999999 - (i - 20000)
                           : i < 60000 ? (i % 10000) * 10000 + 9999 * (i % 2)
                                       : uint32_t(next() % 100000000);
        char expected[16];
        snprintf(expected, sizeof expected, "%08u", v);
        ASSERT_EQ(text_of(portrt_fmt::eight_digit_text(v)), expected) << v;
        ASSERT_EQ(portrt_fmt::value_of_eight_digits(portrt_fmt::digit_word_at(expected)), v);
        const uint32_t h = i < 60000 ? v : uint32_t(next());
        snprintf(expected, sizeof expected, "%08x", h);
        ASSERT_EQ(text_of(portrt_fmt::eight_hex_digit_text(h, false)), expected) << h;
        snprintf(expected, sizeof expected, "%08X", h);
        ASSERT_EQ(text_of(portrt_fmt::eight_hex_digit_text(h, true)), expected) << h;
    }
}

TEST(DigitWords, SelectAtLeast)
{
    const uint64_t a = 0x0123456789ABCDEFu, b = 0xFEDCBA9876543210u;
    for (int32_t least : {-5, 0, 1, 9, 17, 1000}) {
        for (int32_t n : {INT32_MIN, least - 1, least, least + 1, INT32_MAX}) {
            EXPECT_EQ(portrt_fmt::select_at_least(n, least, a, b), n >= least ? a : b)
                << n << " " << least;
            EXPECT_EQ(portrt_fmt::select_at_least(n, least, int32_t{-7}, int32_t{9}),
                      n >= least ? -7 : 9)
                << n << " " << least;
        }
    }
}

}  // namespace
