// The text verbs %c %C %s %S %% %n and the string writers behind them.
#include <gtest/gtest.h>

#include "fmt/format_test_support.h"

namespace {

using format_test::format_bytes;
using format_test::run;
using format_test::state_over;
using format_test::written;
using format_test::written_runes;

// A null text becomes the five characters <nil> before width and precision apply, so "%7s" adds
// two spaces and "%.2s" keeps "<n". The literals are split after \xFF because a hex escape takes
// every hex digit after it, and b and c are hex digits.
TEST(TextVerbs, Strings)
{
    // Six bytes but five characters, so a precision and a width measure it differently: "%7s" pads
    // by 7 - 5 = 2.
    const char *hello = "h\xC3\xA9llo";
    const struct {
        const char *format;
        const char *arg;
        const char *expected;
    } rows[] = {
        {"%s", nullptr, "<nil>"},
        {"%7s", nullptr, "  <nil>"},
        {"%-7s|", nullptr, "<nil>  |"},
        {"%.2s", nullptr, "<n"},
        {"%s", hello, "h\xC3\xA9llo"},
        {"%.3s", hello, "h\xC3\xA9"},  // the precision counts bytes
        {"%.2s", hello, "h"},          // é cut in the middle is dropped
        {"%.0s", hello, ""},
        {"%7s", hello, "  h\xC3\xA9llo"},  // the width counts characters
        {"%5.1s", "abc", "    a"},
        {"%s", "", ""},
        {"%3s|", "", "   |"},
        {"%s",
         "a\xFF"
         "bc",
         "a\xEF\xBF\xBD"
         "bc"},
        {"%s",
         "a\xFF"
         "b",
         "a"},                   // within the last two bytes: unfinished
        {"%s", "ab\xC3", "ab"},  // an unfinished sequence at the end
        {"%.3s", "ab\xE2\x82\xAC", "ab"},
        {"%.4s", "ab", "ab"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(format_bytes(row.format, row.arg), row.expected) << row.format;
}

// The precision limit is also a read limit: the string need not be
// terminated within it.
TEST(TextVerbs, PrecisionBoundsTheRead)
{
    // No zero follows the last element, so strnlen has to stop at the precision of 3.
    std::vector<char> unterminated = {'a', 'b', 'c'};
    EXPECT_EQ(format_bytes("%.3s", unterminated.data()), "abc");
    // The loop in format_put_rune_string tests n < precision before it reads runes[n], so runes[2]
    // is not touched.
    std::vector<Rune> runes = {'x', 'y'};
    EXPECT_EQ(format_bytes("%.2S", runes.data()), "xy");
}

TEST(TextVerbs, RuneStrings)
{
    // One, two and three bytes in UTF-8. Precision counts Runes here, so "%.2S" gives three bytes
    // where "%.2s" would give at most two.
    const Rune three[] = {'a', 0xE9, 0x20AC, 0};
    EXPECT_EQ(format_bytes("%S", three), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(format_bytes("%.2S", three), "a\xC3\xA9");
    EXPECT_EQ(format_bytes("%5S|", three), "  a\xC3\xA9\xE2\x82\xAC|");
    EXPECT_EQ(format_bytes("%S", static_cast<const Rune *>(nullptr)), "<nil>");
    EXPECT_EQ(format_bytes("%.0S", three), "");

    Rune buf[16];
    // The size is passed in bytes even for a Rune buffer; the result of 3 below counts Runes, not
    // the six bytes of the UTF-8 form.
    FormatState st = state_over(buf, sizeof buf, true);
    ASSERT_EQ(run(&st, "%S", three), 3);
    EXPECT_EQ(written_runes(st), std::u16string(u"a\u00E9\u20AC"));
}

TEST(TextVerbs, Characters)
{
    EXPECT_EQ(format_bytes("%c", 65), "A");
    EXPECT_EQ(format_bytes("%c", 0x141), "A");  // the low 8 bits
    EXPECT_EQ(format_bytes("%.0c", 65), "A");   // the precision is forced to 1
    EXPECT_EQ(format_bytes("%3c|", 65), "  A|");
    EXPECT_EQ(format_bytes("%3c|", 0xE9), "  |");  // a lone lead pads only
    EXPECT_EQ(format_bytes("%C", 0xE9), "\xC3\xA9");
    EXPECT_EQ(format_bytes("%C", 0x120AC), "\xE2\x82\xAC");  // the low 16 bits
    // Unlike verb_char, verb_rune leaves the precision alone: 0 drops the character, and the whole
    // width of 3 in the next case becomes padding.
    EXPECT_EQ(format_bytes("%.0C|", 0xE9), "|");
    EXPECT_EQ(format_bytes("%3.0C|", 0xE9), "   |");
    EXPECT_EQ(format_bytes("%-3C|", 0xE9), "\xC3\xA9  |");

    char bytes[8];
    FormatState st = state_over(bytes, sizeof bytes);
    // The result and count are in units of the buffer: two bytes here, one Rune in the wide buffer
    // below.
    ASSERT_EQ(run(&st, "%C", 0xE9), 2);
    EXPECT_EQ(st.count, 2);
    Rune wide[8];
    FormatState ws = state_over(wide, sizeof wide, true);
    ASSERT_EQ(run(&ws, "%C", 0xE9), 1);
    EXPECT_EQ(written_runes(ws), std::u16string(u"\u00E9"));
}

TEST(TextVerbs, Count)
{
    // Starts at a value no count takes, so a store that did not happen would show.
    int32_t n32 = -1;
    EXPECT_EQ(format_bytes("ab%n", &n32), "ab");
    EXPECT_EQ(n32, 2);
    EXPECT_EQ(format_bytes("\xC3\xA9%n", &n32), "\xC3\xA9");
    EXPECT_EQ(n32, 2);

    Rune wide[8];
    FormatState ws = state_over(wide, sizeof wide, true);
    ASSERT_GE(run(&ws, "\xC3\xA9%n", &n32), 0);
    EXPECT_EQ(n32, 1);

    // Each width writes its own bytes and no more.
    const std::string long_text(300, 'x');
    const std::string format = long_text + "%hhn";
    // The target has a neighbour on each side, so a store wider than one byte would change
    // guarded[2]. The count of 300 is cut to 300 - 256 = 44.
    unsigned char guarded[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    char big[512];
    FormatState st = state_over(big, sizeof big);
    ASSERT_GE(run(&st, format.c_str(), &guarded[1]), 0);
    EXPECT_EQ(guarded[1], 300 & 0xFF);
    EXPECT_EQ(guarded[0], 0xAA);
    EXPECT_EQ(guarded[2], 0xAA);

    int16_t shorts[3] = {0x5555, 0x5555, 0x5555};
    const std::string hformat = std::string(70000 % 1000, 'y') + "%hn";
    st = state_over(big, sizeof big);
    ASSERT_GE(run(&st, hformat.c_str(), &shorts[1]), 0);
    EXPECT_EQ(shorts[1], 0);
    EXPECT_EQ(shorts[0], 0x5555);
    EXPECT_EQ(shorts[2], 0x5555);

    // Both l and ll store 64 bits. With every bit set beforehand, a 32-bit store would leave half
    // of the old value behind and the comparison would fail.
    int64_t wide_count[2] = {-1, -1};
    EXPECT_EQ(format_bytes("abc%lln", &wide_count[0]), "abc");
    EXPECT_EQ(wide_count[0], 3);
    EXPECT_EQ(wide_count[1], -1);
    EXPECT_EQ(format_bytes("abcd%ln", &wide_count[1]), "abcd");
    EXPECT_EQ(wide_count[1], 4);
}

// %n counts what a flush callback has already taken.
int drop_all(FormatState *st)
{
    // Rewinding discards the buffered text but leaves count alone, which is why %n can still
    // report it.
    st->buf_pos = st->buf_start;
    return 1;
}

TEST(TextVerbs, CountIncludesFlushedOutput)
{
    // Ten digits cannot fit in four bytes, so the buffer has to be emptied on the way to %n.
    char small[4];
    FormatState st = state_over(small, sizeof small);
    st.flush_fn = drop_all;
    int32_t n = 0;
    ASSERT_GE(run(&st, "0123456789%n", &n), 0);
    EXPECT_EQ(n, 10);
}

TEST(TextVerbs, Percent)
{
    EXPECT_EQ(format_bytes("50%%"), "50%");
    // verb_percent writes through the same field writer as a character, so width and '-' apply: 3
    // - 1 = 2 spaces.
    EXPECT_EQ(format_bytes("%3%|%-3%|"), "  %|%  |");
}

TEST(TextVerbs, PutStringDirectly)
{
    char buf[16];
    FormatState st = state_over(buf, sizeof buf);
    EXPECT_EQ(format_put_string(&st, "ok"), 0);
    EXPECT_EQ(format_put_string(&st, nullptr), 0);
    EXPECT_EQ(format_put_rune_string(&st, nullptr), 0);
    const Rune r[] = {'!', 0};
    EXPECT_EQ(format_put_rune_string(&st, r), 0);
    EXPECT_EQ(written(st), "ok<nil><nil>!");
    // The earlier calls used 2 + 5 + 5 + 1 = 13 of the 16 bytes, so seven more do not fit and the
    // writer returns -1.
    EXPECT_EQ(format_put_string(&st, "toolong"), -1);
}

}  // namespace
