// string_to_double: fixed rows for the grammar, errno and the special words;
// regression rows for faults of the plain algorithm; and differential runs
// against std::from_chars (which rounds correctly) over random inputs.
// PORTRT_ORACLE_COUNT sets the number of random values for long runs.

#include <errno.h>
#include <float.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "portrt/decimal.h"

namespace {

constexpr int ERRNO_SENTINEL = 12345;  // what errno holds before each call

uint64_t bits_of(double x)
{
    return std::bit_cast<uint64_t>(x);
}
double from_bits(uint64_t b)
{
    return std::bit_cast<double>(b);
}

struct Converted {
    uint64_t bits;
    ptrdiff_t used;  // characters consumed
    int err;         // errno after the call, ERRNO_SENTINEL when untouched
};

Converted convert(const std::string &text)
{
    const char *end = nullptr;
    errno = ERRNO_SENTINEL;
    double r = string_to_double(text.c_str(), &end);
    Converted c{bits_of(r), end - text.c_str(), errno};
    return c;
}

// The oracle: std::from_chars on the number itself (it takes neither white
// space nor '+').  Out-of-range results are the signed infinity here, since
// callers only pass texts whose decimal exponent is within +-310.
struct Oracle {
    uint64_t bits;
    ptrdiff_t used;
};

Oracle oracle(const std::string &number)
{
    const char *p = number.c_str();
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    double v = 0;
    const char *used;
    if constexpr (FLT_EVAL_METHOD == 0) {
        auto r = std::from_chars(p, number.c_str() + number.size(), v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range)
            v = HUGE_VAL;
        used = r.ptr;
    } else {
        // In the x87 unit of 32-bit x86 (FLT_EVAL_METHOD 2) from_chars rounds
        // some short texts twice; the C library's strtod reads them exactly.
        char *end;
        v = strtod(p, &end);
        used = end;
    }
    if (negative)
        v = -v;
    return {bits_of(v), used - number.c_str()};
}

// The decimal exponent d of 0.D x 10^d for a plain decimal text, or a large
// sentinel when the text has no non-zero digit.
long decimal_exponent(const std::string &t)
{
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-')
        i++;
    long position = 0, before_point = 0;
    bool point = false, found = false;
    for (; i < t.size() && (isdigit((unsigned char)t[i]) || t[i] == '.'); i++) {
        if (t[i] == '.') {
            point = true;
            continue;
        }
        if (!found && t[i] != '0') {
            found = true;
            position = point ? -before_point : 0;
        }
        if (!found && point)
            before_point++;
        if (found && !point)
            position++;
    }
    if (!found)
        return 100000;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        long e = strtol(t.c_str() + i + 1, nullptr, 10);  // saturates
        position += e > 1000000000 ? 1000000000 : e < -1000000000 ? -1000000000 : e;
    }
    return position;
}

long oracle_count()
{
    const char *s = getenv("PORTRT_ORACLE_COUNT");
    long n = s ? strtol(s, nullptr, 10) : 0;
    return n > 0 ? n : 250000;
}

// Checks one text against the oracle: bits, end pointer and errno (which
// only an overflow may set here).  Returns false on a mismatch, after
// reporting it, so loops can stop at the first few failures.
bool agrees_with_oracle(const std::string &prefix, const std::string &number,
                        const std::string &suffix)
{
    std::string text = prefix + number + suffix;
    Oracle want = oracle(number);
    Converted got = convert(text);
    bool overflow = (want.bits & ~(uint64_t(1) << 63)) == 0x7FF0000000000000;
    int want_err = overflow ? ERANGE : ERRNO_SENTINEL;
    ptrdiff_t want_used = ptrdiff_t(prefix.size()) + want.used;
    if (got.bits == want.bits && got.used == want_used && got.err == want_err)
        return true;
    ADD_FAILURE() << "text \"" << (text.size() > 200 ? text.substr(0, 200) + "..." : text)
                  << "\" (length " << text.size() << "): got bits " << std::hex << got.bits
                  << " want " << want.bits << std::dec << ", used " << got.used << " want "
                  << want_used << ", errno " << got.err << " want " << want_err;
    return false;
}

// ------------------------------------------------------------ fixed rows

struct Row {
    const char *text;
    uint64_t bits;
    int used;
    int err;  // ERANGE, or ERRNO_SENTINEL for untouched
    const char *why;
};

constexpr uint64_t PLUS_INF = 0x7FF0000000000000;
constexpr uint64_t MINUS_INF = 0xFFF0000000000000;
constexpr uint64_t NAN_BITS = 0x7FF0000000000001;
// make_nan's bits as its caller has them: the i386 ABI returns a double in
// the x87 unit, whose loads quiet a signaling NaN.
#if defined(__i386__)
constexpr uint64_t RETURNED_NAN_BITS = NAN_BITS | 0x0008000000000000;
#else
constexpr uint64_t RETURNED_NAN_BITS = NAN_BITS;
#endif
constexpr int KEEP = ERRNO_SENTINEL;

const Row GRAMMAR_ROWS[] = {
    {"0.1", 0x3FB999999999999A, 3, KEEP, ""},
    {"9007199254740993", 0x4340000000000000, 16, KEEP, "tie to even, down"},
    {"9007199254740995", 0x4340000000000002, 16, KEEP, "tie to even, up"},
    {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF, 22, KEEP, "largest"},
    {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF, 22, KEEP, "below the top midpoint"},
    {"1.8e308", PLUS_INF, 7, ERANGE, "overflow in the final scaling reports ERANGE"},
    {"-1.8e308", MINUS_INF, 8, ERANGE, "overflow in the final scaling reports ERANGE"},
    {"1e311", PLUS_INF, 5, ERANGE, "decimal exponent above 310"},
    {"-1e311", MINUS_INF, 6, ERANGE, "decimal exponent above 310"},
    {"1e-311", 0x000001D74124E3D1, 6, KEEP, "subnormal"},
    {"1e-312", 0, 6, ERANGE, "decimal exponent below -310"},
    {"5e-324", 0, 6, ERANGE, "decimal exponent below -310"},
    {"-1e-400", 0, 7, ERANGE, "underflow is +0"},
    {"-0", 0, 2, KEEP, ""},
    {"-0.0e5", 0, 6, KEEP, ""},
    {"0e999999", 0, 8, KEEP, ""},
    {"  -inf", MINUS_INF, 6, ERANGE, ""},
    {"INFINITY", PLUS_INF, 8, ERANGE, ""},
    {"+InFiNiTy", PLUS_INF, 9, ERANGE, ""},
    {"infinit", PLUS_INF, 3, ERANGE, ""},
    {"NaN", RETURNED_NAN_BITS, 3, KEEP, ""},
    {" \t\n\v\f\rnan(", RETURNED_NAN_BITS, 9, KEEP, ""},
    {"-nan", 0, 0, KEEP, "no sign before nan"},
    {"+nan", 0, 0, KEEP, "no sign before nan"},
    {"in", 0, 0, KEEP, ""},
    {"\xC9nf", 0, 0, KEEP, "bytes from 0x80 compare as they are"},
    {".", 0, 0, KEEP, ""},
    {"+", 0, 0, KEEP, ""},
    {"-.", 0, 0, KEEP, ""},
    {" ", 0, 0, KEEP, ""},
    {"", 0, 0, KEEP, ""},
    {" .e5", 0, 0, KEEP, ""},
    {"e5", 0, 0, KEEP, ""},
    {"- 1", 0, 0, KEEP, "no white space after the sign"},
    {"1e", 0x3FF0000000000000, 1, KEEP, ""},
    {"1e+", 0x3FF0000000000000, 1, KEEP, ""},
    {"1E-x", 0x3FF0000000000000, 1, KEEP, ""},
    {"12abc", 0x4028000000000000, 2, KEEP, ""},
    {"0x10", 0, 1, KEEP, "no hexadecimal forms"},
    {"1.5.3", 0x3FF8000000000000, 3, KEEP, ""},
    {"1e5-3", 0x40F86A0000000000, 3, KEEP, ""},
    {"000123", 0x405EC00000000000, 6, KEEP, ""},
    {"123.", 0x405EC00000000000, 4, KEEP, ""},
    {".123e3", 0x405EC00000000000, 6, KEEP, ""},
    {"0.000123e6", 0x405EC00000000000, 10, KEEP, ""},
    {"+1.e+0", 0x3FF0000000000000, 6, KEEP, ""},
    {"-2.5E-1", 0xBFD0000000000000, 7, KEEP, ""},
    {"1000000000000000000000000", 0x44EA784379D99DB4, 25, KEEP, "trailing zeros without a point"},
    {"9007199254740993.000000000000000000001", 0x4340000000000001, 38, KEEP,
     "mid's digits end before D's: a later non-zero digit of D is above the tie"},
    {"9007199254740993.000000000000000000000", 0x4340000000000000, 38, KEEP,
     "mid's digits end before D's: later zeros keep the tie"},
    {"9007199254740992.999999999999999999999", 0x4340000000000000, 38, KEEP, "just below the tie"},
    {"0.9999999999999999999", 0x3FF0000000000000, 21, KEEP,
     "nine leading 9s: the rounded mantissa carries to 2^56"},
    {"999999999.99999999999", 0x41CDCD6500000000, 21, KEEP,
     "nine leading 9s: the seed's upper word is 2^28"},
    {"1.7976931348623159e308", PLUS_INF, 22, ERANGE,
     "rounds up past the largest double: ldexp overflows with ERANGE"},
    {"2.2250738585072014e-308", 0x0010000000000000, 23, KEEP, "smallest normal"},
    {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF, 23, KEEP,
     "double rounding below 2^-1022: rounded at 53 bits, then again by ldexp"},
    {"2.2250738585072012e-308", 0x0010000000000000, 23, KEEP,
     "double rounding below 2^-1022: above the midpoint"},
    {"1.1125369292536007e-308", 0x0008000000000000, 23, KEEP,
     "2^-1023, a subnormal with one bit less"},
    {"1e2147483647", PLUS_INF, 12, ERANGE, "exponent digits overflow 32 bits"},
    {"1e2147483648", PLUS_INF, 12, ERANGE, "exponent digits overflow 32 bits"},
    {"1e4294967297", PLUS_INF, 12, ERANGE, "exponent wraps to 1 in 32 bits"},
    {"1e-4294967295", 0, 13, ERANGE, "exponent wraps to 1 in 32 bits"},
    {"0.001e-2147483647", 0, 17, ERANGE, "point position plus exponent overflows"},
    {"1000e2147483647", PLUS_INF, 15, ERANGE, "point position plus exponent overflows"},
    {"1e99999999999999999999999999999", PLUS_INF, 31, ERANGE, "exponent saturates"},
    {"0e-99999999999999999999999999999", 0, 32, KEEP, "zero with a huge exponent"},
};

TEST(StringToDouble, GrammarErrnoAndSpecialWords)
{
    for (const Row &row : GRAMMAR_ROWS) {
        Converted got = convert(row.text);
        EXPECT_EQ(got.bits, row.bits) << "text \"" << row.text << "\" " << row.why;
        EXPECT_EQ(got.used, row.used) << "text \"" << row.text << "\" " << row.why;
        EXPECT_EQ(got.err, row.err) << "text \"" << row.text << "\" " << row.why;
    }
}

TEST(StringToDouble, NullEndPointerAndNoNumber)
{
    errno = ERRNO_SENTINEL;
    EXPECT_EQ(string_to_double("3.5", nullptr), 3.5);
    EXPECT_EQ(string_to_double("junk", nullptr), 0.0);
    EXPECT_EQ(errno, ERRNO_SENTINEL);
    const char *text = "  +x";
    const char *end = nullptr;
    string_to_double(text, &end);
    EXPECT_EQ(end, text) << "end is the very start, before the white space";
}

// --------------------------------------------------- long and huge inputs

struct LongRow {
    std::string text;
    std::string same_as;  // a short text of the same value
    const char *why;
};

TEST(StringToDouble, DigitsPastTheKeptLimit)
{
    const std::string z1500(1500, '0');
    const std::string z1434(1434, '0');
    const LongRow rows[] = {
        {"1" + z1500 + "e-1450", "1e50",
         "skipped integer digits still move the point (read as 0.1)"},
        {"1" + z1500 + ".25e-1450", "1e50", "skipped integer digits before a point"},
        {"0.000" + std::string(1449, '3') + "4" + std::string(100, '7') + "e3",
         "0." + std::string(1449, '3') + "4",
         "fraction digits past the limit do not move the point"},
        // 9007199254740993 is halfway between two doubles; a non-zero digit
        // after the 1450 kept ones makes it above the tie.
        {"9007199254740993" + z1434 + "1e-1435", "9007199254740994",
         "sticky: a skipped non-zero digit breaks a tie upwards"},
        {"9007199254740993" + z1434 + "0000000001e-1444", "9007199254740994",
         "sticky: a far skipped digit breaks a tie upwards"},
        {"9007199254740993." + z1434 + z1500 + "1", "9007199254740994",
         "sticky: skipped fraction digit breaks a tie"},
        {"9007199254740993" + z1434 + z1500 + "e-2934", "9007199254740992",
         "skipped zeros keep the tie, to even"},
        {"9007199254740995." + z1500 + z1500 + "0", "9007199254740996",
         "trailing zeros past the limit keep the tie, to even"},
    };
    for (const LongRow &row : rows) {
        Converted got = convert(row.text);
        Converted want = convert(row.same_as);
        EXPECT_EQ(got.bits, want.bits) << row.why;
        EXPECT_EQ(got.used, ptrdiff_t(row.text.size())) << row.why;
    }
}

TEST(StringToDouble, ExponentArithmeticSaturates)
{
    const std::string m(1000000, '0');
    const LongRow rows[] = {
        {"1e" + m + "5", "1e5", "a million exponent digits"},
        {"1e-" + m + "5", "1e-5", "a million negative exponent digits"},
        {"0." + m + "1e1000001", "1", "a million leading zeros after the point"},
        {"0." + m + "12345e1000003", "123.45", "leading zeros after the point"},
        {m + "7.5", "7.5", "a million leading zeros before the point"},
        {"0." + m + "1", "1e-400", "a million zeros make a tiny number"},
        {"1e" + std::string(1000000, '9'), "1e400", "exponent of a million nines"},
    };
    for (const LongRow &row : rows) {
        Converted got = convert(row.text);
        Converted want = convert(row.same_as);
        EXPECT_EQ(got.bits, want.bits) << row.why;
        EXPECT_EQ(got.err, want.err) << row.why;
        EXPECT_EQ(got.used, ptrdiff_t(row.text.size())) << row.why;
    }
}

// The longest strings the scaling can build: all 1450 kept digits with the
// decimal exponent at its limits (under the address sanitizer these run the
// work area to its end).
TEST(StringToDouble, LongestInputsAtTheExponentLimits)
{
    std::mt19937_64 rng(1450);
    const char fills[] = {'9', '1', '5', 'r'};
    for (char fill : fills) {
        for (long d : {310L, 309L, 308L, 1L, 0L, -1L, -300L, -308L, -309L, -310L}) {
            std::string digits(1450, fill);
            if (fill == 'r')
                for (char &c : digits)
                    c = char('0' + rng() % 10);
            digits[0] = fill == 'r' ? '7' : fill;
            std::string number = "0." + digits + "e" + std::to_string(d);
            EXPECT_TRUE(agrees_with_oracle("", number, "")) << "d " << d;
        }
    }
}

// ---------------------------------------------------- special-value helpers

TEST(SpecialValues, BitPatternsAndTests)
{
    EXPECT_EQ(bits_of(make_nan()), RETURNED_NAN_BITS);
    EXPECT_EQ(bits_of(make_infinity(1)), PLUS_INF);
    EXPECT_EQ(bits_of(make_infinity(0)), PLUS_INF);
    EXPECT_EQ(bits_of(make_infinity(-7)), MINUS_INF);
    EXPECT_EQ(bits_of(make_infinity(INT32_MIN)), MINUS_INF);

    struct TestRow {
        uint64_t x;
        int nan, inf_plus, inf_minus, inf_any;
    };
    const TestRow rows[] = {
        {NAN_BITS, 1, 0, 0, 0}, {0x7FF8000000000000, 1, 0, 0, 0}, {0xFFFFFFFFFFFFFFFF, 1, 0, 0, 0},
        {PLUS_INF, 0, 1, 0, 1}, {MINUS_INF, 0, 0, 1, 1},          {0x7FEFFFFFFFFFFFFF, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},        {0x8000000000000000, 0, 0, 0, 0},
    };
    for (const TestRow &r : rows) {
        double x = from_bits(r.x);
        EXPECT_EQ(test_nan(x), r.nan) << std::hex << r.x;
        EXPECT_EQ(test_infinity(x, 1), r.inf_plus) << std::hex << r.x;
        EXPECT_EQ(test_infinity(x, 5), r.inf_plus) << std::hex << r.x;
        EXPECT_EQ(test_infinity(x, -1), r.inf_minus) << std::hex << r.x;
        EXPECT_EQ(test_infinity(x, 0), r.inf_any) << std::hex << r.x;
    }
}

// ------------------------------------------------------------ the oracles

std::string shortest(double x)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// x with `digits` significant digits, correctly rounded, in e-notation.
std::string rounded(double x, int digits)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, digits - 1);
    return std::string(buf, r.ptr);
}

// The first `digits` of the 17-digit form, truncated.
std::string truncated(double x, int digits)
{
    std::string s = rounded(x, 17);
    size_t e = s.find('e');
    size_t keep = (x < 0 ? 1 : 0) + 1 + (digits > 1 ? digits : 0);
    return s.substr(0, keep) + s.substr(e);
}

double random_double(std::mt19937_64 &rng, bool subnormal)
{
    uint64_t b = rng();
    if (subnormal) {
        // Exponent field 0, mantissa above 1e-311 / 2^-1074 (about 2024).
        b &= 0x800FFFFFFFFFFFFF;
        if ((b & 0x000FFFFFFFFFFFFF) < 4096)
            b |= 4096;
    } else {
        uint64_t e = 1 + (b >> 52 & 0x7FF) % 2046;
        b = (b & 0x800FFFFFFFFFFFFF) | e << 52;
    }
    return from_bits(b);
}

enum PrintedForm { FormShortest, Form17Digits, FormTruncated, FormRounded };

// Runs one printed form of count random doubles through the oracle.  The
// forms are separate tests so that a parallel run spreads them.
void run_printed_form(PrintedForm form, long count, bool subnormal)
{
    std::mt19937_64 rng(uint64_t(form) * 2 + subnormal);
    int failures = 0;
    for (long i = 0; i < count && failures < 10; i++) {
        double x = random_double(rng, subnormal);
        int k = 1 + int(rng() % 16);
        std::string f = form == FormShortest    ? shortest(x)
                        : form == Form17Digits  ? rounded(x, 17)
                        : form == FormTruncated ? truncated(x, k)
                                                : rounded(x, k);
        if (decimal_exponent(f) < -MAX_DECIMAL_EXPONENT)
            continue;
        if (!agrees_with_oracle("", f, ""))
            failures++;
    }
}

// Four forms of oracle_count() values: a million inputs by default.
TEST(StringToDoubleOracle, NormalShortest)
{
    run_printed_form(FormShortest, oracle_count(), false);
}
TEST(StringToDoubleOracle, Normal17Digits)
{
    run_printed_form(Form17Digits, oracle_count(), false);
}
TEST(StringToDoubleOracle, NormalTruncated)
{
    run_printed_form(FormTruncated, oracle_count(), false);
}
TEST(StringToDoubleOracle, NormalRounded)
{
    run_printed_form(FormRounded, oracle_count(), false);
}
TEST(StringToDoubleOracle, SubnormalShortest)
{
    run_printed_form(FormShortest, oracle_count() / 10, true);
}
TEST(StringToDoubleOracle, Subnormal17Digits)
{
    run_printed_form(Form17Digits, oracle_count() / 10, true);
}
TEST(StringToDoubleOracle, SubnormalTruncated)
{
    run_printed_form(FormTruncated, oracle_count() / 10, true);
}
TEST(StringToDoubleOracle, SubnormalRounded)
{
    run_printed_form(FormRounded, oracle_count() / 10, true);
}

// The exact decimal expansion of the midpoint between x and the next double
// up, as a digit string and a decimal exponent (value 0.digits x 10^exp).
void midpoint_digits(double x, std::string &digits, long &exp)
{
    long double lo = x, hi = std::nextafter(x, HUGE_VAL);
    long double mid = (lo + hi) / 2;  // exact: 64-bit mantissa
    static char buf[1400];
    snprintf(buf, sizeof buf, "%.1200Le", mid);
    std::string s = buf;
    size_t e = s.find('e');
    digits = s.substr(0, 1) + s.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    exp = strtol(s.c_str() + e + 1, nullptr, 10) + 1;
}

// Exact halfway cases go to the even neighbour; a digit above or below the
// midpoint, however far out (past the kept-digit limit too), decides.
void run_midpoints(uint64_t seed, long count, bool subnormal)
{
    std::mt19937_64 rng(seed);
    int failures = 0;
    for (long i = 0; i < count && failures < 10; i++) {
        double x = std::fabs(random_double(rng, subnormal));
        if (x == 0x1.fffffffffffffp1023)
            continue;
        double up = std::nextafter(x, HUGE_VAL);
        std::string digits;
        long exp;
        midpoint_digits(x, digits, exp);
        if (exp < -MAX_DECIMAL_EXPONENT)
            continue;
        uint64_t even = (bits_of(x) & 1) == 0 ? bits_of(x) : bits_of(up);
        // Far out: up to 1800 digits, so past the 1450 kept ones at times.
        size_t far = digits.size() + rng() % 1800;
        std::string above = digits + std::string(far - digits.size(), '0') + "1";
        std::string below = digits;
        below.back()--;
        below += std::string(far - digits.size(), '9');
        struct {
            std::string d;
            uint64_t want;
        } cases[] = {{digits, even}, {above, bits_of(up)}, {below, bits_of(x)}};
        for (auto &c : cases) {
            std::string text = "0." + c.d + "e" + std::to_string(exp);
            Converted got = convert(text);
            if (got.bits == c.want && got.used == ptrdiff_t(text.size()) &&
                got.err == ERRNO_SENTINEL)
                continue;
            failures++;
            ADD_FAILURE() << "midpoint above " << std::hex << bits_of(x) << " text "
                          << text.substr(0, 80) << "... length " << std::dec << text.size()
                          << ": got " << std::hex << got.bits << " want " << c.want;
        }
    }
}

TEST(StringToDoubleOracle, NormalMidpoints)
{
    run_midpoints(3, oracle_count() / 50, false);
}

TEST(StringToDoubleOracle, SubnormalMidpoints)
{
    run_midpoints(4, oracle_count() / 100, true);
}

// Random digit strings of 20 to 800 digits with the point anywhere.
TEST(StringToDoubleOracle, LongDigitStrings)
{
    std::mt19937_64 rng(5);
    const long count = oracle_count() / 25;
    int failures = 0;
    for (long i = 0; i < count && failures < 10; i++) {
        size_t n = 20 + rng() % 781;
        std::string s(n, '0');
        for (char &c : s)
            c = char('0' + rng() % 10);
        if (rng() % 4 == 0) {  // a run of zeros inside
            size_t from = 1 + rng() % (n - 1);
            std::fill(s.begin() + long(from), s.begin() + long(from + rng() % (n - from)), '0');
        }
        size_t point = rng() % (s.size() + 1);
        long e = long(rng() % 640) - 320 - long(point);
        std::string number = rng() % 2 ? "-" : "";
        number.append(s, 0, point);
        number += '.';
        number.append(s, point);
        number += 'e';
        number += std::to_string(e);
        long d = decimal_exponent(number);
        if (d < -MAX_DECIMAL_EXPONENT || d > MAX_DECIMAL_EXPONENT)
            continue;
        if (!agrees_with_oracle("", number, ""))
            failures++;
    }
}

// White space and a sign before the number, junk after it: the end pointer
// must land just after the number.
TEST(StringToDoubleOracle, WhiteSpaceSignsAndTrailingJunk)
{
    std::mt19937_64 rng(6);
    const char *spaces = " \t\n\v\f\r";
    const char *junk[] = {"",   "x",  "e",   "E+", "e-", " 1",  ",5",
                          "-2", "+3", "e+x", "_",  "\n", "ee1", "inf"};
    const long count = oracle_count() / 5;
    int failures = 0;
    for (long i = 0; i < count && failures < 10; i++) {
        double x = std::fabs(random_double(rng, rng() % 8 == 0));
        std::string number = rng() % 2 ? shortest(x) : rounded(x, 1 + rng() % 17);
        if (decimal_exponent(number) < -MAX_DECIMAL_EXPONENT)
            continue;
        std::string prefix;
        for (size_t k = rng() % 4; k > 0; k--)
            prefix += spaces[rng() % 6];
        unsigned sign = rng() % 3;
        if (sign == 1)
            number = "+" + number;
        if (sign == 2)
            number = "-" + number;
        if (!agrees_with_oracle(prefix, number, junk[rng() % 14]))
            failures++;
    }
}

// Each line: float16, float32 and float64 bit patterns in hex, then the text.
TEST(StringToDoubleOracle, SampleFile)
{
#ifdef PORTRT_SOURCE_DIR
    const std::string path = PORTRT_SOURCE_DIR "/../shared/fxx-sample.txt";
#else
    // The build may not pass the source directory: this file sits in fmt/.
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../../shared/fxx-sample.txt";
#endif
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        GTEST_SKIP() << path << " is absent";
    char line[4096];
    long checked = 0;
    int failures = 0;
    while (fgets(line, sizeof line, f) && failures < 10) {
        char h[16], s[16], d[32], text[4096];
        if (sscanf(line, "%15s %15s %31s %4095s", h, s, d, text) != 4)
            continue;
        std::string t = text;
        long e = decimal_exponent(t);
        if (e < -MAX_DECIMAL_EXPONENT || (e > MAX_DECIMAL_EXPONENT && e != 100000))
            continue;
        uint64_t want = strtoull(d, nullptr, 16);
        Converted got = convert(t);
        checked++;
        if (got.bits == want && got.used == ptrdiff_t(t.size()))
            continue;
        failures++;
        ADD_FAILURE() << "line " << line << "got " << std::hex << got.bits;
    }
    fclose(f);
    EXPECT_GT(checked, 0);
}

}  // namespace
