// The e, f and g verbs: fixed results, byte and Rune buffers, decimal points,
// buffers that run out, and a differential run against a small model of the
// layout rules written with std::string.
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fmt/fltfmt/oracle_count.h"
#include "fmt/format_test_support.h"
#include "portrt/decimal.h"
#include "portrt/format.h"

namespace {

using format_test::format_bytes;
using format_test::state_over;

using fltfmt_test::oracle_count;

std::u16string widen(const std::string &ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Runs a format with one double argument through a Rune buffer.
std::u16string format_runes(const char *format, double x)
{
    char16_t buf[600];
    FormatState st = state_over(buf, sizeof buf, true);
    format_test::run(&st, format, x);
    return format_test::written_runes(st);
}

// ---------------------------------------------------------------------------
// Fixed results

struct Row {
    const char *format;
    double x;
    const char *expected;
};

const Row RESULTS[] = {
    // The three styles.
    {"%f", 0, "0.000000"},
    {"%e", 0, "0.000000e+00"},
    {"%g", 0, "0"},
    {"%e", 123456.789, "1.234568e+05"},
    {"%g", 123456.789, "123457"},
    {"%g", 1234567, "1.23457e+06"},
    {"%g", 0.0001, "0.0001"},
    {"%g", 0.00001, "1e-05"},
    {"%G", 1e-10, "1E-10"},
    {"%E", 3.141592653589793, "3.141593E+00"},
    // Rounding works on the short digit string, half up.
    {"%.2f", 0.125, "0.13"},
    {"%.0f", 0.5, "1"},
    {"%.0f", 2.5, "3"},
    {"%.0f", 99.5, "100"},
    {"%.2f", 0.005, "0.01"},
    {"%.2f", 1.005, "1.01"},
    {"%.2f", 0.0001, "0.00"},
    {"%.2f", -0.0001, "-0.00"},
    {"%.0f", -0.4, "-0"},
    {"%f", -0.0, "0.000000"},
    {"%e", -0.0, "0.000000e+00"},
    {"%.2f", 0.0009, "0.00"},  // a dropped digit never rounds a zero-only field up
    {"%.3f", 0.0005, "0.001"},
    // Carries that make a new digit.
    {"%.1f", 9.96, "10.0"},
    {"%.1f", 0.96, "1.0"},
    {"%.1f", 0.096, "0.1"},
    {"%.1e", 9.96, "1.0e+01"},
    {"%.2g", 9.96, "10"},
    {"%.0f", 999.5, "1000"},
    {"%.3g", 999.5, "1e+03"},
    {"%.0e", 9.5, "1e+01"},
    // Digits beyond the string print as zeros.
    {"%.20f", 0.1, "0.10000000000000000000"},
    {"%f", 1e20, "100000000000000000000.000000"},
    {"%.20e", 1.0 / 3, "3.33333333333333300000e-01"},
    // The general style.
    {"%g", 100000, "100000"},
    {"%g", 1e6, "1e+06"},
    {"%g", 1e16, "1e+16"},
    {"%.0g", 100, "1e+02"},
    {"%.1g", 150, "2e+02"},
    {"%.10g", 12345.678, "12345.678"},
    {"%g", 0.5, "0.5"},
    {"%.3g", 1.001, "1"},
    {"%g", 1e-5, "1e-05"},
    {"%g", 123456789, "1.23457e+08"},
    {"%g", 1e100, "1e+100"},
    {"%.17g", 0.1, "0.1"},
    {"%#g", 1, "1.00000"},
    {"%#.3g", 1.5, "1.50"},
    {"%#g", 100000, "100000."},
    {"%#.0e", 3, "3.e+00"},
    {"%.0e", 3, "3e+00"},
    {"%#.0f", 3, "3."},
    {"%.0f", 3, "3"},
    // Width, justification and signs.
    {"%08.3f", -1.5, "-001.500"},
    {"%-8.1f", 1.5, "1.5     "},
    {"%-15e", 1, "1.000000e+00   "},
    {"%+f", 1.5, "+1.500000"},
    {"% f", 1.5, " 1.500000"},
    {"% e", -123, "-1.230000e+02"},
    {"%+ f", 1.5, "+1.500000"},
    {"%+f", -0.0, "+0.000000"},
    {"%12.3e", 1234.5, "   1.235e+03"},  // half up, where printf would keep the even 4
    {"%012.3e", -1234.5, "-001.235e+03"},
    {"%-012.3e", 1234.5, "1.235e+03   "},
    {"%08g", 1.5, "000001.5"},
    {"%3f", 1.5, "1.500000"},
    {"%10.4g", 0.000123456, " 0.0001235"},
    // NaN and the infinities: a word padded with spaces only.
    {"%F", INFINITY, "INF"},
    {"%f", -INFINITY, "-inf"},
    {"%G", NAN, "NAN"},
    {"%e", NAN, "nan"},
    {"%5f", NAN, "  nan"},
    {"%-5f", NAN, "nan  "},
    {"%+f", INFINITY, "inf"},
    {"%05f", INFINITY, "  inf"},
    {"%.1f", -INFINITY, "-inf"},
    // A precision that wraps to a negative number counts as none (it gave the
    // layout negative counts: %f printed spaces only, %e and %g read outside
    // the digits).
    {"%.3000000000f", 1.5, "1.500000"},
    {"%.3000000000e", 1.5, "1.500000e+00"},
    {"%.3000000000g", 1.5, "1.5"},
    {"%.2147483648f", -0.25, "-0.250000"},
    {"%#.4294967295g", 100, "100.000"},
    {"%9.3000000000f", 2, " 2.000000"},
    // The range ends.
    {"%e", 5e-324, "4.940656e-324"},
    {"%e", 1.7976931348623157e308, "1.797693e+308"},
    {"%g", 1.7976931348623157e308, "1.79769e+308"},
    {"%.0f", 1e300,
     "100000000000000005250476025520442024870446858110815915491585411511180245798890819578637137508"
     "044786404370444383288387817694252323536043057564479218478670698284838720092657580373783023379"
     "478809005936895323497079994508111903896764088007465274278014249457925878882005684283811546719"
     "6834763571"
     "2..."},
};

TEST(EfgVerbs, ResultsInByteBuffers)
{
    for (const Row &row : RESULTS) {
        if (strcmp(row.format, "%.0f") == 0 && row.x == 1e300)
            continue;  // checked below: digits beyond the string are zeros
        EXPECT_EQ(format_bytes(row.format, row.x), row.expected) << row.format << " of " << row.x;
    }
}

TEST(EfgVerbs, ResultsInRuneBuffers)
{
    for (const Row &row : RESULTS) {
        if (row.x == 1e300)
            continue;
        EXPECT_EQ(format_runes(row.format, row.x), widen(row.expected))
            << row.format << " of " << row.x;
    }
}

TEST(EfgVerbs, BeyondTheDigitsComeZeros)
{
    std::string expected = "1" + std::string(300, '0');
    EXPECT_EQ(format_bytes("%.0f", 1e300), expected);
    EXPECT_EQ(format_bytes("%.3f", 1e300), expected + ".000");
}

// 'l' takes a long double; 'L' is only recorded and takes a double.  The
// argument after it must stay in step either way.
TEST(EfgVerbs, ArgumentSizes)
{
    EXPECT_EQ(format_bytes("%lf %d", static_cast<long double>(2.5), 7), "2.500000 7");
    EXPECT_EQ(
        format_bytes("%le|%lg", static_cast<long double>(0.1), static_cast<long double>(1e-7)),
        "1.000000e-01|1e-07");
    EXPECT_EQ(format_bytes("%Lf %d", 2.5, 7), "2.500000 7");
    EXPECT_EQ(format_bytes("%f %f %d", 1.0, 2.0, 3), "1.000000 2.000000 3");
    EXPECT_EQ(format_bytes("%*.*f|", 8, 2, 3.14159), "    3.14|");
    EXPECT_EQ(format_bytes("%-*.*e|", 12, 1, 31.4), "3.1e+01     |");
}

// ---------------------------------------------------------------------------
// The decimal point of the state

struct PointRow {
    const char *point;
    const char *format;
    double x;
    const char *expected;
};

TEST(EfgVerbs, DecimalPointOfTheState)
{
    const PointRow rows[] = {
        {",", "%e", 0.00001, "1,000000e-05"},
        {",", "%.2f", 3.14159, "3,14"},
        {",", "%g", 100000, "100000"},
        {",", "%#.0f", 3, "3,"},
        // A two-byte point counts as one character of the width.
        {"\xC2\xB7", "%8.2f", 1.5,
         "    1\xC2\xB7"
         "50"},
        {"\xC2\xB7", "%-8.2f|", 1.5,
         "1\xC2\xB7"
         "50    |"},
        {"\xC2\xB7", "%08.2f", -1.5,
         "-0001\xC2\xB7"
         "50"},
        // Three bytes, and a point of two characters.
        {"\xE2\x80\xA4", "%6.1f", 2.5,
         "   2\xE2\x80\xA4"
         "5"},
        {"::", "%6.1f", 2.5, "  2::5"},
    };
    for (const PointRow &row : rows) {
        char buf[128];
        FormatState st = state_over(buf, sizeof buf);
        st.decimal_point = row.point;
        ASSERT_GE(format_test::run(&st, row.format, row.x), 0) << row.format;
        EXPECT_EQ(format_test::written(st), row.expected) << row.point << " " << row.format;
        EXPECT_EQ(st.count, static_cast<int32_t>(strlen(row.expected))) << "count is in bytes";
    }
}

TEST(EfgVerbs, DecimalPointInRuneBuffers)
{
    char16_t buf[64];
    FormatState st = state_over(buf, sizeof buf, true);
    st.decimal_point = "\xC2\xB7";
    ASSERT_GE(format_test::run(&st, "%7.2f|", -1.5), 0);
    EXPECT_EQ(format_test::written_runes(st), u"  -1\u00B750|");
    EXPECT_EQ(st.count, 8) << "count is in Runes";
}

TEST(EfgVerbs, NullDecimalPointIsADot)
{
    char buf[64];
    FormatState st = state_over(buf, sizeof buf);
    st.decimal_point = nullptr;
    ASSERT_GE(format_test::run(&st, "%.1f", 2.5), 0);
    EXPECT_EQ(format_test::written(st), "2.5");
}

// ---------------------------------------------------------------------------
// Buffers that run out (no flush callback): -1, and the characters that
// fitted stay in the buffer and in count; nothing past the window is touched.

struct CutRow {
    const char *format;
    double x;
    int room;  // units of room in the window
    const char *point;
    const char *kept;
};

TEST(EfgVerbs, ByteBufferTooSmall)
{
    const CutRow rows[] = {
        {"%e", 123456.789, 5, ".", "1.234"},
        {"%e", 123456.789, 9, ".", "1.234568e"},  // the exponent text is cut too
        {"%10.2f", 1.5, 4, ".", "    "},          // padding counts
        {"%-10.2f", 1.5, 6, ".", "1.50  "},
        {"%f", -INFINITY, 2, ".", "-i"},
        {"%.2f", 1.5, 2, "\xC2\xB7", "1"},  // the two-byte point is not split
        {"%.2f", 1.5, 3, "\xC2\xB7", "1\xC2\xB7"},
        {"%.30000f", 1.5, 100, ".", nullptr},  // trailing zeros until the end
    };
    for (const CutRow &row : rows) {
        char buf[256];
        memset(buf, '#', sizeof buf);
        FormatState st = state_over(buf, static_cast<size_t>(row.room));
        st.decimal_point = row.point;
        EXPECT_EQ(format_test::run(&st, row.format, row.x), -1) << row.format;
        std::string kept = row.kept != nullptr ? row.kept : "1.5" + std::string(row.room - 3, '0');
        EXPECT_EQ(format_test::written(st), kept) << row.format << " in " << row.room;
        EXPECT_EQ(st.count, static_cast<int32_t>(kept.size())) << row.format;
        EXPECT_EQ(st.buf_end, st.buf_pos) << "the buffer is closed";
        for (size_t i = static_cast<size_t>(row.room); i < sizeof buf; i++)
            ASSERT_EQ(buf[i], '#') << row.format << ": written past the window at " << i;
    }
}

TEST(EfgVerbs, RuneBufferTooSmall)
{
    char16_t buf[32];
    for (char16_t &unit : buf)
        unit = u'#';
    FormatState st = state_over(buf, 5 * sizeof(char16_t), true);
    EXPECT_EQ(format_test::run(&st, "%+e", 2.5), -1);
    EXPECT_EQ(format_test::written_runes(st), u"+2.50");
    EXPECT_EQ(st.count, 5);
    for (size_t i = 5; i < 32; i++)
        ASSERT_EQ(buf[i], u'#') << "written past the window at " << i;
    // An odd byte of room holds no Rune.
    FormatState odd = state_over(buf, 3, true);
    EXPECT_EQ(format_test::run(&odd, "%f", 1.0), -1);
    EXPECT_EQ(odd.count, 1);
}

// A flush callback that empties the window into a string lets a field of
// any length through a tiny buffer.
struct Sink {
    std::string text;
};

int flush_into_sink(FormatState *st)
{
    Sink *sink = static_cast<Sink *>(st->flush_arg);
    sink->text.append(st->buf_start, static_cast<size_t>(st->buf_pos - st->buf_start));
    st->buf_pos = st->buf_start;
    return 1;
}

TEST(EfgVerbs, FlushCallbackTakesTheWholeField)
{
    char buf[3];
    Sink sink;
    FormatState st = state_over(buf, sizeof buf);
    st.flush_fn = flush_into_sink;
    st.flush_arg = &sink;
    st.decimal_point = "\xE2\x80\xA4";
    int produced = format_test::run(&st, "%-+14.4e|", 31.4159);
    flush_into_sink(&st);
    EXPECT_EQ(produced, static_cast<int>(sink.text.size()));
    EXPECT_EQ(sink.text, "+3\xE2\x80\xA4"
                         "1416e+01   |");
    EXPECT_EQ(st.count, static_cast<int32_t>(sink.text.size()));
}

// ---------------------------------------------------------------------------
// The handler's contract, called directly.

int call_handler(FormatState *st, ...)
{
    va_list args;
    va_start(args, st);
    va_copy(st->args, args);
    int result = __efgfmt(st);
    va_end(st->args);
    va_end(args);
    return result;
}

TEST(EfgHandler, FlagsAndErrno)
{
    char buf[64];
    FormatState st = state_over(buf, sizeof buf);
    st.verb = 'g';
    st.flags = FF_WIDTH | FF_LEFT | FF_PLUS | FF_ZERO;
    st.width = 6;
    errno = 777;
    EXPECT_EQ(call_handler(&st, 1e-320), 0);  // its trial conversions underflow
    EXPECT_EQ(errno, 777);
    EXPECT_EQ(st.flags, 0u) << "flags are cleared after a finite value";
    EXPECT_EQ(format_test::written(st), "+9.99989e-321");

    FormatState special = state_over(buf, sizeof buf);
    special.verb = 'E';
    special.flags = FF_WIDTH | FF_LEFT | FF_PLUS | FF_ZERO | FF_PREC;
    special.width = 5;
    special.precision = 1;
    EXPECT_EQ(call_handler(&special, INFINITY), 0);
    EXPECT_EQ(special.flags, static_cast<uint64_t>(FF_WIDTH | FF_LEFT));
    EXPECT_EQ(format_test::written(special), "INF  ");
}

// Installed under another verb, the handler prints like e.
TEST(EfgHandler, OtherVerbsPrintLikeE)
{
    char buf[64];
    FormatState st = state_over(buf, sizeof buf);
    st.verb = 'A';
    EXPECT_EQ(call_handler(&st, 0.5), 0);
    EXPECT_EQ(format_test::written(st), "5.000000E-01");
    FormatState lower = state_over(buf, sizeof buf);
    lower.verb = 'q';
    EXPECT_EQ(call_handler(&lower, 0.5), 0);
    EXPECT_EQ(format_test::written(lower), "5.000000e-01");
}

// ---------------------------------------------------------------------------
// Differential run against a model of the layout rules.
//
// The model takes the same digits from double_to_digits and lays them out
// with plain string arithmetic, in the way the rules read: round the decimal
// string half up to the digits the precision keeps, pad with zeros, then
// place sign, padding and point.

struct Conversion {
    char verb;
    bool left, plus, space, alt, zero;
    int width;      // -1: none
    int precision;  // -1: none
};

// Decimal value digits * 10^exponent with no leading zeros ("0" for zero).
struct Decimal {
    std::string digits;
    int exponent;
};

// Rounds to `keep` digits (keep >= 0) half up at the first dropped digit.
Decimal round_to_digits(Decimal d, long keep)
{
    long length = static_cast<long>(d.digits.size());
    if (keep >= length)
        return d;
    bool up = keep >= 0 && d.digits[static_cast<size_t>(keep)] >= '5';
    std::string kept = d.digits.substr(0, static_cast<size_t>(std::max(0L, keep)));
    int exponent = d.exponent + static_cast<int>(length - std::max(0L, keep));
    if (up) {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[static_cast<size_t>(i)] == '9')
            kept[static_cast<size_t>(i--)] = '0';
        if (i >= 0)
            kept[static_cast<size_t>(i)]++;
        else
            kept.insert(kept.begin(), '1');
    }
    while (kept.size() > 1 && kept.back() == '0') {
        kept.pop_back();
        exponent++;
    }
    if (kept.empty() || kept == "0")
        return {"0", 0};
    return {kept, exponent};
}

// The decimal exponent of the first digit (0 for zero).
int scientific_exponent(const Decimal &d)
{
    return d.digits == "0" ? 0 : d.exponent + static_cast<int>(d.digits.size()) - 1;
}

// "int.frac" with `decimals` digits after the point (point kept when alt).
std::string model_fixed(const Decimal &value, int decimals, bool alt, const std::string &point)
{
    // Keep the digits down to 10^-decimals.
    long keep = static_cast<long>(value.digits.size()) + value.exponent + decimals;
    Decimal d = keep < 0 ? Decimal{"0", 0} : round_to_digits(value, keep);
    // The value in units of 10^-decimals, as a digit string.
    std::string units = d.digits;
    long shift = d.exponent + decimals;
    if (d.digits != "0")
        units += std::string(static_cast<size_t>(shift), '0');  // shift >= 0 after rounding
    if (units.size() < static_cast<size_t>(decimals) + 1)
        units.insert(0, static_cast<size_t>(decimals) + 1 - units.size(), '0');
    std::string integer = units.substr(0, units.size() - static_cast<size_t>(decimals));
    std::string fraction = units.substr(units.size() - static_cast<size_t>(decimals));
    return decimals > 0 || alt ? integer + point + fraction : integer;
}

std::string model_scientific(const Decimal &value, int decimals, bool alt, bool upper,
                             const std::string &point)
{
    Decimal d = round_to_digits(value, decimals + 1);
    int exponent = scientific_exponent(d);
    std::string mantissa =
        d.digits + std::string(static_cast<size_t>(decimals + 1) - d.digits.size(), '0');
    std::string text = mantissa.substr(0, 1);
    if (decimals > 0 || alt)
        text += point + mantissa.substr(1);
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%c%c%02d", upper ? 'E' : 'e', exponent < 0 ? '-' : '+',
             exponent < 0 ? -exponent : exponent);
    return text + suffix;
}

// Drops zeros at the end of the fraction, and the point when nothing is left.
std::string strip_fraction_zeros(std::string text, const std::string &point)
{
    size_t at = text.find(point);
    if (at == std::string::npos)
        return text;
    size_t end = text.find_first_of("eE");
    std::string suffix = end == std::string::npos ? "" : text.substr(end);
    std::string body = text.substr(0, end);
    while (body.size() > at + point.size() && body.back() == '0')
        body.pop_back();
    if (body.size() == at + point.size())
        body.resize(at);
    return body + suffix;
}

size_t count_characters(const std::string &text)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string model_format(const Conversion &conv, double x, const std::string &point)
{
    bool upper = conv.verb >= 'A' && conv.verb <= 'Z';
    char style = static_cast<char>(upper ? conv.verb - 'A' + 'a' : conv.verb);
    std::string body;
    std::string sign;
    if (std::isnan(x) || std::isinf(x)) {
        body = std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
        if (upper)
            for (char &c : body)
                c = static_cast<char>(toupper(c));
        size_t pad = conv.width > static_cast<int>(body.size()) ? conv.width - body.size() : 0;
        return conv.left ? body + std::string(pad, ' ') : std::string(pad, ' ') + body;
    }
    char digits[DIGIT_BUFFER_SIZE];
    int32_t exponent, count;
    double_to_digits(x, digits, &exponent, &count);
    Decimal value{digits, exponent};
    int prec = conv.precision < 0 ? 6 : conv.precision;
    if (style == 'f') {
        body = model_fixed(value, prec, conv.alt, point);
    } else if (style == 'g') {
        int p = prec == 0 ? 1 : prec;
        Decimal rounded = round_to_digits(value, p);
        int q = scientific_exponent(rounded);
        if (q >= -4 && q < p)
            body = model_fixed(rounded, p - 1 - q, conv.alt, point);
        else
            body = model_scientific(rounded, p - 1, conv.alt, upper, point);
        if (!conv.alt)
            body = strip_fraction_zeros(body, point);
    } else {
        body = model_scientific(value, prec, conv.alt, upper, point);
    }
    if (x < 0)
        sign = "-";
    else if (conv.plus)
        sign = "+";
    else if (conv.space)
        sign = " ";
    size_t length = sign.size() + count_characters(body);
    size_t pad = conv.width > static_cast<int>(length) ? conv.width - length : 0;
    if (conv.left)
        return sign + body + std::string(pad, ' ');
    if (conv.zero)
        return sign + std::string(pad, '0') + body;
    return std::string(pad, ' ') + sign + body;
}

std::string format_of(const Conversion &conv)
{
    std::string format = "%";
    if (conv.left)
        format += '-';
    if (conv.plus)
        format += '+';
    if (conv.space)
        format += ' ';
    if (conv.alt)
        format += '#';
    if (conv.zero)
        format += '0';
    if (conv.width >= 0)
        format += std::to_string(conv.width);
    if (conv.precision >= 0)
        format += "." + std::to_string(conv.precision);
    format += conv.verb;
    return format;
}

double random_value(std::mt19937_64 &random)
{
    switch (random() % 6) {
    case 0:  // any bit pattern, NaN and infinities included
        return std::bit_cast<double>(random());
    case 1: {  // log-uniform over the whole range
        std::uniform_real_distribution<double> decade(-323.0, 308.25);
        double x = std::pow(10.0, decade(random));
        return random() % 2 ? -x : x;
    }
    case 2: {  // near 1, where f and g meet
        std::uniform_real_distribution<double> decade(-6.0, 8.0);
        return std::pow(10.0, decade(random));
    }
    case 3: {  // short decimals, often exact halves after a few digits
        char text[40];
        snprintf(text, sizeof text, "%llu%se%d", static_cast<unsigned long long>(random() % 100000),
                 random() % 2 ? "5" : "", static_cast<int>(random() % 16) - 10);
        return strtod(text, nullptr);
    }
    case 4:  // runs of nines that carry
        return (1.0 - std::ldexp(1.0, -static_cast<int>(random() % 50 + 1))) *
               std::pow(10.0, static_cast<int>(random() % 20) - 10);
    default: {  // integers and zeros
        static const double SMALL[] = {0.0, -0.0, 1.0, 5.0, 9.0, 10.0, 95.0, 0.5};
        return random() % 2 ? SMALL[random() % 8] : static_cast<double>(random() % 100000000);
    }
    }
}

Conversion random_conversion(std::mt19937_64 &random)
{
    static const char VERBS[] = "efgEFG";
    Conversion conv{};
    conv.verb = VERBS[random() % 6];
    conv.left = random() % 5 == 0;
    conv.plus = random() % 5 == 0;
    conv.space = random() % 5 == 0;
    conv.alt = random() % 4 == 0;
    conv.zero = random() % 4 == 0;
    conv.width = random() % 3 == 0 ? -1 : static_cast<int>(random() % 30);
    int precision_kind = static_cast<int>(random() % 8);
    conv.precision = precision_kind == 0   ? -1
                     : precision_kind == 1 ? static_cast<int>(random() % 60)
                                           : static_cast<int>(random() % 18);
    if (conv.width == 0)
        conv.width = -1;  // a '0' there would be a flag
    return conv;
}

TEST(EfgVerbs, AgreesWithTheLayoutModel)
{
    std::mt19937_64 random(2024);
    const int64_t count = oracle_count(20000, 4000);
    const char *points[] = {".", ",", "\xC2\xB7"};
    int failures = 0;
    for (int64_t i = 0; i < count && failures < 20; i++) {
        double x = random_value(random);
        Conversion conv = random_conversion(random);
        std::string format = format_of(conv);
        const char *point = points[i % 8 == 0 ? 1 + random() % 2 : 0];
        std::string expected = model_format(conv, x, point);

        char buf[512];
        FormatState st = state_over(buf, sizeof buf);
        st.decimal_point = point;
        int result = format_test::run(&st, format.c_str(), x);
        std::string got = format_test::written(st);
        if (result < 0 || got != expected) {
            failures++;
            ADD_FAILURE() << format << " of " << std::hexfloat << x << std::defaultfloat << " ("
                          << x << ") point '" << point << "': got \"" << got << "\", model \""
                          << expected << "\"";
            continue;
        }
        if (i % 4 == 0 && strcmp(point, ".") == 0) {  // the same field in a Rune buffer
            std::u16string runes = format_runes(format.c_str(), x);
            if (runes != widen(expected)) {
                failures++;
                ADD_FAILURE() << format << " of " << x << " differs in a Rune buffer";
            }
        }
    }
}

// Where the digit string is exact (integers below 2^52), the C library's
// printf is an independent oracle for %f at any precision and for %e at a
// precision that keeps every digit.
TEST(EfgVerbs, AgreesWithPrintfOnExactIntegers)
{
    std::mt19937_64 random(99);
    const int64_t count = oracle_count(20000, 4000);
    for (int64_t i = 0; i < count; i++) {
        double x = static_cast<double>(random() >> (12 + random() % 52));
        if (random() % 2 && x != 0)
            x = -x;  // (a negative zero prints without its sign here)
        char format[16], expected[128];
        int digits = x == 0 ? 1 : static_cast<int>(floor(log10(fabs(x)))) + 1;
        if (i % 2 == 0)
            snprintf(format, sizeof format, "%%.%df", static_cast<int>(random() % 12));
        else
            snprintf(format, sizeof format, "%%.%de", digits - 1 + static_cast<int>(random() % 4));
        snprintf(expected, sizeof expected, format, x);
        ASSERT_EQ(format_bytes(format, x), expected) << format << " of " << x;
    }
}

}  // namespace
