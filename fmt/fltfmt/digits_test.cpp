// Digit generation: the unit steps on digit strings, the exponent text,
// power_of_ten, the exact leading digits and double_to_digits, with
// round-trip oracles over many random doubles.
#include <errno.h>
#include <float.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fmt/fltfmt/leading_digits.h"
#include "fmt/fltfmt/oracle_count.h"
#include "portrt/decimal.h"

namespace {

using fltfmt_test::oracle_count;

std::string digits_text(const char *digits, int32_t exponent)
{
    return std::string(digits) + "e" + std::to_string(exponent);
}

// ---------------------------------------------------------------------------
// digits_add_one / digits_subtract_one

struct StepRow {
    const char *before;
    int32_t n;
    const char *after;
    int result;
};

TEST(DigitsAddOne, Table)
{
    const StepRow rows[] = {
        {"999", 3, "100", 1},
        {"129", 2, "139", 0},
        {"129", 3, "130", 0},
        {"1", 1, "2", 0},
        {"9", 1, "1", 1},
        {"19999999999999999", 17, "20000000000000000", 0},
        {"99999999999999999", 17, "10000000000000000", 1},
        // Out-of-range counts change nothing (no write outside the digits).
        {"129", 18, "129", 0},
        {"129", -1, "129", 0},
        {"999", 0, "999", 0},
    };
    for (const StepRow &row : rows) {
        char s[DIGIT_BUFFER_SIZE] = {};
        strcpy(s, row.before);
        EXPECT_EQ(digits_add_one(s, row.n), row.result) << row.before << " n=" << row.n;
        EXPECT_STREQ(s, row.after) << row.before << " n=" << row.n;
    }
}

TEST(DigitsSubtractOne, Table)
{
    const StepRow rows[] = {
        {"100", 3, "999", 1},
        {"120", 3, "119", 0},
        {"120", 2, "110", 0},
        {"1", 1, "9", 1},
        {"2", 1, "1", 0},
        {"20000000000000000", 17, "19999999999999999", 0},
        {"10000000000000000", 17, "99999999999999999", 1},
        {"120", 18, "120", 0},
        {"120", 0, "120", 0},
    };
    for (const StepRow &row : rows) {
        char s[DIGIT_BUFFER_SIZE] = {};
        strcpy(s, row.before);
        EXPECT_EQ(digits_subtract_one(s, row.n), row.result) << row.before << " n=" << row.n;
        EXPECT_STREQ(s, row.after) << row.before << " n=" << row.n;
    }
}

// Adding and then subtracting one unit restores every 17-digit string (with
// the exponent change undone as well).
TEST(DigitsSteps, AddThenSubtractRestores)
{
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; i++) {
        char s[DIGIT_BUFFER_SIZE];
        uint64_t v = 10000000000000000u + random() % 90000000000000000u;
        if (i % 4 == 0)  // many trailing nines, where carries run far
            v = v - v % 1000000 + 999999;
        snprintf(s, sizeof s, "%llu", static_cast<unsigned long long>(v));
        std::string before = s;
        int carried = digits_add_one(s, 17);
        int borrowed = digits_subtract_one(s, 17);
        if (carried) {
            // 10000000000000000 one place up minus one unit of the new place
            // is 99999999999999999 one place down: restored only for 9...9.
            EXPECT_EQ(before, "99999999999999999");
            EXPECT_EQ(borrowed, 1);
        } else {
            EXPECT_EQ(before, s);
            EXPECT_EQ(borrowed, 0) << before;
        }
    }
}

// ---------------------------------------------------------------------------
// format_exponent

TEST(FormatExponent, Table)
{
    struct Row {
        int32_t exponent;
        int upper;
        const char *text;
    };
    const Row rows[] = {
        {0, 0, "e+00"},
        {-7, 0, "e-07"},
        {100, 0, "e+100"},
        {5, 1, "E+05"},
        {308, 1, "E+308"},
        {-324, 0, "e-324"},
        {10, 0, "e+10"},
        {-10, 0, "e-10"},
        {9, 0, "e+09"},
        {INT32_MAX, 0, "e+2147483647"},
        {INT32_MIN, 1, "E-2147483648"},
    };
    for (const Row &row : rows) {
        char buffer[16];
        memset(buffer, 'x', sizeof buffer);
        format_exponent(buffer, row.exponent, row.upper);
        EXPECT_STREQ(buffer, row.text) << row.exponent;
        size_t length = strlen(row.text);
        for (size_t i = length + 1; i < sizeof buffer; i++)
            EXPECT_EQ(buffer[i], 'x') << "written past the NUL for " << row.exponent;
    }
}

// ---------------------------------------------------------------------------
// power_of_ten

// x as a double: the x87 unit of 32-bit x86 keeps the expected products and
// quotients below wider until they are stored, as power_of_ten stores its own.
double as_double(double x)
{
    volatile double stored = x;
    return stored;
}

TEST(PowerOfTen, TableEntriesAreNearestDoubles)
{
    for (int32_t k = 0; k < 160; k++) {
        char text[16];
        snprintf(text, sizeof text, "1e%d", k);
        double expected = strtod(text, nullptr);  // the C library as oracle
        EXPECT_EQ(power_of_ten(k), expected) << text;
        EXPECT_EQ(power_of_ten(-k), as_double(1.0 / expected)) << "-" << text;
    }
}

TEST(PowerOfTen, BeyondTheTable)
{
    EXPECT_EQ(power_of_ten(160), as_double(1e159 * 1e1));
    EXPECT_EQ(power_of_ten(300), as_double(1e159 * 1e141));
    EXPECT_EQ(power_of_ten(319), as_double(as_double(1e159 * 1e159) * 1e1));
    EXPECT_TRUE(std::isfinite(power_of_ten(308)));
    EXPECT_TRUE(std::isinf(power_of_ten(309)));
    EXPECT_EQ(power_of_ten(-400), 0.0);
    EXPECT_EQ(power_of_ten(INT32_MIN), 0.0);
    EXPECT_TRUE(std::isinf(power_of_ten(INT32_MAX)));
}

// The loop power_of_ten used to run: factors of 1e159 until the exponent is
// within the table, however long that takes.
double power_of_ten_by_every_factor(int32_t n)
{
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    double p;
    if (m < 160) {
        p = strtod(("1e" + std::to_string(m)).c_str(), nullptr);
    } else {
        p = 1e159;
        m -= 159;
        while (m >= 160) {
            p = as_double(p * 1e159);
            m -= 159;
        }
        p = as_double(p * strtod(("1e" + std::to_string(m)).c_str(), nullptr));
    }
    return n < 0 ? as_double(1.0 / p) : p;
}

// Stopping once the product is infinite changes no result: the same bits
// (zeros positive) at the edges of the finite range, around every multiple
// of the factor and at the ends of int32_t.
TEST(PowerOfTen, SameResultsAsEveryFactor)
{
    std::vector<int32_t> exponents;
    for (int32_t n = -700; n <= 700; n++)
        exponents.push_back(n);
    for (int32_t k = 1; k <= 20; k++)
        for (int32_t d = -2; d <= 2; d++)
            for (int32_t sign : {-1, 1})
                exponents.push_back(sign * (159 * k + d));
    for (int32_t n : {INT32_MIN, INT32_MIN + 1, INT32_MIN + 159, INT32_MAX, INT32_MAX - 1,
                      INT32_MAX - 159, 1000000, -1000000})
        exponents.push_back(n);
    for (int32_t n : exponents) {
        const double expected = power_of_ten_by_every_factor(n);
        EXPECT_EQ(std::bit_cast<uint64_t>(power_of_ten(n)), std::bit_cast<uint64_t>(expected))
            << "10^" << n;
    }
}

// ---------------------------------------------------------------------------
// leading_digits: the 17 digits are exactly the truncated decimal expansion.
// Oracle: std::to_chars at 780 significant digits is exact for every double
// (no double has more than 767), so its first 17 digits are the truncation.

void expect_exact_leading_digits(double f)
{
    char digits[MAX_SIGNIFICANT_DIGITS];
    int32_t q = leading_digits(f, digits);
    char text[900];
    auto result = std::to_chars(text, text + sizeof text, f, std::chars_format::scientific, 780);
    ASSERT_EQ(result.ec, std::errc());
    *result.ptr = '\0';
    std::string expected;
    expected += text[0];
    expected.append(text + 2, 16);
    int32_t expected_q = atoi(strchr(text, 'e') + 1);
    ASSERT_EQ(std::string(digits, 17), expected) << std::hexfloat << f;
    ASSERT_EQ(q, expected_q) << std::hexfloat << f;
}

TEST(LeadingDigits, PowersOfTenAndNeighbours)
{
    for (int32_t k = -323; k <= 308; k++) {
        double p = strtod(("1e" + std::to_string(k)).c_str(), nullptr);
        expect_exact_leading_digits(p);
        expect_exact_leading_digits(std::nextafter(p, 0.0));
        expect_exact_leading_digits(std::nextafter(p, INFINITY));
    }
    expect_exact_leading_digits(std::numeric_limits<double>::max());
    expect_exact_leading_digits(std::numeric_limits<double>::min());
    expect_exact_leading_digits(std::numeric_limits<double>::denorm_min());
    for (int32_t k = -1074; k <= 1023; k++)
        expect_exact_leading_digits(std::ldexp(1.0, k));
}

TEST(LeadingDigits, RandomBitPatterns)
{
    std::mt19937_64 random(11);
    int64_t count = oracle_count(50000, 5000);
    for (int64_t i = 0; i < count; i++) {
        double f = std::bit_cast<double>(random() >> 1);  // sign bit clear
        if (!std::isfinite(f) || f == 0)
            continue;
        expect_exact_leading_digits(f);
        if (HasFatalFailure())
            return;
    }
}

// ---------------------------------------------------------------------------
// double_to_digits: fixed results

struct DigitsRow {
    double x;
    const char *digits;
    int32_t exponent;
};

TEST(DoubleToDigits, Table)
{
    const DigitsRow rows[] = {
        {0.1, "1", -1},
        {0.3, "3", -1},
        {1.0 / 3, "3333333333333333", -16},
        {100, "1", 2},
        {123.456, "123456", -3},
        {1.7976931348623157e308, "17976931348623157", 292},
        {1e-309, "1", -309},
        {1e23, "1", 23},
        {1e22, "1", 22},
        {1, "1", 0},
        {-2.5, "25", -1},
        // The exact leading digits are ...13, which read back; a rounded
        // floating-point scaling would have started from ...14 instead.
        {2.2250738585072014e-308, "22250738585072013", -324},
        // Not always the shortest: the round-up step turns ...992 (the
        // shortest) into ...993, a tie that reads back as the even ...992.
        {9007199254740992.0, "9007199254740993", 0},
        {5e-310, "5", -310},
    };
    for (const DigitsRow &row : rows) {
        char digits[DIGIT_BUFFER_SIZE];
        int32_t exponent = 0, count = 0;
        double_to_digits(row.x, digits, &exponent, &count);
        EXPECT_STREQ(digits, row.digits) << row.x;
        EXPECT_EQ(exponent, row.exponent) << row.x;
        EXPECT_EQ(count, static_cast<int32_t>(strlen(row.digits))) << row.x;
    }
}

TEST(DoubleToDigits, Zeros)
{
    for (double zero : {0.0, -0.0}) {
        char digits[DIGIT_BUFFER_SIZE];
        int32_t exponent = 99, count = 99;
        double_to_digits(zero, digits, &exponent, &count);
        EXPECT_STREQ(digits, "0");
        EXPECT_EQ(exponent, 0);
        EXPECT_EQ(count, 1);
    }
}

// Below about 1e-311 string_to_double reads every candidate as 0: the digits
// then stay as the tenth correction left them.
TEST(DoubleToDigits, SmallestSubnormalKeepsSeventeenDigits)
{
    char digits[DIGIT_BUFFER_SIZE];
    int32_t exponent = 0, count = 0;
    double_to_digits(5e-324, digits, &exponent, &count);
    EXPECT_EQ(count, 17);
    EXPECT_EQ(std::string(digits).substr(0, 13), "4940656458412");
    EXPECT_EQ(exponent, -340);
}

TEST(DoubleToDigits, PreservesErrno)
{
    for (double x : {5e-324, 1e-311, 0.1, 1e308, 0.0}) {
        errno = 4321;
        char digits[DIGIT_BUFFER_SIZE];
        int32_t exponent, count;
        double_to_digits(x, digits, &exponent, &count);
        EXPECT_EQ(errno, 4321) << x;
    }
}

// ---------------------------------------------------------------------------
// double_to_digits: the round-trip oracle.
//
// Inputs: random bit patterns, magnitudes spread evenly over the decades,
// subnormals from 1e-310 up, and short decimals (the values people write).
// Each result must be a digit string of 1 to 17 digits, first not '0', last
// not '0', that reads back as the value through std::from_chars and through
// string_to_double.  How often it is longer than the shortest string
// (std::to_chars) is counted and reported, not required.

double random_input(std::mt19937_64 &random, int64_t i)
{
    constexpr double SMALLEST = 1e-310;
    switch (i % 4) {
    case 0:  // any bit pattern
        for (;;) {
            double f = std::bit_cast<double>(random());
            if (std::isfinite(f) && std::fabs(f) >= SMALLEST)
                return f;
        }
    case 1: {  // log-uniform magnitude over [1e-310, 1.8e308)
        std::uniform_real_distribution<double> decade(-310.0, 308.25);
        double f = std::pow(10.0, decade(random));
        return std::isfinite(f) && f >= SMALLEST ? f : 1.0;
    }
    case 2: {  // subnormals in [1e-310, 2^-1022)
        constexpr uint64_t NEAREST = std::bit_cast<uint64_t>(SMALLEST);
        constexpr uint64_t LOW = NEAREST + (std::bit_cast<double>(NEAREST) < SMALLEST);
        uint64_t bits = LOW + random() % ((uint64_t{1} << 52) - LOW);
        return std::bit_cast<double>(bits);
    }
    default: {  // a short decimal: up to 8 digits and a moderate exponent
        char text[40];
        snprintf(text, sizeof text, "%llue%d",
                 static_cast<unsigned long long>(random() % 100000000 + 1),
                 static_cast<int>(random() % 80) - 40);
        return strtod(text, nullptr);
    }
    }
}

struct OracleTotals {
    std::atomic<int64_t> checked{0};
    std::atomic<int64_t> longer_than_shortest{0};
    std::atomic<int64_t> other_digits_than_shortest{0};  // same length or longer
    std::atomic<int64_t> failures{0};
    std::mutex mutex;
    std::vector<std::string> first_failures;
};

void record_failure(OracleTotals &totals, double x, const std::string &what)
{
    if (totals.failures++ < 10) {
        char text[200];
        snprintf(text, sizeof text, "%a (%.17g): %s", x, x, what.c_str());
        std::lock_guard<std::mutex> guard(totals.mutex);
        totals.first_failures.push_back(text);
    }
}

void check_digits(OracleTotals &totals, double x)
{
    char digits[DIGIT_BUFFER_SIZE];
    int32_t exponent = 0, count = 0;
    double_to_digits(x, digits, &exponent, &count);
    double f = std::fabs(x);
    std::string text = digits_text(digits, exponent);
    size_t length = strlen(digits);
    if (count < 1 || count > MAX_SIGNIFICANT_DIGITS || length != static_cast<size_t>(count))
        return record_failure(totals, x, "bad count " + std::to_string(count) + " for " + text);
    if (digits[0] == '0' || digits[count - 1] == '0')
        return record_failure(totals, x, "leading or trailing zero in " + text);
    for (int32_t i = 0; i < count; i++) {
        if (digits[i] < '0' || digits[i] > '9')
            return record_failure(totals, x, "not a digit in " + text);
    }
    // The C++ library's from_chars rounds twice in the x87 unit of 32-bit
    // x86 (FLT_EVAL_METHOD 2), so there string_to_double is the only judge.
    double by_library = 0;
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), by_library);
    if (FLT_EVAL_METHOD == 0 && (parsed.ec != std::errc() || by_library != f))
        return record_failure(totals, x, text + " reads back differently (from_chars)");
    if (string_to_double(text.c_str(), nullptr) != f)
        return record_failure(totals, x, text + " reads back differently (string_to_double)");

    char shortest[40];
    auto result =
        std::to_chars(shortest, shortest + sizeof shortest, f, std::chars_format::scientific);
    std::string shortest_digits;
    for (char *p = shortest; p < result.ptr && *p != 'e'; p++) {
        if (*p >= '0' && *p <= '9')
            shortest_digits += *p;
    }
    if (count > static_cast<int32_t>(shortest_digits.size()))
        totals.longer_than_shortest++;
    if (shortest_digits != digits)
        totals.other_digits_than_shortest++;
    totals.checked++;
}

TEST(DoubleToDigits, RoundTripOracle)
{
    const int64_t total = oracle_count(1000000, 40000);
    const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    OracleTotals totals;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&totals, t, threads, total] {
            std::mt19937_64 random(1000 + t);  // fixed seeds: reproducible
            for (int64_t i = t; i < total; i += threads)
                check_digits(totals, random_input(random, i));
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    for (const std::string &failure : totals.first_failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(totals.failures.load(), 0);
    EXPECT_EQ(totals.checked.load(), total);
    const double checked = static_cast<double>(std::max<int64_t>(1, totals.checked.load()));
    char summary[200];
    snprintf(summary, sizeof summary,
             "of %lld results %lld longer than the shortest (%.4f%%), %lld other digits (%.4f%%)",
             static_cast<long long>(totals.checked.load()),
             static_cast<long long>(totals.longer_than_shortest.load()),
             100.0 * static_cast<double>(totals.longer_than_shortest.load()) / checked,
             static_cast<long long>(totals.other_digits_than_shortest.load()),
             100.0 * static_cast<double>(totals.other_digits_than_shortest.load()) / checked);
    RecordProperty("shortness", summary);
    printf("[ oracle   ] %s\n", summary);
}

// Regression: a floating-point scaling f * 10^-e starts these 11 to 24 units
// of the 17th digit away from the exact digits, beyond the ten corrections,
// and the result then did not read back.
TEST(DoubleToDigits, ValuesThatDefeatedFloatingPointScaling)
{
    struct Row {
        double x;
        const char *leading;  // the exact first 17 digits
    };
    const Row rows[] = {
        {0x1.f1abadb575d2p+587, "98471259265468494"},   // scaled digits 24 units high
        {0x1.8df5df82abdb6p-881, "96421472382679240"},  // 17 units low
        {0x1.9325fc75818c2p+743, "72863786390169765"},  // 15 units high
        {0x1.35be1e57a2756p-582, "76436988567396855"},  // 14 units low
        {0x1.f0634c5070d49p-599, "93457423480503198"},  // 11 units low
    };
    for (const Row &row : rows) {
        char leading[MAX_SIGNIFICANT_DIGITS];
        leading_digits(row.x, leading);
        EXPECT_EQ(std::string(leading, 17), row.leading) << std::hexfloat << row.x;
        OracleTotals totals;
        check_digits(totals, row.x);
        for (const std::string &failure : totals.first_failures)
            ADD_FAILURE() << failure;
    }
}

// Every power of two and its neighbours from 1e-310 up, where the binade
// edge makes the lower rounding interval half as wide.
TEST(DoubleToDigits, PowersOfTwoReadBack)
{
    OracleTotals totals;
    for (int32_t k = -1030; k <= 1023; k++) {
        double p = std::ldexp(1.0, k);
        for (double x : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)}) {
            if (std::isfinite(x) && x >= 1e-310)
                check_digits(totals, x);
        }
    }
    for (const std::string &failure : totals.first_failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(totals.failures.load(), 0);
}

}  // namespace
