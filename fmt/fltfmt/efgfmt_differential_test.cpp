// The e, f and g verbs over double_to_digits against the same verbs over the
// reference digits, double_to_digits_exact: for random values and random
// conversions, in byte buffers and Rune buffers, with the usual and
// unusual decimal points, and in windows too small for the field, both print
// the same units, count the same and report the same result.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <bit>
#include <cmath>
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

using fltfmt_test::oracle_count;
using format_test::state_over;

int verb_over_reference(FormatState *state)
{
    return portrt_fmt::efgfmt_with_digits(state, portrt_fmt::double_to_digits_exact);
}

// What a format printed: the result, the count and the units in the window.
struct Printed {
    int result;
    int32_t count;
    std::string units;

    bool operator==(const Printed &) const = default;
};

Printed print(const std::string &format, double x, bool wide, size_t room, const char *point)
{
    char buf[1024];
    memset(buf, '#', sizeof buf);
    FormatState st = state_over(buf, room, wide);
    st.decimal_point = point;
    Printed p{};
    p.result = format_test::run(&st, format.c_str(), x);
    p.count = st.count;
    // The whole window, so that bytes written past the field would show.
    p.units.assign(buf, room + 16);
    return p;
}

// The verbs e f g E F G over the reference digits while it runs; the
// built-in handler again afterwards.
struct ReferenceVerbs {
    static constexpr const char *VERBS = "efgEFG";
    void install(VerbHandler handler)
    {
        for (const char *v = VERBS; *v != '\0'; v++)
            ASSERT_EQ(verb_install(*v, handler), 0);
    }
};

double random_value(std::mt19937_64 &random)
{
    switch (random() % 6) {
    case 0: return std::bit_cast<double>(random());  // any bit pattern
    case 1: {                                        // log-uniform over the whole range
        std::uniform_real_distribution<double> decade(-323.0, 308.25);
        const double x = std::pow(10.0, decade(random));
        return random() % 2 ? -x : x;
    }
    case 2: {  // where the styles meet
        std::uniform_real_distribution<double> decade(-7.0, 18.0);
        return std::pow(10.0, decade(random));
    }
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

std::string random_format(std::mt19937_64 &random)
{
    static const char FLAGS[] = "-+ #0";
    std::string format = "%";
    for (const char *flag = FLAGS; *flag != '\0'; flag++)
        if (random() % 4 == 0)
            format += *flag;
    if (random() % 2)
        format += std::to_string(1 + random() % 30);
    if (random() % 3) {
        const uint64_t kind = random() % 4;
        format += '.';
        format += std::to_string(kind == 0 ? random() % 60 : random() % 20);
    }
    format += "efgEFG"[random() % 6];
    return format;
}

TEST(EfgDifferential, FastDigitsPrintLikeTheReference)
{
    const int64_t count = oracle_count(30000, 3000);
    const char *points[] = {".", ",", "\xC2\xB7", "::", ""};
    std::mt19937_64 random(77);
    // The same values and formats for both sides.
    struct Case {
        std::string format;
        double x;
        bool wide;
        size_t room;
        const char *point;
    };
    std::vector<Case> cases;
    for (int64_t i = 0; i < count; i++) {
        Case c;
        c.format = random_format(random);
        c.x = random_value(random);
        c.wide = random() % 4 == 0;
        // Mostly room to spare; sometimes a window that cuts the field.
        c.room = random() % 5 == 0 ? random() % 24 : 600;
        if (c.wide)
            c.room &= ~size_t{1};
        c.point = points[random() % 8 < 5 ? 0 : random() % 5];
        cases.push_back(c);
    }
    std::vector<Printed> fast;
    for (const Case &c : cases)
        fast.push_back(print(c.format, c.x, c.wide, c.room, c.point));

    ReferenceVerbs verbs;
    verbs.install(verb_over_reference);
    int failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 20; i++) {
        const Case &c = cases[i];
        const Printed reference = print(c.format, c.x, c.wide, c.room, c.point);
        if (!(reference == fast[i])) {
            failures++;
            ADD_FAILURE() << c.format << " of " << std::hexfloat << c.x << std::defaultfloat << " ("
                          << c.x << "), " << (c.wide ? "Runes" : "bytes") << ", room " << c.room
                          << ", point '" << c.point << "': result " << fast[i].result << " vs "
                          << reference.result << ", count " << fast[i].count << " vs "
                          << reference.count;
        }
    }
    verbs.install(__efgfmt);
}

}  // namespace
