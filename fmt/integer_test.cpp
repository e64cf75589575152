// The integer verbs: the table of conversions, digit grouping with every
// kind of descriptor, and the bounded digit area.
#include <limits.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "fmt/format_test_support.h"

namespace {

using format_test::format_bytes;
using format_test::state_over;
using format_test::written;

enum ArgKind { INT, LONG, LONGLONG, POINTER };

struct IntegerRow {
    const char *format;
    ArgKind kind;
    long long value;
    const char *expected;
};

std::string format_row(const IntegerRow &row)
{
    switch (row.kind) {
    case INT: return format_bytes(row.format, static_cast<int>(row.value));
    case LONG: return format_bytes(row.format, static_cast<long>(row.value));
    case LONGLONG: return format_bytes(row.format, row.value);
    case POINTER: return format_bytes(row.format, reinterpret_cast<void *>(row.value));
    }
    return "";
}

TEST(VerbInteger, Conversions)
{
    const IntegerRow rows[] = {
        // signs
        {"%d", INT, -42, "-42"},
        {"%+d", INT, 5, "+5"},
        {"% d", INT, 5, " 5"},
        {"%+d", INT, -5, "-5"},
        {"%+ d", INT, 5, "+5"},
        {"%i", INT, INT_MIN, "-2147483648"},
        {"%d", INT, 0, "0"},
        // bases and prefixes
        {"%x", INT, 255, "ff"},
        {"%#x", INT, 255, "0xff"},
        {"%#X", INT, 255, "0XFF"},
        {"%#x", INT, 0, "0"},
        {"%+x", INT, 255, "ff"},  // unsigned verbs take no sign
        {"% X", INT, 255, "FF"},
        {"%o", INT, 8, "10"},
        {"%#o", INT, 8, "010"},
        {"%#o", INT, 0, "0"},
        {"%#.0o", INT, 0, "0"},
        {"%#.5o", INT, 8, "00010"},
        {"%b", INT, 5, "101"},
        {"%b", INT, -5, "-101"},
        {"%#b", INT, 5, "101"},
        {"%ub", INT, -1, "11111111111111111111111111111111"},
        {"%p", POINTER, 0x1234, "1234"},
        {"%#p", POINTER, 0x1234, "0x1234"},
        {"%p", POINTER, 0, "0"},
        {"%#p", POINTER, 0, "0"},
        // A pointer and a long have 32 bits on 32-bit machines.
        {"%p", POINTER, -1, sizeof(void *) == 8 ? "ffffffffffffffff" : "ffffffff"},
        // precision and zero value
        {"%.0d", INT, 0, ""},
        {"%5.0d", INT, 0, "     "},
        {"%.3d", INT, 7, "007"},
        {"%.3d", INT, -7, "-007"},
        {"%.d", INT, 0, ""},
        // zero padding and width
        {"%05d", INT, -42, "-0042"},
        {"%-05d", INT, 42, "42   "},
        {"%08.3d", INT, 42, "     042"},
        {"%#06x", INT, 255, "0x00ff"},
        {"%+06d", INT, 42, "+00042"},
        {"%-6d|", INT, -42, "-42   |"},
        {"%6d", INT, -42, "   -42"},
        // ',' groups
        {"%,d", INT, 1234567, "1,234,567"},
        {"%,d", INT, -123, "-123"},
        {"%,x", INT, 0x123456, "123,456"},
        // the default locale
        {"%'d", INT, 1234567, "1,234,567"},
        {"%'d", INT, -1234, "-1,234"},
        {"%'x", INT, 0x12345678, "1234:5678"},
        {"%'o", INT, 32768, "10,0000"},
        {"%'b", INT, 0x5A, "101:1010"},
        {"%'08d", INT, 1, "0,000,001"},
        {"%'.4d", INT, 1, "0,001"},
        // Both groupings apply, and ',' counts the locale separators too.
        {"%',d", INT, 1234567, "1,2,34,,567"},
        // sizes
        {"%hd", INT, 65537, "1"},
        {"%hx", INT, -1, "ffff"},
        {"%hhx", INT, 0x1FF, "ff"},
        {"%hhd", INT, 300, "44"},
        {"%hhd", INT, 0xFF, "-1"},
        {"%hhud", INT, 0xFF, "255"},
        {"%hud", INT, -1, "65535"},
        {"%hhhd", INT, 300, "44"},
        {"%ud", INT, -1, "4294967295"},
        {"%x", INT, -1, "ffffffff"},
        {"%lld", LONGLONG, LLONG_MIN, "-9223372036854775808"},
        {"%ld", LONG, LONG_MAX, sizeof(long) == 8 ? "9223372036854775807" : "2147483647"},
        {"%lx", LONG, -1, sizeof(long) == 8 ? "ffffffffffffffff" : "ffffffff"},
        {"%llx", LONGLONG, -1, "ffffffffffffffff"},
        {"%lllud", LONGLONG, -1, "18446744073709551615"},
        {"%llb", LONGLONG, LLONG_MIN,
         "-1000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const IntegerRow &row : rows)
        EXPECT_EQ(format_row(row), row.expected) << "format " << row.format;
}

// Widths and precisions beyond the digit area give a shorter field.
TEST(VerbInteger, DigitAreaLimit)
{
    EXPECT_EQ(format_bytes("%0200d", 5), std::string(135, '0') + "5");
    EXPECT_EQ(format_bytes("%-0200d|", 5), "5" + std::string(199, ' ') + "|");
    EXPECT_EQ(format_bytes("%.200d", 5), std::string(135, '0') + "5");
    EXPECT_EQ(format_bytes("%140.137d", 5), "    " + std::string(135, '0') + "5");
    EXPECT_EQ(format_bytes("%#0200x", 5), "0x" + std::string(135, '0') + "5");
    EXPECT_EQ(format_bytes("%0200d", -5), "-" + std::string(135, '0') + "5");
    const std::string grouped = format_bytes("%'0200d", 5);
    EXPECT_EQ(grouped.size(), 135u);  // one more group would not fit
    EXPECT_EQ(grouped[0], '0');
    EXPECT_EQ(grouped.substr(grouped.size() - 7), "000,005");
}

// A verb that is not an integer verb fails after taking its argument.
int integer_then_next(FormatState *st, int *next, ...)
{
    va_list args;
    va_start(args, next);
    va_copy(st->args, args);
    const int result = verb_integer(st);
    *next = va_arg(st->args, int);
    va_end(st->args);
    va_end(args);
    return result;
}

TEST(VerbInteger, VerbsOutsideTheTable)
{
    char buf[32];
    FormatState st = state_over(buf, sizeof buf);
    int next = 0;
    st.verb = 'q';
    EXPECT_EQ(integer_then_next(&st, &next, 11, 22), -1);
    EXPECT_EQ(next, 22);
    EXPECT_EQ(written(st), "");

    // 'u' as a verb, for a program that installs verb_integer for it.
    st.verb = 'u';
    st.flags = FF_PLUS;
    EXPECT_EQ(integer_then_next(&st, &next, -1, 33), 0);
    EXPECT_EQ(written(st), "4294967295");
    EXPECT_EQ(next, 33);
}

// Runs one integer format with a locale of its own.
std::string with_locale(const char *sep, const char *grouping, const char *format, long long value)
{
    char buf[1024];
    FormatState st = state_over(buf, sizeof buf);
    locale_init(&st, nullptr, sep, grouping);
    EXPECT_GE(format_test::run(&st, format, value), 0) << format;
    return written(st);
}

TEST(DigitGrouping, Descriptors)
{
    const struct {
        const char *sep;
        const char *grouping;
        const char *format;
        long long value;
        const char *expected;
    } rows[] = {
        {",", "\3\2", "%'lld", 123456789, "12,34,56,789"},
        {",", "\3\x7F", "%'lld", 123456789, "123456,789"},
        {",", "\3\xFF", "%'lld", 123456789, "123456,789"},
        {",", "", "%'lld", 123456789, "123456789"},
        {",", "\x7F", "%'lld", 123456789, "123456789"},
        {".", "\1", "%'lld", 1234, "1.2.3.4"},
        {",", "\2\1", "%'lld", 1234567, "1,2,3,4,5,67"},
        {"", "\3", "%'lld", 1234567, "1234567"},  // groups counted, nothing shown
        {"", "\3", "%'9lld", 1234567, "  1234567"},
        {" ", "\3", "%'lld", -1234567, "-1 234 567"},
        {"\xE2\x80\xAF", "\3", "%'lld", 1234567,
         "1\xE2\x80\xAF"
         "234\xE2\x80\xAF"
         "567"},
        // the width counts a three-byte separator as one character
        {"\xE2\x80\xAF", "\3", "%'12lld", 1234567,
         "   1\xE2\x80\xAF"
         "234\xE2\x80\xAF"
         "567"},
        {"\xE2\x80\xAF", "\3", "%'-12lld|", 1234567,
         "1\xE2\x80\xAF"
         "234\xE2\x80\xAF"
         "567   |"},
        // octal takes the locale separator but the radix groups of four
        {"_", "\3", "%'llo", 32768, "10_0000"},
        // hexadecimal and binary keep ':' whatever the locale says
        {"_", "\1", "%'llx", 0x12345678, "1234:5678"},
        {",", "\3\2", "%'.7lld", 1, "0,00,001"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(with_locale(row.sep, row.grouping, row.format, row.value), row.expected)
            << "format " << row.format << " grouping of " << strlen(row.grouping);
}

TEST(DigitGrouping, GroupStep)
{
    // With the descriptor 3, a separator goes before the 4th, 7th, 10th digit.
    const char *cursor = "\3";
    int32_t counter = 0;
    std::string pattern;
    for (int i = 0; i < 10; i++)
        pattern += group_step(&counter, &cursor) ? '|' : '.';
    EXPECT_EQ(pattern, "...|..|..|");

    const char *const descriptor = "\3\2";
    cursor = descriptor;
    counter = 0;
    pattern.clear();
    for (int i = 0; i < 9; i++)
        pattern += group_step(&counter, &cursor) ? '|' : '.';
    EXPECT_EQ(pattern, "...|.|.|.");
    EXPECT_EQ(cursor, descriptor + 1);  // the last size repeats
}

TEST(DigitGrouping, LocaleDefaults)
{
    FormatState st{};
    locale_init(&st, nullptr, nullptr, nullptr);
    EXPECT_STREQ(st.decimal_point, ".");
    EXPECT_STREQ(st.thousands_sep, ",");
    EXPECT_STREQ(st.grouping, "\3");
    locale_init(&st, "", "", "");
    EXPECT_STREQ(st.decimal_point, ".");
    EXPECT_STREQ(st.thousands_sep, "");
    EXPECT_STREQ(st.grouping, "");
    const char *dp = ",";
    locale_init(&st, dp, ".", "\4");
    EXPECT_EQ(st.decimal_point, dp);  // borrowed, not copied
}

// Separators of any length never push digits or separators outside the
// digit area: a number whose grouped text does not fit is printed without
// the locale separators, in full.  The output buffer is poisoned on both
// sides; an ASan build checks the area itself.
TEST(DigitGrouping, LongSeparatorsStayInsideTheArea)
{
    const std::string forty(40, '~');
    const std::string three_byte_x13 = [] {
        std::string s;
        for (int i = 0; i < 13; i++)
            s += "\xE2\x80\xAF";
        return s;
    }();
    const struct {
        std::string sep;
        const char *grouping;
        const char *format;
        long long value;
        std::string expected;
    } rows[] = {
        {forty, "\1", "%'llud", -1, "18446744073709551615"},
        {forty, "\1", "%'lld", LLONG_MIN, "-9223372036854775808"},
        {forty, "\1", "%'llo", -1, "1777777777777777777777"},
        {forty, "\1", "%',llud", -1, "18,446,744,073,709,551,615"},
        // a separator counts as its 40 characters towards width and precision
        {forty, "\1", "%'030lld", 1, "0" + forty + "1"},
        {forty, "\1", "%'.30lld", 1, "0" + forty + "1"},
        {forty, "\1", "%'.200lld", 1, "0" + forty + "0" + forty + "0" + forty + "1"},
        {forty, "\3", "%'lld", 1234567, "1" + forty + "234" + forty + "567"},
        // 20 digits and 6 separators: 19 bytes each fit the 136, 20 do not
        {std::string(19, '.'), "\3", "%'llud", -1,
         "18" + std::string(19, '.') + "446" + std::string(19, '.') + "744" + std::string(19, '.') +
             "073" + std::string(19, '.') + "709" + std::string(19, '.') + "551" +
             std::string(19, '.') + "615"},
        {std::string(20, '.'), "\3", "%'llud", -1, "18446744073709551615"},
        // multi-byte: the byte length decides, not the character count
        {three_byte_x13, "\1", "%'lld", 12, "1" + three_byte_x13 + "2"},
        {three_byte_x13, "\1", "%'lld", 12345, "12345"},
        {std::string(500, 'x'), "\3", "%'lld", 1234, "1234"},
    };
    for (const auto &row : rows) {
        char buf[400 + 32];
        memset(buf, 0x5A, sizeof buf);
        FormatState st = state_over(buf + 16, 400);
        locale_init(&st, nullptr, row.sep.c_str(), row.grouping);
        EXPECT_GE(format_test::run(&st, row.format, row.value), 0);
        EXPECT_EQ(written(st), row.expected)
            << "format " << row.format << " separator of " << row.sep.size();
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(buf[i], 0x5A) << "poison before the output overwritten";
        for (size_t i = 16 + written(st).size(); i < sizeof buf; i++)
            ASSERT_EQ(buf[i], 0x5A) << "poison after the output overwritten at " << i;
    }
    // Binary with both groupings is the widest text one-byte separators make.
    const std::string binary = with_locale(",", "\1", "%',llub", -1);
    EXPECT_EQ(std::count(binary.begin(), binary.end(), '1'), 64);
    EXPECT_EQ(std::count(binary.begin(), binary.end(), ':'), 15);
}

}  // namespace
