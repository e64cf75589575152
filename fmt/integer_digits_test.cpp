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
                char expected[64];
                const int n = snprintf(expected, sizeof expected, f.theirs, arg);
                ASSERT_GT(n, 0);
                char buf[64 + 8];
                memset(buf, '#', sizeof buf);
                EXPECT_EQ(format_to_buffer(buf, n + 1, f.ours, arg), n) << f.ours << " " << arg;
                EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), expected) << f.ours;
                EXPECT_EQ(buf[n], 0);
                for (int i = n + 1; i < n + 9; i++)
                    EXPECT_EQ(buf[i], '#') << f.ours << " " << arg << " byte " << i;
                // One byte short: the text is cut, never overrun.
                memset(buf, '#', sizeof buf);
                EXPECT_EQ(format_to_buffer(buf, n, f.ours, arg), n - 1);
                EXPECT_EQ(std::string(buf, static_cast<size_t>(n - 1)),
                          std::string(expected, static_cast<size_t>(n - 1)));
                for (int i = n; i < n + 8; i++)
                    EXPECT_EQ(buf[i], '#') << f.ours << " " << arg << " byte " << i;
            }
        }
    }
}

}  // namespace
