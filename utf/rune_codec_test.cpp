// The rune codec: exhaustive round trip over every 16-bit rune, the
// malformed-input table, and the counting functions.
#include <string>

#include <gtest/gtest.h>

#include "portrt/utf.h"

namespace {

// Every rune encodes to a form that decodes back to it, with the length
// rune_utf8_len predicts and a form the completeness test accepts only when
// whole.
TEST(RuneCodec, EveryRuneRoundTrips)
{
    for (uint32_t v = 0; v <= 0xFFFF; v++) {
        const Rune r = static_cast<Rune>(v);
        char buf[RUNE_MAX_BYTES + 1] = {};
        const int len = rune_encode(buf, &r);
        ASSERT_EQ(len, rune_utf8_len(r)) << std::hex << v;
        ASSERT_EQ(len, runes_utf8_len(&r, 1)) << std::hex << v;
        Rune back = 0;
        if (v == 0) {
            // The NUL encodes as one zero byte; decoding stores it as is.
            ASSERT_EQ(rune_decode(&back, buf), 1);
            ASSERT_EQ(back, 0);
            continue;
        }
        ASSERT_EQ(rune_decode(&back, buf), len) << std::hex << v;
        ASSERT_EQ(back, r) << std::hex << v;
        ASSERT_EQ(utf8_full_rune(buf, len), 1) << std::hex << v;
        ASSERT_EQ(utf8_full_rune(buf, len - 1), 0) << std::hex << v;
        ASSERT_EQ(utf8_rune_count(buf), 1) << std::hex << v;
        ASSERT_EQ(utf8_rune_count_n(buf, len), 1) << std::hex << v;
        ASSERT_EQ(utf8_rune_count_n(buf, len - 1), 0) << std::hex << v;
    }
}

// Every two-byte sequence decodes either to the rune whose encoding it is,
// or to the replacement rune consuming one byte; never to anything else.
TEST(RuneCodec, EveryTwoByteInputIsCanonicalOrReplaced)
{
    for (unsigned b0 = 0x80; b0 <= 0xFF; b0++) {
        for (unsigned b1 = 0; b1 <= 0xFF; b1++) {
            const char s[4] = {static_cast<char>(b0), static_cast<char>(b1), '\x80', 0};
            Rune r = 0;
            const int used = rune_decode(&r, s);
            if (used == 1) {
                ASSERT_EQ(r, REPLACEMENT_RUNE) << b0 << " " << b1;
                continue;
            }
            char again[RUNE_MAX_BYTES];
            ASSERT_EQ(rune_encode(again, &r), used) << b0 << " " << b1;
            ASSERT_EQ(std::string(again, used), std::string(s, used));
        }
    }
}

struct DecodeRow {
    const char *bytes;
    std::vector<std::pair<Rune, int>> steps;  // rune and length, per step
};

TEST(RuneCodec, DecodeTable)
{
    const DecodeRow rows[] = {
        {"\x41", {{0x41, 1}}},
        {"\xC3\xA9", {{0xE9, 2}}},
        {"\xE2\x82\xAC", {{0x20AC, 3}}},
        {"\xEF\xBF\xBD", {{0xFFFD, 3}}},
        {"\xEF\xBF\xBF", {{0xFFFF, 3}}},
        // overlong forms and stray continuation bytes
        {"\xC0\x80", {{0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xC1\xBF", {{0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xE0\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xE0\x9F\xBF", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xE0\xA0\x80", {{0x0800, 3}}},
        {"\xC2\x80", {{0x80, 2}}},
        // surrogate values are ordinary runes
        {"\xED\xA0\x80", {{0xD800, 3}}},
        {"\xED\xBF\xBF", {{0xDFFF, 3}}},
        // four-byte and longer leads are not decoded
        {"\xF0\x9F\x98\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xF8\x88\x80\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xFF", {{0xFFFD, 1}}},
        {"\x80", {{0xFFFD, 1}}},
        {"\xBF\x41", {{0xFFFD, 1}, {0x41, 1}}},
        // truncated sequences: the next byte is decoded on its own
        {"\xC3", {{0xFFFD, 1}}},
        {"\xC3\x41", {{0xFFFD, 1}, {0x41, 1}}},
        {"\xE2\x82", {{0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xE2\x82\x41", {{0xFFFD, 1}, {0xFFFD, 1}, {0x41, 1}}},
        {"\xE2\x41\xAC", {{0xFFFD, 1}, {0x41, 1}, {0xFFFD, 1}}},
    };
    for (const DecodeRow &row : rows) {
        const char *s = row.bytes;
        for (size_t i = 0; i < row.steps.size(); i++) {
            Rune r = 0;
            const int used = rune_decode(&r, s);
            EXPECT_EQ(r, row.steps[i].first) << "row " << row.bytes << " step " << i;
            EXPECT_EQ(used, row.steps[i].second) << "row " << row.bytes << " step " << i;
            s += used;
        }
        EXPECT_EQ(*s, 0) << "row " << row.bytes << " left bytes undecoded";
    }
}

// A lead byte followed by the terminating NUL must not read past it: the
// bytes after the NUL are poisoned with continuation bytes.
TEST(RuneCodec, DecodeStopsAtNul)
{
    const char leads[] = {'\xC3', '\xE2', '\xEF'};
    for (char lead : leads) {
        const char s[4] = {lead, 0, '\x80', '\x80'};
        Rune r = 0;
        EXPECT_EQ(rune_decode(&r, s), 1);
        EXPECT_EQ(r, REPLACEMENT_RUNE);
    }
    for (char lead : {'\xE2', '\xEF'}) {
        const char t[4] = {lead, '\x82', 0, '\x80'};
        Rune r = 0;
        EXPECT_EQ(rune_decode(&r, t), 1);
        EXPECT_EQ(r, REPLACEMENT_RUNE);
    }
}

TEST(RuneCodec, EncodeTable)
{
    const struct {
        Rune rune;
        const char *bytes;
    } rows[] = {
        {0x41, "\x41"},           {0x7F, "\x7F"},           {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},      {0x800, "\xE0\xA0\x80"},  {0xFFFF, "\xEF\xBF\xBF"},
        {0xD800, "\xED\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"},
    };
    for (const auto &row : rows) {
        char buf[RUNE_MAX_BYTES];
        const int len = rune_encode(buf, &row.rune);
        EXPECT_EQ(std::string(buf, len), row.bytes) << std::hex << row.rune;
    }
}

TEST(RuneCodec, FullRune)
{
    const struct {
        const char *bytes;
        int n;
        int expected;
    } rows[] = {
        {"\xE2\x82", 2, 0}, {"\xC3", 1, 0},         {"\xC3\x28", 2, 1},
        {"", 0, 0},         {"a", -1, 0},           {"\xF0\x9F\x98", 3, 1},
        {"a", 1, 1},        {"\x80\x80", 2, 1},     {"\xDF\x80", 2, 1},
        {"\xE0\xA0", 2, 0}, {"\xE0\xA0\x80", 3, 1}, {"\xE0\xA0\x80", 5, 1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(utf8_full_rune(row.bytes, row.n), row.expected)
            << "row " << row.bytes << " n " << row.n;
}

TEST(RuneCodec, Counting)
{
    EXPECT_EQ(utf8_rune_count("\x68\xC3\xA9\x6C\x6C\x6F"), 5);
    EXPECT_EQ(utf8_rune_count("\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(utf8_rune_count(""), 0);
    EXPECT_EQ(utf8_rune_count("\xC3"), 1);

    const struct {
        const char *bytes;
        int64_t n;
        int expected;
    } rows[] = {
        {"\xE2\x82\xAC", 2, 0}, {"\xE2\x82\xAC", 3, 1},
        {"\xE2\x82\xAC", 0, 0}, {"\xE2\x82\xAC", -7, 0},
        {"ab\0cd", 5, 2},       {"h\xC3\xA9llo", 2, 1},      // the cut é is not counted
        {"h\xC3\xA9llo", 3, 2}, {"\xC3\x28\xC3\x28", 4, 4},  // malformed bytes count one each
        {"\xFF\xFF", 2, 0},     // a three-byte lead with two bytes left
        {"\xFF", 1, 0},         // a lone lead at the limit is unfinished
        {"abc", INT64_MAX, 3},  // a huge limit stops at the NUL
    };
    for (const auto &row : rows)
        EXPECT_EQ(utf8_rune_count_n(row.bytes, row.n), row.expected)
            << "row " << row.bytes << " n " << row.n;
}

TEST(RuneCodec, EncodedLengthOfRuneArrays)
{
    const Rune mixed[] = {0x41, 0xE9, 0x20AC};
    EXPECT_EQ(runes_utf8_len(mixed, 3), 6);
    const Rune wide[9] = {0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800};
    EXPECT_EQ(runes_utf8_len(wide, 9), 27);
    const Rune with_nul[] = {0x41, 0, 0x41};
    EXPECT_EQ(runes_utf8_len(with_nul, 3), 3);
    EXPECT_EQ(runes_utf8_len(mixed, 0), 0);
}

}  // namespace
