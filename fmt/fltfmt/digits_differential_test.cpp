// double_to_digits against the reference, double_to_digits_exact: the same
// digits, exponent, count and errno for every double tried, which the fast
// generation computes itself (it asks the reference only for quotients it
// cannot settle, and the tests count those).
//
// Inputs: random bit patterns of every exponent (a million a run, more with
// PORTRT_ORACLE_COUNT), every power of two and of ten with its neighbours,
// runs of doubles around every power of ten,
// every binade of the subnormals, the doubles around the readable limit
// near 1e-311 and around 2^-1022, integers from 2^53 to 2^64 with their
// neighbours, short decimals at every scale and the ends of the range; a
// sample of them again under every rounding mode.
#include <errno.h>
#include <fenv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "fmt/fltfmt/decimal_reference.h"
#include "fmt/fltfmt/digit_generation.h"
#include "fmt/fltfmt/oracle_count.h"
#include "portrt/decimal.h"
#include "portrt/format.h"

namespace {

using fltfmt_test::for_each_case;
using fltfmt_test::oracle_count;
using fltfmt_test::oracle_threads;

// The fixed sets are sized for an ordinary build; the reference costs tens
// of microseconds a value, ten times that under a sanitizer.
constexpr int SIZE = fltfmt_test::SANITIZED ? 1 : 10;

constexpr int ERRNO_MARK = 4321;

struct Result {
    std::string digits;
    int32_t exponent;
    int32_t count;
    int saved_errno;

    bool operator==(const Result &) const = default;
};

std::string describe(const Result &r)
{
    return r.digits + "e" + std::to_string(r.exponent) + " (count " + std::to_string(r.count) +
           ", errno " + std::to_string(r.saved_errno) + ")";
}

template <typename Digits>
Result run(Digits digits_of, double x)
{
    char digits[DIGIT_BUFFER_SIZE];
    memset(digits, '#', sizeof digits);
    Result r{};
    errno = ERRNO_MARK;
    digits_of(x, digits, &r.exponent, &r.count);
    r.saved_errno = errno;
    // Callers read the digits up to the NUL, which must lie within them.
    const void *nul = memchr(digits, '\0', sizeof digits);
    r.digits = nul != nullptr ? std::string(digits, static_cast<const char *>(nul) - digits)
                              : std::string("no NUL");
    return r;
}

// What a comparison found: values compared, values where the fast generation
// gave no result and the reference stepped in, and the first differences.
struct Tally {
    std::atomic<int64_t> checked{0};
    std::atomic<int64_t> unsettled{0};
    std::atomic<int64_t> differences{0};
    std::mutex mutex;
    std::vector<std::string> first_differences;

    void check(double x)
    {
        checked++;
        const Result expected = run(portrt_fmt::double_to_digits_exact, x);
        const Result got = run(double_to_digits, x);
        char fast_digits[DIGIT_BUFFER_SIZE];
        int32_t exponent, count;
        if (!portrt_fmt::double_to_digits_fast(x, fast_digits, &exponent, &count))
            unsettled++;
        if (got == expected)
            return;
        if (differences++ < 10) {
            char text[100];
            snprintf(text, sizeof text, "%a (%.17g, bits %016llx)", x, x,
                     static_cast<unsigned long long>(std::bit_cast<uint64_t>(x)));
            std::lock_guard<std::mutex> guard(mutex);
            first_differences.push_back(std::string(text) + ": got " + describe(got) +
                                        ", reference " + describe(expected));
        }
    }

    // Every value agrees, and the fast generation settled all but `unsettled`.
    void expect_agreement(int64_t allowed_unsettled = 0)
    {
        for (const std::string &difference : first_differences)
            ADD_FAILURE() << difference;
        EXPECT_EQ(differences.load(), 0) << "of " << checked.load();
        EXPECT_LE(unsettled.load(), allowed_unsettled) << "of " << checked.load();
    }
};

// Each value and both its neighbours, within the finite doubles.
void check_with_neighbours(Tally &tally, double x)
{
    for (double y : {std::nextafter(x, 0.0), x, std::nextafter(x, INFINITY)}) {
        if (std::isfinite(y) && y > 0) {
            tally.check(y);
            tally.check(-y);
        }
    }
}

// splitmix64: value i of a run depends on i only, however the run is
// spread over threads.
uint64_t mix(uint64_t i)
{
    uint64_t z = i + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// A random bit pattern, of any sign and exponent; the non-finite ones
// (exponent field all ones) become subnormals.
double random_double(uint64_t i)
{
    uint64_t bits = mix(i);
    if (((bits >> 52) & 0x7FF) == 0x7FF)
        bits &= ~(uint64_t{0x7FF} << 52);
    return std::bit_cast<double>(bits);
}

TEST(DigitsDifferential, RandomBitPatterns)
{
    const int64_t total = oracle_count(1000000, 20000);
    const int threads = oracle_threads(16);
    Tally tally;
    for_each_case(threads, total,
                  [&tally](int64_t i) { tally.check(random_double(static_cast<uint64_t>(i))); });
    EXPECT_EQ(tally.checked.load(), total);
    tally.expect_agreement();
    printf("[ oracle   ] %lld random doubles on %d threads, %lld unsettled\n",
           static_cast<long long>(tally.checked.load()), threads,
           static_cast<long long>(tally.unsettled.load()));
}

TEST(DigitsDifferential, PowersOfTwoAndTen)
{
    Tally tally;
    for (int32_t k = -1074; k <= 1023; k++)
        check_with_neighbours(tally, std::ldexp(1.0, k));
    for (int32_t k = -323; k <= 308; k++)
        check_with_neighbours(tally, strtod(("1e" + std::to_string(k)).c_str(), nullptr));
    tally.expect_agreement();
}

// Runs of doubles on both sides of every normal power of ten: just below
// one, the readable interval reaches 10^17 units of the 17th digit or stops
// just short of it, and the steps end at the power itself or at 17 nines.
TEST(DigitsDifferential, AroundEveryPowerOfTen)
{
    Tally tally;
    for (int32_t k = -307; k <= 308; k++) {
        const uint64_t bits =
            std::bit_cast<uint64_t>(strtod(("1e" + std::to_string(k)).c_str(), nullptr));
        for (uint64_t b = bits - 4 * SIZE; b <= bits + 4 * SIZE; b++) {
            const double x = std::bit_cast<double>(b);
            if (std::isfinite(x))
                tally.check(x);
        }
    }
    tally.expect_agreement();
}

// Each binade [2^(b-1), 2^b) x 2^-1074 of the subnormals: its ends and
// random mantissas inside it.
TEST(DigitsDifferential, SubnormalBinades)
{
    Tally tally;
    std::mt19937_64 random(31);
    for (int32_t b = 1; b <= 52; b++) {
        const uint64_t low = uint64_t{1} << (b - 1);
        const uint64_t high = (uint64_t{1} << b) - 1;
        tally.check(std::bit_cast<double>(low));
        tally.check(std::bit_cast<double>(high));
        for (int i = 0; i < 4 * SIZE; i++)
            tally.check(std::bit_cast<double>(low + random() % (high - low + 1)));
    }
    tally.expect_agreement();
}

// The top three subnormal binades, 2^-1025 to 2^-1022, which the closed
// forms take where the interval is narrow enough, at random.
TEST(DigitsDifferential, TopSubnormalBinades)
{
    const int64_t total = oracle_count(30000, 1000);
    const int threads = oracle_threads(16);
    Tally tally;
    for_each_case(threads, total, [&tally](int64_t i) {
        const uint64_t bits = mix(static_cast<uint64_t>(i) + 77777);
        const uint64_t stored = (uint64_t{1} << 49) + bits % (uint64_t{7} << 49);
        tally.check(std::bit_cast<double>(stored | (bits & (uint64_t{1} << 63))));
    });
    tally.expect_agreement();
}

// Runs of consecutive doubles where the rules change: the readable limit
// (candidates whose decimal exponent falls below -310 read as 0, which
// leaves every double below about 1e-311 with its 17 digits plus ten
// units), the scale 1e-310 above it, and the smallest normal binade, whose
// lower neighbour is no closer.
TEST(DigitsDifferential, AroundTheReadableLimitAndTheSmallestNormal)
{
    Tally tally;
    for (double centre : {1e-311, 1e-310, 0x1p-1022}) {
        const uint64_t bits = std::bit_cast<uint64_t>(centre);
        for (uint64_t b = bits - 100 * SIZE; b <= bits + 100 * SIZE; b++)
            tally.check(std::bit_cast<double>(b));
    }
    // Whole decades below the limit, where every result is the ten passes'.
    std::mt19937_64 random(37);
    for (int i = 0; i < 100 * SIZE; i++) {
        const uint64_t below_limit = std::bit_cast<uint64_t>(1e-311);
        tally.check(std::bit_cast<double>(1 + random() % below_limit));
    }
    tally.expect_agreement();
}

// Integers from 2^53 to 2^64: all exact, many of them whole numbers of the
// 17th digit's unit, where the quotients are whole numbers too.
TEST(DigitsDifferential, LargeIntegers)
{
    Tally tally;
    std::mt19937_64 random(41);
    for (int32_t b = 53; b < 64; b++) {
        for (int i = 0; i < 30 * SIZE; i++) {
            const uint64_t v = (uint64_t{1} << b) | (random() & ((uint64_t{1} << b) - 1));
            check_with_neighbours(tally, static_cast<double>(v));
        }
        // Round integers: a few significant digits followed by zeros.
        for (int i = 0; i < 10 * SIZE; i++) {
            uint64_t v = (uint64_t{1} << b) + random() % (uint64_t{1} << b);
            const uint64_t unit = static_cast<uint64_t>(std::pow(10.0, random() % 17));
            v -= v % unit;
            check_with_neighbours(tally, static_cast<double>(v));
        }
    }
    check_with_neighbours(tally, 18446744073709551616.0);  // 2^64
    tally.expect_agreement();
}

// Decimals of one to six digits at every decimal exponent of the doubles.
TEST(DigitsDifferential, ShortDecimalsAtEveryScale)
{
    Tally tally;
    std::mt19937_64 random(43);
    for (int32_t scale = -330; scale <= 308; scale++) {
        for (int i = 0; i < 6 + SIZE; i++) {
            const int digits = 1 + i % 6;
            uint64_t v = 1 + random() % static_cast<uint64_t>(std::pow(10.0, digits));
            char text[48];
            snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(v),
                     scale - digits + 1);
            const double x = strtod(text, nullptr);
            if (std::isfinite(x) && x != 0)
                tally.check(x);
        }
    }
    tally.expect_agreement();
}

TEST(DigitsDifferential, EndsOfTheRange)
{
    Tally tally;
    for (double x : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::denorm_min(), 0.0, -0.0, 1.0, 0.1})
        check_with_neighbours(tally, x);
    tally.check(0.0);
    tally.check(-0.0);
    tally.expect_agreement();
}

// The digits are those that read back when reading rounds to nearest,
// whatever the rounding mode of the caller: both sides work in integers,
// and the reference makes its trial reads in round-to-nearest, so that a
// candidate past the largest double overflows there instead of reading
// back as DBL_MAX (as ldexp gives it toward zero).  Each mode runs a sample
// of the classes above, and the largest double gives its 17 digits in all.
TEST(DigitsDifferential, EveryRoundingMode)
{
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const int64_t count = oracle_count(20000, 1000);
    for (int mode : modes) {
        SCOPED_TRACE("rounding mode " + std::to_string(mode));
        ASSERT_EQ(fesetround(mode), 0);
        Tally tally;
        for (double x : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                         std::numeric_limits<double>::denorm_min(), 1.0, 0.1, 1e-311, 1e-310})
            check_with_neighbours(tally, x);
        for (int32_t k = -1074; k <= 1023; k += 7)
            check_with_neighbours(tally, std::ldexp(1.0, k));
        for (int64_t i = 0; i < count; i++) {
            const double x = random_double(static_cast<uint64_t>(i) + 1000000007u * mode);
            tally.check(x);
        }
        for (double x : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
            const Result r = run(double_to_digits, x);
            EXPECT_EQ(r.digits, "17976931348623157");
            EXPECT_EQ(r.exponent, 292);
        }
        fesetround(FE_TONEAREST);
        tally.expect_agreement();
    }
}

// Under flush-to-zero and denormals-are-zero (the MXCSR bits that
// -ffast-math start-up code sets) both conversions and both references still
// work on the bits: the digits of a subnormal, and the reading of them, are
// those of the default environment.
TEST(DigitsDifferential, FlushToZeroAndDenormalsAreZero)
{
#if defined(__SSE2__)
    std::vector<double> subnormals;
    std::mt19937_64 random(47);
    for (int32_t b = 1; b <= 52; b++) {
        const uint64_t low = uint64_t{1} << (b - 1);
        for (int i = 0; i < 3; i++)
            subnormals.push_back(std::bit_cast<double>(low + random() % low));
    }
    subnormals.push_back(std::bit_cast<double>(uint64_t{0x000FFFFFFFFFFFFF}));
    // The digits and their reading in the default environment (below about
    // 1e-311 the digits read as 0).
    std::vector<Result> expected;
    std::vector<uint64_t> read_bits;
    std::vector<std::string> printed;
    const auto print = [](double x) {
        char text[400];
        format_to_buffer(text, sizeof text, "%g %.3e %+.320f", x, x, x);
        return std::string(text);
    };
    for (double x : subnormals) {
        printed.push_back(print(-x));
        expected.push_back(run(double_to_digits, x));
        const std::string text =
            expected.back().digits + "e" + std::to_string(expected.back().exponent);
        read_bits.push_back(std::bit_cast<uint64_t>(string_to_double(text.c_str(), nullptr)));
    }

    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040);  // FTZ and DAZ
    Tally tally;
    std::vector<Result> got;
    std::vector<uint64_t> read_fast, read_exact;
    for (size_t i = 0; i < subnormals.size(); i++) {
        const double x = subnormals[i];
        tally.check(x);
        tally.check(-x);
        got.push_back(run(double_to_digits, x));
        EXPECT_EQ(print(-x), printed[i]);
        const std::string text = expected[i].digits + "e" + std::to_string(expected[i].exponent);
        read_fast.push_back(std::bit_cast<uint64_t>(string_to_double(text.c_str(), nullptr)));
        read_exact.push_back(
            std::bit_cast<uint64_t>(portrt_fmt::string_to_double_exact(text.c_str(), nullptr)));
    }
    _mm_setcsr(saved);
    tally.expect_agreement();
    for (size_t i = 0; i < subnormals.size(); i++) {
        EXPECT_EQ(got[i], expected[i]) << describe(got[i]) << " vs " << describe(expected[i]);
        EXPECT_EQ(read_fast[i], read_bits[i]) << describe(expected[i]);
        EXPECT_EQ(read_exact[i], read_bits[i]) << describe(expected[i]);
    }
#else
    GTEST_SKIP() << "no MXCSR on this machine";
#endif
}

}  // namespace
