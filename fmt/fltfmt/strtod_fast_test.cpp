// string_to_double (the fast conversion) against string_to_double_exact (the
// reference), bit for bit on the value, on errno and on the end pointer, over
// random texts of every class the fast conversion treats differently: short
// texts, 15 to 20 digits at every decimal exponent, the 19/20-digit border,
// 20 to 800 digits, texts within a unit of their last digit from a halfway
// point between doubles (up to the 800 kept digits and past them), subnormals,
// the +-310/311 decimal-exponent borders, the overflow border, and white
// space, signs and trailing junk.  The halfway texts are also checked against
// the double they must round to, computed here in exact decimal arithmetic.
//
// The classes run on several threads.  PORTRT_ORACLE_COUNT sets the total
// number of texts for long runs (spread over the classes in the proportions
// below); the default is a million, fewer under a sanitizer.

#include <errno.h>
#include <fenv.h>
#include <stdint.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fmt/fltfmt/decimal_reference.h"
#include "fmt/fltfmt/oracle_count.h"
#include "fmt/fltfmt/strtod_halfway.h"
#include "fmt/fltfmt/strtod_halfway_texts.h"
#include "portrt/decimal.h"

namespace {

using strtod_texts::add_unit;
using strtod_texts::Decimal;
using strtod_texts::halfway_above;
using strtod_texts::subtract_unit;

constexpr int ERRNO_SENTINEL = 4321;  // errno before each call
constexpr uint64_t LARGEST_BITS = 0x7FEFFFFFFFFFFFFF;

uint64_t bits_of(double x)
{
    return std::bit_cast<uint64_t>(x);
}

struct Outcome {
    uint64_t bits;
    ptrdiff_t used;
    int err;  // ERRNO_SENTINEL when untouched
    bool operator==(const Outcome &) const = default;
};

template <typename Convert>
Outcome run(Convert convert, const std::string &text)
{
    const char *end = nullptr;
    errno = ERRNO_SENTINEL;
    const double r = convert(text.c_str(), &end);
    return {bits_of(r), end - text.c_str(), errno};
}

std::string shorten(const std::string &text)
{
    return text.size() <= 120 ? text
                              : text.substr(0, 60) + "..." + text.substr(text.size() - 40) +
                                    " (length " + std::to_string(text.size()) + ")";
}

std::string describe(const Outcome &o)
{
    char buf[96];
    snprintf(buf, sizeof buf, "bits %016llx used %td errno %d", (unsigned long long)o.bits, o.used,
             o.err);
    return buf;
}

// Empty when the fast conversion agrees with the reference on text (and,
// when `want` is given, both give those bits); otherwise what differs.
std::string disagreement(const std::string &text, const uint64_t *want = nullptr)
{
    const Outcome fast = run(string_to_double, text);
    const Outcome exact = run(portrt_fmt::string_to_double_exact, text);
    if (fast == exact && (want == nullptr || fast.bits == *want))
        return "";
    std::string s =
        "text \"" + shorten(text) + "\": fast " + describe(fast) + ", reference " + describe(exact);
    if (want != nullptr) {
        char buf[40];
        snprintf(buf, sizeof buf, ", want bits %016llx", (unsigned long long)*want);
        s += buf;
    }
    return s;
}

// ----------------------------------------------------------- text layouts

using Rng = std::mt19937_64;

long pick(Rng &rng, long low, long high)  // uniform in [low, high]
{
    return low + long(rng() % uint64_t(high - low + 1));
}

std::string random_digits(Rng &rng, long n)
{
    std::string s(size_t(n), '0');
    for (char &c : s)
        c = char('0' + rng() % 10);
    s[0] = char('1' + rng() % 9);
    const unsigned shape = unsigned(rng() % 8);
    if (shape == 0 && n > 2) {  // a run of zeros or nines inside
        const long from = pick(rng, 1, n - 1);
        std::fill(s.begin() + from, s.begin() + pick(rng, from, n), rng() % 2 ? '0' : '9');
    } else if (shape == 1 && n > 1) {  // a tail of zeros or nines
        std::fill(s.begin() + pick(rng, 1, n - 1), s.end(), rng() % 2 ? '0' : '9');
    }
    return s;
}

std::string exponent_text(Rng &rng, long e)
{
    std::string s = rng() % 4 == 0 ? "E" : "e";
    if (e < 0)
        s += '-';
    else if (rng() % 3 == 0)
        s += '+';
    if (rng() % 8 == 0)
        s += std::string(size_t(pick(rng, 1, 3)), '0');
    return s + std::to_string(e < 0 ? -e : e);
}

// A text of value 0.digits x 10^d in one of several layouts: the point at
// the front, after the first digit, anywhere or where the exponent needs
// none, with leading zeros or an exponent of zero at times.
std::string layout(Rng &rng, const std::string &digits, long d)
{
    const long n = long(digits.size());
    std::string s;
    if (rng() % 6 == 0)
        s += std::string(size_t(pick(rng, 1, 4)), '0');
    switch (rng() % 4) {
    case 0: return s + "0." + digits + exponent_text(rng, d);
    case 1: return s + digits.substr(0, 1) + "." + digits.substr(1) + exponent_text(rng, d - 1);
    case 2: {
        const long point = pick(rng, 0, n);
        s += digits.substr(0, size_t(point));
        if (point < n || rng() % 2)
            s += ".";
        return s + digits.substr(size_t(point)) + exponent_text(rng, d - point);
    }
    default:
        if (d >= 0 && d <= n)
            return s + digits.substr(0, size_t(d)) + "." + digits.substr(size_t(d));
        if (d > n && d - n <= 40)
            return s + digits + std::string(size_t(d - n), '0') + (rng() % 2 ? "." : "");
        if (d < 0 && d >= -40)
            return s + "0." + std::string(size_t(-d), '0') + digits;
        return s + digits + exponent_text(rng, d - n);
    }
}

std::string maybe_negative(Rng &rng, std::string text)
{
    if (rng() % 2)
        text.insert(text.begin(), '-');
    return text;
}

uint64_t random_finite_bits(Rng &rng, bool subnormal)
{
    const uint64_t b = rng() & 0x000FFFFFFFFFFFFF;
    if (subnormal)
        return b == 0 ? 1 : b;
    return b | uint64_t(1 + rng() % 2046) << 52;
}

// ------------------------------------------------------------- the classes

std::string short_text(Rng &rng)
{
    return maybe_negative(rng,
                          layout(rng, random_digits(rng, pick(rng, 1, 8)), pick(rng, -25, 25)));
}

std::string digits_15_to_20(Rng &rng)
{
    return maybe_negative(rng,
                          layout(rng, random_digits(rng, pick(rng, 15, 20)), pick(rng, -311, 311)));
}

// 18 to 21 digits shaped around 10^19: w + 1 reaching 10^19, all nines,
// a one followed by zeros, a 20th digit of 0, 1, 5 or 9.
std::string around_19_digits(Rng &rng)
{
    const long n = pick(rng, 18, 21);
    std::string s;
    switch (rng() % 5) {
    case 0: s = std::string(size_t(n), '9'); break;
    case 1:
        s = std::string(size_t(n), '0');
        s[0] = '1';
        break;
    case 2:
        s = std::string(19, '9') + random_digits(rng, 2);
        s.resize(size_t(n));
        break;
    case 3:
        s = random_digits(rng, 19) + "0159"[rng() % 4] + "0";
        s.resize(size_t(n));
        break;
    default: s = random_digits(rng, n); break;
    }
    if (rng() % 4 == 0)
        s.back() = char('0' + rng() % 10);
    return maybe_negative(rng, layout(rng, s, pick(rng, -311, 311)));
}

std::string digits_20_to_800(Rng &rng)
{
    const long n = rng() % 4 == 0 ? pick(rng, 20, 800) : pick(rng, 20, 60);
    return maybe_negative(rng, layout(rng, random_digits(rng, n), pick(rng, -311, 311)));
}

// A digit count for a text near a halfway point: most often near the
// halfway point's own length, at times at or past the kept digits.
long halfway_digit_count(Rng &rng, long own)
{
    switch (rng() % 8) {
    case 0: return pick(rng, 1, 25);
    case 1: return pick(rng, 17, 60);
    case 2: return own + pick(rng, -3, 3);
    case 3: return portrt_fmt::HALFWAY_KEPT_DIGITS + pick(rng, -2, 2);
    case 4: return pick(rng, MAX_KEPT_DIGITS - 2, MAX_KEPT_DIGITS + 3);
    default: return pick(rng, 1, own + 40);
    }
}

// A text within one unit of its last digit from the halfway point above the
// double with these bits, and the bits it must round to when that is known:
// when d >= -310 (below, the text reads as 0) and the text has 18 digits or
// more, so that one unit of its last digit, at most 10^-17 of its value, is
// less than the half unit of the double, more than 2^-54 of it.
struct Expected {
    std::string text;
    uint64_t bits;
    bool known;
};

Expected near_halfway(Rng &rng, uint64_t bits)
{
    const Decimal h = halfway_above(bits);
    long n = std::max(1L, halfway_digit_count(rng, long(h.digits.size())));
    std::string s = h.digits;
    long d = h.d;
    int side;  // where the text lies: -1 below the halfway point, 0 on it, 1 above
    if (n < long(s.size())) {
        s.resize(size_t(n));  // cut: below, as the halfway point has more digits
        side = -1;
        if (rng() % 2) {
            d += add_unit(s);
            side = 1;
        }
    } else {
        s += std::string(size_t(n) - s.size(), '0');
        switch (rng() % 4) {
        case 0: side = 0; break;
        case 1:
            d += add_unit(s);
            side = 1;
            break;
        case 2:
            d -= subtract_unit(s);
            side = -1;
            break;
        default:  // a non-zero digit far out: a sticky one past the kept digits
            s += std::string(size_t(pick(rng, 0, 1600)), '0') + char('1' + rng() % 9);
            side = 1;
            break;
        }
    }
    const uint64_t even = (bits & 1) == 0 ? bits : bits + 1;
    // Above the largest double, bits + 1 is the infinity's.
    const uint64_t want = side < 0 ? bits : side > 0 ? bits + 1 : even;
    return {layout(rng, s, d), want, d >= -MAX_DECIMAL_EXPONENT && s.size() >= 18};
}

uint64_t random_bits_near_halfways(Rng &rng)
{
    switch (rng() % 8) {
    case 0: return random_finite_bits(rng, true);
    case 1: return LARGEST_BITS - rng() % 4;
    case 2: return (uint64_t(1 + rng() % 3) << 52) - 2 + rng() % 4;  // the lowest normals
    default: return random_finite_bits(rng, false);
    }
}

// Digits written by the C library (%.*g and %.*e), as programs print them.
std::string printed(Rng &rng, double x)
{
    char buf[64];
    const int digits = int(pick(rng, 1, 17));
    snprintf(buf, sizeof buf, rng() % 2 ? "%.*g" : "%.*e", digits, x);
    return buf;
}

std::string subnormal_text(Rng &rng)
{
    const uint64_t bits = random_finite_bits(rng, rng() % 4 != 0);
    double x = std::bit_cast<double>(bits);
    if (rng() % 2 == 0)
        x = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFF) | uint64_t(1 + rng() % 3) << 52);
    if (rng() % 3 == 0)
        return near_halfway(rng, bits_of(x)).text;
    return maybe_negative(rng, printed(rng, x));
}

// d at -311, -310, 310 and 311, and the overflow border just above the
// largest double.
std::string exponent_border(Rng &rng)
{
    static const long borders[] = {-311, -310, 310, 311};
    const long d = borders[rng() % 4];
    std::string s = random_digits(rng, rng() % 2 ? pick(rng, 1, 20) : pick(rng, 1, 900));
    if (rng() % 3 == 0)
        s = std::string(size_t(pick(rng, 1, 30)), rng() % 2 ? '9' : '1');
    return maybe_negative(rng, layout(rng, s, d));
}

std::string overflow_border(Rng &rng)
{
    if (rng() % 2)
        return maybe_negative(rng, near_halfway(rng, LARGEST_BITS - rng() % 2).text);
    // 1.7976931348623157e308 .. 1.7976931348623159e308, any length
    std::string s = "17976931348623" + random_digits(rng, pick(rng, 1, 30));
    s[14] = "5678"[rng() % 4];
    return maybe_negative(rng, layout(rng, s, 309));
}

// White space, signs and junk around numbers, and short strings over the
// scanner's own alphabet (which reach the special words and every way a
// number can stop early).
std::string junk_text(Rng &rng)
{
    static const char *const spaces[] = {" ", "\t", "\n", "\v", "\f", "\r"};
    static const char *const tails[] = {"",    "x", "e",  "E+", "e-", " 1",  ",5",  "-2",  "+3",
                                        "e+x", "_", "\n", "..", ".e", "ee1", "inf", "\x80"};
    if (rng() % 4 == 0) {
        static const char alphabet[] = "0123456789.eE+- \tinfatyINFATYx\x01\xff";
        std::string s;
        for (long k = pick(rng, 0, 14); k > 0; k--)
            s += alphabet[rng() % (sizeof alphabet - 1)];
        return s;
    }
    std::string prefix;
    for (long k = pick(rng, 0, 3); k > 0; k--)
        prefix += spaces[rng() % 6];
    std::string number;
    switch (rng() % 3) {
    case 0: number = short_text(rng); break;
    case 1: number = printed(rng, std::bit_cast<double>(random_finite_bits(rng, false))); break;
    default: number = digits_15_to_20(rng); break;
    }
    if (number[0] != '-' && rng() % 3 == 0)
        number = "+" + number;
    return prefix + number + tails[rng() % (sizeof tails / sizeof tails[0])];
}

// ------------------------------------------------------------------ driver

int thread_count()
{
    const unsigned hw = std::thread::hardware_concurrency();
    return int(std::max(1u, std::min(16u, hw)));
}

// Runs `count` texts of one class over the threads (each with its own
// random stream) and reports the first disagreements.
void run_class(uint64_t seed, int64_t count, const std::function<std::string(Rng &)> &make)
{
    std::mutex lock;
    std::vector<std::string> failures;
    const int threads = thread_count();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            Rng rng(seed * 1000 + uint64_t(t));
            for (int64_t i = t; i < count; i += threads) {
                const std::string text = make(rng);
                std::string why = disagreement(text);
                if (why.empty())
                    continue;
                std::lock_guard<std::mutex> hold(lock);
                failures.push_back(why);
                if (failures.size() >= 10)
                    return;
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    for (const std::string &f : failures)
        ADD_FAILURE() << f;
}

// The same with texts whose correctly rounded double is known as well.
void run_expected_class(uint64_t seed, int64_t count, const std::function<Expected(Rng &)> &make)
{
    std::mutex lock;
    std::vector<std::string> failures;
    const int threads = thread_count();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            Rng rng(seed * 1000 + uint64_t(t));
            for (int64_t i = t; i < count; i += threads) {
                const Expected e = make(rng);
                std::string why = disagreement(e.text, e.known ? &e.bits : nullptr);
                if (why.empty())
                    continue;
                std::lock_guard<std::mutex> hold(lock);
                failures.push_back(why);
                if (failures.size() >= 10)
                    return;
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    for (const std::string &f : failures)
        ADD_FAILURE() << f;
}

// The share of the total each class gets, in millionths.  The shares follow
// what the reference costs (about 1 us for a short text, 10 to 30 us at a
// large exponent, 50 to 90 us for 800 to 1500 digits), for a default run of
// a million texts in about 15 s of processor time.
int64_t share(int64_t millionths)
{
    const int64_t total = fltfmt_test::oracle_count(1000000, 40000);
    return std::max<int64_t>(1,
                             total / 1000000 * millionths + total % 1000000 * millionths / 1000000);
}

TEST(StringToDoubleFast, ShortTexts)
{
    run_class(1, share(300000), short_text);
}

TEST(StringToDoubleFast, FifteenToTwentyDigitsAtEveryExponent)
{
    run_class(2, share(250000), digits_15_to_20);
}

TEST(StringToDoubleFast, AroundNineteenDigits)
{
    run_class(3, share(100000), around_19_digits);
}

TEST(StringToDoubleFast, TwentyTo800Digits)
{
    run_class(4, share(25000), digits_20_to_800);
}

TEST(StringToDoubleFast, NearHalfwayPoints)
{
    run_expected_class(5, share(20000), [](Rng &rng) {
        Expected e = near_halfway(rng, random_bits_near_halfways(rng));
        if (rng() % 2) {
            e.text = "-" + e.text;
            e.bits |= uint64_t(1) << 63;
        }
        return e;
    });
}

TEST(StringToDoubleFast, Subnormals)
{
    run_class(6, share(50000), subnormal_text);
}

TEST(StringToDoubleFast, DecimalExponentBorders)
{
    run_class(7, share(25000), exponent_border);
}

TEST(StringToDoubleFast, OverflowBorder)
{
    run_class(8, share(20000), overflow_border);
}

TEST(StringToDoubleFast, WhiteSpaceSignsAndJunk)
{
    run_class(9, share(210000), junk_text);
}

// The conversion rounds to nearest whatever the floating-point rounding
// mode (it works in integers, and Clinger's shortcut checks the mode); only
// a value past the largest double overflows as the mode says, through the
// same ldexp as the reference's.  Each mode runs a sample of every class.
TEST(StringToDoubleFast, EveryRoundingMode)
{
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const std::function<std::string(Rng &)> classes[] = {
        short_text,     digits_15_to_20, around_19_digits, digits_20_to_800,
        subnormal_text, exponent_border, overflow_border,  junk_text,
    };
    const int64_t count = share(2000);
    int failures = 0;
    for (int mode : modes) {
        Rng rng(uint64_t(mode) + 10);
        ASSERT_EQ(fesetround(mode), 0);
        for (const auto &make : classes) {
            for (int64_t i = 0; i < count && failures < 10; i++) {
                const std::string text = make(rng);
                std::string why = disagreement(text);
                if (!why.empty() && failures++ < 10)
                    ADD_FAILURE() << "rounding mode " << mode << ": " << why;
            }
        }
        fesetround(FE_TONEAREST);
    }
}

// -------------------------------------------------------------- fixed rows

// Texts aimed at the branches of the fast conversion, with the bits
// std::from_chars gives (it rounds correctly) as a second oracle.
TEST(StringToDoubleFast, BranchRows)
{
    const std::string z1450(MAX_KEPT_DIGITS, '0');
    const std::string rows[] = {
        "4503599627370496.5",     // halfway at 2^52, fraction: tie to even, down
        "4503599627370497.5",     // tie to even, up
        "9007199254740993",       // halfway, exact power of five: tie down
        "9007199254740995",       // tie up
        "9007199254740993e-0",    //
        "90071992547409930e-1",   // the same tie, an inexact power of five
        "9007199254740992.5",     // below the tie by half a unit of the text
        "9999999999999999999",    // 19 nines
        "99999999999999999999",   // 20 nines: w + 1 = 10^19
        "10000000000000000000",   // 10^19 from 20 digits
        "100000000000000000001",  // a non-zero 21st digit
        "1844674407370955161500",
        "18446744073709551616",
        "0.30000000000000000444089209850062616169452667236328125",  // halfway point
        "0.300000000000000004440892098500626161694526672363281250000001",
        "0.300000000000000004440892098500626161694526672363281249999999",
        "2.2250738585072011e-308",  // lowest normal border
        "2.2250738585072012e-308",
        "2.2250738585072013830902327173324040642192159804623318305533274168872044348139181958542"
        "831590125110205640673397310358110051524341615534601088560123853777188211307779935320023"
        "304796101474425836360719215650469425037342083713899658917394448098218938418187127298045"
        "2e-308",
        "1e-310",
        "9.99999999999999999999e-311",  // d = -310
        "0.999999999999999999999e-310",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.79769313486231580793728971405301e308",  // just below the overflow halfway point
        "1.79769313486231580793728971405303e308",  // at it (to 33 digits): infinity
        "1.79769313486231580793728971405302e308",
        "123456789012345678901234567890e-30",
        "0.000000000000000000000000000000000000001",
        "1" + z1450 + "e-1450",
        "9007199254740993" + z1450 + "1e-1466",
    };
    for (const std::string &text : rows) {
        EXPECT_EQ(disagreement(text), "");
        double v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc::result_out_of_range)
            v = text.find("e-") != std::string::npos ? 0.0 : HUGE_VAL;
        const Outcome fast = run(string_to_double, text);
        EXPECT_EQ(fast.bits, bits_of(v)) << text;
        EXPECT_EQ(fast.used, r.ptr - text.data()) << text;
    }
    // Below the decimal-exponent limit the reading is +0 (std::from_chars
    // would give the least subnormal).
    EXPECT_EQ(disagreement("4.9406564584124654e-324"), "");
    EXPECT_EQ(run(string_to_double, "4.9406564584124654e-324"), (Outcome{0, 23, ERANGE}));
}

// The kept-digit limit of the exact comparison (HALFWAY_KEPT_DIGITS, at least
// the 768 significant digits a halfway point can have) decides as the whole
// text would: halfway points with the most digits (the lowest normal binade
// and the subnormals), extended with zeros to just below, at and past the
// limit, with a non-zero digit after them or one unit less.
TEST(StringToDoubleFast, KeptDigitsDecideLikeTheWholeText)
{
    Rng rng(800);
    const long lengths[] = {767, 768, 769, 799, 800, 801, 802, 1449, 1450, 1451, 2000};
    int failures = 0;
    for (int i = 0; i < 200 && failures < 10; i++) {
        const uint64_t bits = i % 2 ? random_finite_bits(rng, true)
                                    : (uint64_t(1) << 52) + (rng() & 0x000FFFFFFFFFFFFF);
        const Decimal h = halfway_above(bits);
        if (h.d < -MAX_DECIMAL_EXPONENT)
            continue;
        EXPECT_GE(h.digits.size(), 700u);
        EXPECT_LE(h.digits.size(), 768u);
        const uint64_t even = (bits & 1) == 0 ? bits : bits + 1;
        for (long n : lengths) {
            std::string at = h.digits;
            if (long(at.size()) > n)
                continue;
            at += std::string(size_t(n) - at.size(), '0');
            std::string below = at;
            long below_d = h.d - subtract_unit(below);
            const Expected cases[] = {
                {"0." + at + "e" + std::to_string(h.d), even, true},
                {"0." + at + "1e" + std::to_string(h.d), bits + 1, true},
                {"0." + at + "000000001e" + std::to_string(h.d), bits + 1, true},
                {"0." + below + "e" + std::to_string(below_d), bits, true},
                {"0." + below + "9999e" + std::to_string(below_d), bits, true},
            };
            for (const Expected &e : cases) {
                std::string why = disagreement(e.text, &e.bits);
                if (!why.empty() && failures++ < 10)
                    ADD_FAILURE() << why;
            }
        }
    }
}

// Long runs of zeros, nines and exponent digits: the same results as the
// reference, at a cost proportional to the length.
TEST(StringToDoubleFast, HugeTexts)
{
    const std::string m(1000000, '0');
    const std::string nines(1000000, '9');
    const std::string rows[] = {
        "1e" + m + "5",
        "1e-" + m + "5",
        "0." + m + "1e1000001",
        "0." + m + "12345e1000003",
        m + "7.5",
        "0." + m + "1",
        "1e" + nines,
        "1e-" + nines,
        "0e" + nines,
        nines + "e-1000000",
        nines + "." + nines + "e-999700",
        "0." + nines,
        "9007199254740993" + m + "1e-1000016",
        "9007199254740993" + m + "e-1000000",
        "  -" + m + "x",
        "." + m,
        m + ".",
        "1." + m + "e" + m + "5",
    };
    for (const std::string &text : rows)
        EXPECT_EQ(disagreement(text), "");
}

}  // namespace
