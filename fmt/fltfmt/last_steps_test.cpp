// The closed form of the nines, round-up and zeros steps (last_steps.h)
// against the steps digit by digit, in every case the closed form meets:
// every last three digits of the candidate, every room and slack with
// room + slack <= 22.
#include <stdint.h>

#include <gtest/gtest.h>

#include "fmt/fltfmt/last_steps.h"

namespace {

using portrt_fmt::step_term;
using portrt_fmt::step_terms;
using portrt_fmt::steps_by_digits;

TEST(LastSteps, EveryCase)
{
    int64_t cases = 0;
    for (int32_t r3 = 0; r3 < 1000; r3++) {
        for (int32_t room = 0; room <= 22; room++) {
            const portrt_fmt::StepTerms terms =
                step_terms(static_cast<uint32_t>(r3 % 100), static_cast<uint32_t>(room));
            for (int32_t slack = 0; room + slack <= 22; slack++) {
                const int32_t t = step_term(terms, slack);
                ASSERT_EQ(t, steps_by_digits(r3, room, slack))
                    << "r3 " << r3 << " room " << room << " slack " << slack;
                // The result c - t stays within [c - slack, c + room] and at or
                // above the multiple of 1000 at or below the greatest, which
                // double_to_digits relies on to write only its last three digits.
                ASSERT_GE(-t, -slack);
                ASSERT_LE(-t, room);
                const int32_t block = r3 + room >= 1000 ? 1000 : 0;
                ASSERT_GE(r3 - t, block) << "r3 " << r3 << " room " << room << " slack " << slack;
                ASSERT_LT(r3 - t, block + 1000);
                cases++;
            }
        }
    }
    EXPECT_EQ(cases, 1000 * 276);
}

// A few results worked by hand.
TEST(LastSteps, Examples)
{
    // 0.3 = 0.29999999999999998889...: c ends in ...998, the greatest 3 units
    // above and the least 1 below; the nines and the round-up reach ...000.
    EXPECT_EQ(step_term(step_terms(98, 3), 1), -2);
    // A last digit 0 with no room: the zeros keep it, and c stays.
    EXPECT_EQ(step_term(step_terms(40, 0), 0), 0);
    // ...123 with 2 below: taking off the 3 would need 3, so it stays.
    EXPECT_EQ(step_term(step_terms(23, 0), 2), 0);
    // ...123 with 3 below: ...120; with 22, still ...120 (...100 needs 23).
    EXPECT_EQ(step_term(step_terms(23, 0), 3), 3);
    EXPECT_EQ(step_term(step_terms(23, 0), 22), 3);
    // ...995 with 4 above: nines make ...999, the round-up ...000 (+5).
    EXPECT_EQ(step_term(step_terms(95, 4), 0), -4 + 0);
    EXPECT_EQ(step_term(step_terms(95, 5), 0), -5);
}

}  // namespace
