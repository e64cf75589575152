// The decimal digits of 64-bit values, checked against the C library's text
// where the way they are written changes: at every digit count and at the
// edges of 32 and 64 bits.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portrt/format.h"

namespace {

// format_to_buffer(ours, arg) against snprintf(theirs, arg): into a buffer
// that holds exactly the text and its terminator, with guard bytes behind it
// that must stay as they were, and into one a byte short, where the text is
// cut and never overrun.
template <typename Arg>
void expect_as_c_library(const char *ours, const char *theirs, Arg arg)
{
    char expected[64];
    const int n = snprintf(expected, sizeof expected, theirs, arg);
    ASSERT_GT(n, 0);
    char buf[64 + 8];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(format_to_buffer(buf, n + 1, ours, arg), n) << ours << " " << arg;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), expected) << ours << " " << arg;
    EXPECT_EQ(buf[n], 0);
    for (int i = n + 1; i < n + 9; i++)
        EXPECT_EQ(buf[i], '#') << ours << " " << arg << " byte " << i;
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(format_to_buffer(buf, n, ours, arg), n - 1) << ours << " " << arg;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n - 1)),
              std::string(expected, static_cast<size_t>(n - 1)));
    for (int i = n; i < n + 8; i++)
        EXPECT_EQ(buf[i], '#') << ours << " " << arg << " byte " << i;
}

// 64-bit values at every change of digit count and at the edges of 32 and
// 64 bits, each signed and unsigned, alone and in a field, against the C
// library's text.  Each goes into a buffer that holds exactly the text and
// its terminator, with guard bytes behind it that must stay as they were.
TEST(VerbInteger, LongDecimalDigitCounts)
{
    std::vector<unsigned long long> values = {0xFFFFFFFFull, 0x100000000ull, 0x100000001ull,
                                              1ull << 63,    ~0ull,          ~0ull - 1};
    unsigned long long power = 1;
    for (int k = 0; k <= 19; k++) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power + 1);
        if (k < 19)
            power *= 10;
    }
    struct Pair {
        const char *ours;
        const char *theirs;
        bool is_unsigned;
    };
    const Pair formats[] = {
        {"%lld", "%lld", false},       {"%ld", "%ld", false},           {"%llud", "%llu", true},
        {"%25lld|", "%25lld|", false}, {"%-22lld|", "%-22lld|", false}, {"x%+lld", "x%+lld", false},
    };
    for (const unsigned long long v : values) {
        for (const Pair &f : formats) {
            // The negation in unsigned arithmetic: -2^63 is its own.
            for (const long long arg : {static_cast<long long>(v), static_cast<long long>(0 - v)}) {
                if (f.is_unsigned && arg != static_cast<long long>(v))
                    continue;
                expect_as_c_library(f.ours, f.theirs, arg);
            }
        }
    }
}

// Decimal values at every digit count below 10^10 and hexadecimal ones at
// every digit count of 32 bits and just beyond, in fields with a width or
// flags, which write a short value's digits as one word: against the C
// library's text, each in a buffer that holds exactly the text and its
// terminator, with guard bytes behind it, and in one a byte short.
TEST(VerbInteger, FieldDigitCounts)
{
    std::vector<unsigned long long> values = {0, 0xFFFFFFFFull, 0x100000000ull, 0x123456789ull};
    for (unsigned long long power = 1; power <= 10000000000ull; power *= 10) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power + 1);
    }
    for (unsigned long long power = 1; power <= 0x100000000ull; power *= 16) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power * 0xA);
    }
    struct Pair {
        const char *ours;
        const char *theirs;
        bool is_long;
    };
    // The last rows put zeros in front, from a precision or the '0' flag.
    const Pair formats[] = {
        {"%1d", "%1d", false},       {"%+d", "%+d", false},        {"% d", "% d", false},
        {"%-1d", "%-1d", false},     {"%5d", "%5d", false},        {"%12d", "%12d", false},
        {"%-12d", "%-12d", false},   {"%9ud", "%9u", false},       {"%#x", "%#x", false},
        {"%#X", "%#X", false},       {"%1x", "%1x", false},        {"%10x", "%10x", false},
        {"%-10x", "%-10x", false},   {"%#9x", "%#9x", false},      {"%20lld", "%20lld", true},
        {"%+lld", "%+lld", true},    {"%#llx", "%#llx", true},     {"%-17llx", "%-17llx", true},
        {"%08.3d", "%08.3d", false}, {"%.9d", "%.9d", false},      {"%012d", "%012d", false},
        {"%.1d", "%.1d", false},     {"%08x", "%08x", false},      {"%#.9x", "%#.9x", false},
        {"%+.4d", "%+.4d", false},   {"%012llx", "%012llx", true}, {"%.20lld", "%.20lld", true},
    };
    for (const unsigned long long v : values) {
        for (const Pair &f : formats) {
            if (!f.is_long && v > 0xFFFFFFFFull)
                continue;
            for (const bool negate : {false, true}) {
                if (f.is_long)
                    expect_as_c_library(f.ours, f.theirs,
                                        static_cast<long long>(negate ? 0 - v : v));
                else
                    expect_as_c_library(f.ours, f.theirs,
                                        static_cast<int>(negate ? 0u - static_cast<unsigned>(v)
                                                                : static_cast<unsigned>(v)));
            }
        }
    }
}

}  // namespace
