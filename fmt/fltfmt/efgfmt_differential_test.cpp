// The e, f and g verbs as built (__efgfmt, over double_to_digits, with its
// shortcuts for texts decided early) against the same verbs laid out over
// the reference digits, double_to_digits_exact, with no shortcut: for
// random values and random conversions, in byte buffers and Rune buffers,
// with the usual and unusual decimal points, and in windows too small for
// the field, both print the same units, count the same and report the same
// result.
//
// Besides values of every kind, the classes where a text is decided early
// or a fixed cost dominates: values whose %f prints only zeros at
// precisions 0 to 20 (and those at the edge, where the last place rounds
// to one), subnormals, 2^51 to 2^54 at %.0f, and %.0e and %.0g of every
// binade.  PORTRT_ORACLE_COUNT sets the number of random cases and
// PORTRT_ORACLE_THREADS the threads.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmt/fltfmt/decimal_reference.h"
#include "fmt/fltfmt/efg_layout.h"
#include "fmt/fltfmt/oracle_count.h"
#include "fmt/format_test_support.h"
#include "portrt/decimal.h"
#include "portrt/format.h"

namespace {

// The sweeps are sized for an ordinary build; the reference costs tens of
// microseconds a value, ten times that under a sanitizer.
constexpr int SIZE = fltfmt_test::SANITIZED ? 1 : 5;

using fltfmt_test::for_each_case;
using fltfmt_test::oracle_count;
using fltfmt_test::oracle_threads;
using format_test::state_over;

// Which side the verbs print on this thread: both sides run in every
// thread, through one handler installed for all of them.
thread_local bool use_reference = false;

int either_verb(FormatState *state)
{
    return use_reference ? portrt_fmt::efgfmt_with_digits(state, portrt_fmt::double_to_digits_exact)
                         : __efgfmt(state);
}

// The verbs e f g E F G through either_verb while it lives; the built-in
// handler again afterwards.
struct EitherVerbs {
    static constexpr const char *VERBS = "efgEFG";
    EitherVerbs() { install(either_verb); }
    ~EitherVerbs() { install(__efgfmt); }
    static void install(VerbHandler handler)
    {
        for (const char *v = VERBS; *v != '\0'; v++)
            EXPECT_EQ(verb_install(*v, handler), 0);
    }
};

// What a format printed: the result, the count and the units in the window.
struct Printed {
    int result;
    int32_t count;
    std::string units;

    bool operator==(const Printed &) const = default;
};

struct Case {
    std::string format;
    double x;
    bool wide;
    size_t room;
    const char *point;
};

Printed print(const Case &c)
{
    char buf[1024];
    memset(buf, '#', sizeof buf);
    FormatState st = state_over(buf, c.room, c.wide);
    st.decimal_point = c.point;
    Printed p{};
    p.result = format_test::run(&st, c.format.c_str(), c.x);
    p.count = st.count;
    // The whole window, so that bytes written past the field would show.
    p.units.assign(buf, c.room + 16);
    return p;
}

// splitmix64, as a generator for the distributions: case i of a run
// depends on i only, however the run is spread over threads.
struct SplitMix {
    using result_type = uint64_t;
    uint64_t state;
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return ~uint64_t{0}; }
    uint64_t operator()()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
};

double uniform(SplitMix &random)
{
    return std::ldexp(static_cast<double>(random() >> 11), -53);
}

// A double near x: x itself or a few units of the last place away.
double near(SplitMix &random, double x)
{
    const int64_t step = static_cast<int64_t>(random() % 7) - 3;
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) + static_cast<uint64_t>(step));
}

double random_value(SplitMix &random)
{
    switch (random() % 7) {
    case 6: {  // a half at one of the first 15 places, or a few units off it
        char text[40];
        snprintf(text, sizeof text, "%llu5e%d",
                 static_cast<unsigned long long>(random() >> (random() % 50 + 14)),
                 static_cast<int>(random() % 40) - 20);
        return near(random, strtod(text, nullptr));
    }
    case 0: return std::bit_cast<double>(random());  // any bit pattern
    case 1: {                                        // log-uniform over the whole range
        const double x = std::pow(10.0, -323.0 + 631.25 * uniform(random));
        return random() % 2 ? -x : x;
    }
    case 2:  // where the styles meet
        return std::pow(10.0, -7.0 + 25.0 * uniform(random));
    case 3: {  // short decimals, often ties at the rounding position
        char text[40];
        snprintf(text, sizeof text, "%llu%se%d", static_cast<unsigned long long>(random() % 100000),
                 random() % 2 ? "5" : "", static_cast<int>(random() % 24) - 16);
        return strtod(text, nullptr);
    }
    case 4:  // runs of nines that carry
        return (1.0 - std::ldexp(1.0, -static_cast<int>(random() % 50 + 1))) *
               std::pow(10.0, static_cast<int>(random() % 30) - 15);
    default:  // subnormals, powers of two, integers
        return random() % 3 == 0   ? std::bit_cast<double>(random() >> 12)
               : random() % 2 == 0 ? std::ldexp(1.0, static_cast<int>(random() % 2098) - 1074)
                                   : static_cast<double>(random() >> (random() % 64));
    }
}

// Flags and a width, at random: "%" and what follows it up to the precision.
std::string random_flags_and_width(SplitMix &random)
{
    static const char FLAGS[] = "-+ #0";
    std::string format = "%";
    for (const char *flag = FLAGS; *flag != '\0'; flag++)
        if (random() % 4 == 0)
            format += *flag;
    if (random() % 2)
        format += std::to_string(1 + random() % 30);
    return format;
}

std::string random_format(SplitMix &random)
{
    std::string format = random_flags_and_width(random);
    if (random() % 3) {
        const uint64_t kind = random() % 4;
        format += '.';
        format += std::to_string(kind == 0 ? random() % 60 : random() % 20);
    }
    format += "efgEFG"[random() % 6];
    return format;
}

double with_sign(SplitMix &random, double x)
{
    return random() % 2 ? -x : x;
}

// A value whose "%.<p>f" shows only zeros, or lies at the edge where the
// last place rounds to one: below 0.5 x 10^-p, or within a few units of
// it.
Case zeros_case(SplitMix &random)
{
    const int p = static_cast<int>(random() % 21);
    const double edge = strtod(("5e-" + std::to_string(p + 1)).c_str(), nullptr);
    double x;
    switch (random() % 4) {
    case 0: x = near(random, edge); break;
    case 1: x = edge * uniform(random); break;  // 0 too, rarely
    case 2: x = std::pow(10.0, -323.5 + (323.5 - p - 0.31) * uniform(random)); break;
    default: x = std::bit_cast<double>(random() >> 12); break;  // a subnormal
    }
    std::string format = random_flags_and_width(random);
    if (p != 6 || random() % 2) {
        char precision[8];
        snprintf(precision, sizeof precision, ".%d", p);
        format += precision;
    }
    format += random() % 2 ? 'f' : 'F';
    return {format, with_sign(random, x), false, 600, "."};
}

// 2^51 to 2^54 at "%.0f", where the last bit is a half, a unit or two.
Case integer_case(SplitMix &random)
{
    double x = std::ldexp(1.0, 51) * (1.0 + 7.0 * uniform(random));
    if (random() % 2)  // a half-integer of [2^51, 2^52), a tie
        x = std::floor(std::ldexp(1.0, 51) * (1.0 + uniform(random))) + 0.5;
    std::string format = random_flags_and_width(random);
    format += random() % 4 != 0 ? ".0f" : random() % 2 ? ".0F" : ".2f";
    return {format, with_sign(random, near(random, x)), false, 600, "."};
}

// A value of binade b (-1074 to 1023, the subnormals a binade per bit) at
// "%.0e" or "%.0g".
double of_binade(SplitMix &random, int32_t b)
{
    if (b < -1022) {
        const uint64_t low = uint64_t{1} << (b + 1074);
        return std::bit_cast<double>(low + random() % low);
    }
    return std::ldexp(1.0 + uniform(random), b);
}

Case binade_case(SplitMix &random)
{
    const int32_t b = static_cast<int32_t>(random() % 2098) - 1074;
    std::string format = random_flags_and_width(random);
    format += ".0";
    format += "eEgG"[random() % 4];
    return {format, with_sign(random, of_binade(random, b)), false, 600, "."};
}

Case random_case(uint64_t i)
{
    static const char *POINTS[] = {".", ",", "\xC2\xB7", "::", ""};
    SplitMix random{i * 0x2545F4914F6CDD1Du};
    switch (random() % 10) {
    case 0: return zeros_case(random);
    case 1: return integer_case(random);
    case 2: return binade_case(random);
    case 3: {
        Case c{random_format(random), with_sign(random, std::bit_cast<double>(random() >> 12)),
               false, 600, "."};
        return c;
    }
    default: break;
    }
    Case c;
    c.format = random_format(random);
    c.x = random_value(random);
    c.wide = random() % 4 == 0;
    // Mostly room to spare; sometimes a window that cuts the field.
    c.room = random() % 5 == 0 ? random() % 24 : 600;
    if (c.wide)
        c.room &= ~size_t{1};
    c.point = POINTS[random() % 8 < 5 ? 0 : random() % 5];
    return c;
}

// Cases compared, and the first differences.
struct Tally {
    std::atomic<int64_t> checked{0};
    std::atomic<int64_t> differences{0};
    std::mutex mutex;
    std::vector<std::string> first_differences;

    void check(const Case &c)
    {
        checked++;
        use_reference = false;
        const Printed fast = print(c);
        use_reference = true;
        const Printed reference = print(c);
        use_reference = false;
        if (fast == reference)
            return;
        if (differences++ < 20) {
            char text[200];
            snprintf(text, sizeof text, "%s of %a (%.17g), %s, room %zu, point '%s'",
                     c.format.c_str(), c.x, c.x, c.wide ? "Runes" : "bytes", c.room, c.point);
            std::string units = fast.units.substr(0, 80), want = reference.units.substr(0, 80);
            std::lock_guard<std::mutex> guard(mutex);
            first_differences.push_back(
                std::string(text) + ": result " + std::to_string(fast.result) + " vs " +
                std::to_string(reference.result) + ", count " + std::to_string(fast.count) +
                " vs " + std::to_string(reference.count) + ", units [" + units + "] vs [" + want +
                "]");
        }
    }

    void expect_agreement()
    {
        for (const std::string &difference : first_differences)
            ADD_FAILURE() << difference;
        EXPECT_EQ(differences.load(), 0) << "of " << checked.load();
    }
};

TEST(EfgDifferential, FastDigitsPrintLikeTheReference)
{
    const int64_t total = oracle_count(30000, 3000);
    const int threads = oracle_threads(16);
    EitherVerbs verbs;
    Tally tally;
    for_each_case(threads, total,
                  [&tally](int64_t i) { tally.check(random_case(static_cast<uint64_t>(i))); });
    EXPECT_EQ(tally.checked.load(), total);
    tally.expect_agreement();
    printf("[ oracle   ] %lld conversions on %d threads\n",
           static_cast<long long>(tally.checked.load()), threads);
}

// The classes above in fixed sweeps: at every precision 0 to 20 the doubles
// around 0.5 x 10^-p and powers of ten below it; %.0e and %.0g of both ends
// and a middle of every binade; 2^51 to 2^54 around every power of two and
// at half-integers.
TEST(EfgDifferential, ValueClassesInSweeps)
{
    EitherVerbs verbs;
    Tally tally;
    const char *flag_sets[] = {"%", "%+", "%#", "%012", "%-12"};
    for (int p = 0; p <= 20; p++) {
        const double edge = strtod(("5e-" + std::to_string(p + 1)).c_str(), nullptr);
        const uint64_t bits = std::bit_cast<uint64_t>(edge);
        std::vector<double> xs;
        for (uint64_t b = bits - 8; b <= bits + 8; b++)
            xs.push_back(std::bit_cast<double>(b));
        for (int k = p + 1; k <= 330; k += 7)
            xs.push_back(strtod(("4.9e-" + std::to_string(k)).c_str(), nullptr));
        xs.push_back(0.0);
        xs.push_back(std::bit_cast<double>(uint64_t{1}));
        for (const char *flags : flag_sets)
            for (double x : xs)
                for (double y : {x, -x})
                    tally.check(
                        {std::string(flags) + "." + std::to_string(p) + "f", y, false, 600, "."});
    }
    SplitMix random{99};
    for (int32_t b = -1074; b <= 1023; b++) {
        const double low =
            b < -1022 ? std::bit_cast<double>(uint64_t{1} << (b + 1074)) : std::ldexp(1.0, b);
        const double high =
            std::bit_cast<double>(std::bit_cast<uint64_t>(b < 1023 ? 2 * low : INFINITY) - 1);
        for (double x : {low, high, of_binade(random, b)})
            for (const char *format : {"%.0e", "%.0g", "%#.0E", "%+.0G"})
                tally.check({format, x, false, 600, "."});
    }
    for (double centre : {0x1p51, 0x1p52, 0x1p53, 0x1p54, 1e16}) {
        const uint64_t bits = std::bit_cast<uint64_t>(centre);
        for (uint64_t k = bits - 16; k <= bits + 16; k++)
            for (const char *format : {"%.0f", "%#.0f", "%020.0f"})
                tally.check({format, std::bit_cast<double>(k), false, 600, "."});
    }
    // Every last digit and both remainders by 4 of the even numbers from
    // 2^53, below 10^16 and above; halves below 2^52.
    for (int i = 0; i < 1000 * SIZE; i++) {
        const double x = std::floor(std::ldexp(1.0, 51) * (1.0 + uniform(random))) + 0.5;
        tally.check({"%.0f", x, false, 600, "."});
        const double even = std::ldexp(1.0, 53) * (1.0 + uniform(random));
        tally.check({"%.0f", even, false, 600, "."});
        tally.check({"%.0f", 1e16 + 2 * static_cast<double>(random() % 4000000), false, 600, "."});
    }
    tally.expect_agreement();
}

// The subnormals around the powers of ten that split them into decades
// (10^-311 to 10^-308, the rounding of the largest decades decided from
// the bits, below them left to the digits) and at the top of the range, at
// every precision where the rounding can be decided: %e and %g keep 1 to
// 15 places, %f of precision 308 to 325 keeps up to 17 of these values;
// then values at and near a half after the last place kept.
TEST(EfgDifferential, SubnormalDecadeEdgesAndHalves)
{
    EitherVerbs verbs;
    Tally tally;
    std::vector<double> xs;
    for (const char *edge : {"1e-311", "1e-310", "1e-309", "1e-308"}) {
        const uint64_t bits = std::bit_cast<uint64_t>(strtod(edge, nullptr));
        for (uint64_t b = bits - 4; b <= bits + 4; b++)
            xs.push_back(std::bit_cast<double>(b));
    }
    for (uint64_t b : {uint64_t{0x000FFFFFFFFFFFFF}, uint64_t{0x000FFFFFFFFFFFFE},
                       uint64_t{0x0008000000000000}, uint64_t{0x0007FFFFFFFFFFFF}})
        xs.push_back(std::bit_cast<double>(b));
    std::vector<std::string> formats;
    for (int p = 0; p <= 15; p++) {
        for (const char *verb : {"e", "g", "G"})
            formats.push_back("%." + std::to_string(p) + verb);
        formats.push_back("%#." + std::to_string(p) + "g");
    }
    for (int p = 308; p <= 325; p++)
        formats.push_back("%." + std::to_string(p) + "f");
    for (const std::string &format : formats)
        for (double x : xs)
            for (double y : {x, -x})
                tally.check({format, y, false, 1024 - 16, "."});
    // Halves after place kept, and the doubles a few units from them, in
    // each decade from 10^-311 up: the roundings that the wide gaps of
    // subnormals leave closest to a turn.
    SplitMix random{2027};
    for (int kept = 1; kept <= 15; kept++) {
        for (int q = -311; q <= -308; q++) {
            for (int i = 0; i < 2 * SIZE; i++) {
                std::string text = std::to_string(1 + random() % 9);
                for (int j = 1; j < kept; j++)
                    text += static_cast<char>('0' + random() % 10);
                text += "5e" + std::to_string(q - kept);
                const uint64_t bits = std::bit_cast<uint64_t>(strtod(text.c_str(), nullptr));
                for (uint64_t b = bits - 3; b <= bits + 3; b++) {
                    const double x = std::bit_cast<double>(b);
                    for (const std::string &format :
                         {"%." + std::to_string(kept - 1) + "e", "%." + std::to_string(kept) + "g",
                          "%." + std::to_string(kept - q - 1) + "f"})
                        tally.check({format, x, false, 1024 - 16, "."});
                }
            }
        }
    }
    tally.expect_agreement();
}

}  // namespace
