// The text of 17-digit numbers (seventeen_digits.h): both ways of writing
// it, the SSE2 lanes and the 64-bit word lanes, against snprintf and each
// other, with the mask of zero digits and the trailing-zero counts.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmt/fltfmt/seventeen_digits.h"

namespace {

using portrt_fmt::SEVENTEEN_DIGITS_END;
using portrt_fmt::SEVENTEEN_DIGITS_LEAST;

// What every writer must produce for z: its digits and the mask of the zero
// digits after the first.
struct Expected {
    std::string text;
    uint32_t zero_mask;
};

Expected expected_for(uint64_t z)
{
    char text[32];
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(z));
    Expected e{text, 0};
    for (int i = 1; i < 17; i++)
        e.zero_mask |= static_cast<uint32_t>(text[i] == '0') << (i - 1);
    return e;
}

// The trailing zeros of the first n digits of text, counted one by one.
uint32_t zeros_of(const std::string &text, int n)
{
    uint32_t zeros = 0;
    while (zeros + 1 < static_cast<uint32_t>(n) && text[n - 1 - zeros] == '0')
        zeros++;
    return zeros;
}

template <typename Writer>
void expect_writer(Writer write, uint64_t z, const char *name)
{
    const Expected e = expected_for(z);
    char digits[32];
    memset(digits, '#', sizeof digits);
    const uint32_t mask = write(portrt_fmt::split_seventeen_digits(z), digits);
    ASSERT_EQ(std::string(digits, 17), e.text) << name << " " << z;
    for (size_t i = 17; i < sizeof digits; i++)
        ASSERT_EQ(digits[i], '#') << name << " wrote past the digits for " << z;
    ASSERT_EQ(mask, e.zero_mask) << name << " " << z;
}

void expect_all(uint64_t z)
{
    expect_writer(portrt_fmt::write_seventeen_digits_portable, z, "portable");
#if defined(PORTRT_SSE2_DIGIT_LANES)
    expect_writer(portrt_fmt::write_seventeen_digits_sse2, z, "sse2");
#endif
    // The one double_to_digits takes, through both of its entry points.
    const Expected e = expected_for(z);
    char digits[32];
    ASSERT_EQ(portrt_fmt::write_seventeen_digits(z, digits), e.zero_mask) << z;
    ASSERT_EQ(std::string(digits, 17), e.text) << z;
    for (int n = 2; n <= 17; n++)
        ASSERT_EQ(portrt_fmt::trailing_zero_digits(e.zero_mask, n), zeros_of(e.text, n))
            << z << " n=" << n;
}

TEST(SeventeenDigits, Ends)
{
    for (uint64_t z :
         {SEVENTEEN_DIGITS_LEAST, SEVENTEEN_DIGITS_LEAST + 1, SEVENTEEN_DIGITS_END - 1,
          SEVENTEEN_DIGITS_END - 10, 2 * SEVENTEEN_DIGITS_LEAST - 1, 9 * SEVENTEEN_DIGITS_LEAST})
        expect_all(z);
}

// Every digit value at every position, over a background of each digit:
// each lane's quotients meet their largest and smallest inputs.
TEST(SeventeenDigits, EveryDigitAtEveryPosition)
{
    for (int background = 0; background <= 9; background++) {
        for (int position = 0; position < 17; position++) {
            for (int digit = 0; digit <= 9; digit++) {
                char text[18];
                for (int i = 0; i < 17; i++)
                    text[i] = static_cast<char>('0' + background);
                text[position] = static_cast<char>('0' + digit);
                if (text[0] == '0')
                    text[0] = '1';
                text[17] = '\0';
                expect_all(strtoull(text, nullptr, 10));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Numbers with runs of trailing zeros of every length, the counts' cases.
TEST(SeventeenDigits, TrailingZeroRuns)
{
    std::mt19937_64 random(5);
    for (int zeros = 0; zeros <= 16; zeros++) {
        uint64_t unit = 1;
        for (int i = 0; i < zeros; i++)
            unit *= 10;
        for (int i = 0; i < 2000; i++) {
            uint64_t z =
                SEVENTEEN_DIGITS_LEAST + random() % (SEVENTEEN_DIGITS_END - SEVENTEEN_DIGITS_LEAST);
            z -= z % unit;
            if (z < SEVENTEEN_DIGITS_LEAST)
                z = SEVENTEEN_DIGITS_LEAST;
            expect_all(z);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(SeventeenDigits, RandomNumbers)
{
    std::mt19937_64 random(3);
    for (int i = 0; i < 2000000; i++) {
        expect_all(SEVENTEEN_DIGITS_LEAST +
                   random() % (SEVENTEEN_DIGITS_END - SEVENTEEN_DIGITS_LEAST));
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
