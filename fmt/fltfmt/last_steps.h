// Internal to fmt/fltfmt: the nines, round-up and zeros steps of
// double_to_digits in closed form, for a candidate c inside a readable
// interval at most 22 units wide, and the same steps digit by digit, which
// last_steps_test.cpp holds them against in every case.
#ifndef PORTRT_FMT_FLTFMT_LAST_STEPS_H
#define PORTRT_FMT_FLTFMT_LAST_STEPS_H

#include <stdint.h>

#include <initializer_list>

namespace portrt_fmt {

// The nines, the round-up and the zeros from the corrected candidate c on.
// room = greatest - c and slack = c - least are at most 22, and so is room
// + slack: the interval is 2^e / 10^j0 = (f / 10^j0) / m < 10^17 / 2^52 <
// 22.3 units wide.  With r_i = c mod 10^i (i = 1, 2, 3):
// - the nines' trial at i digits is c + 10^i - 1 - r_i, and passes when
//   that is within room: when the next multiple of 10^i above c, at
//   10^i - r_i, is at most room + 1 away.  The trials grow with i, so the
//   last one that passes is the largest, and the steps reach `next`, the
//   last such distance (0 when none passes), less one.  The third trial
//   never reaches further than the second: within 23 units a multiple of
//   1000 above c is the multiple of 100 above it;
// - the round-up then adds 1 when that stays within room: the candidate is
//   c + up with up = min(next, room) (c itself when no trial passed);
// - the zeros' trial at i digits takes off the candidate's last i digits,
//   s_i = (r_i + up) mod 10^i, when they are at most up + slack (the
//   candidate's distance to the least); they grow with i, so again the
//   last that passes is the largest, and again the third takes off no more
//   than the second: s_3 is at most up + slack <= 22 only when it is below
//   100, and then s_3 = s_2.
// So the result is c - t with t = s_2 - up when s_2 - up <= slack, else
// t = s_1 - up when s_1 - up <= slack, else t = -up; the three depend on
// r_2 and room alone.  This is that, step by step, as the tables are built.
struct StepTerms {
    int8_t t[3];  // -up, s_1 - up, s_2 - up
};

constexpr StepTerms step_terms(uint32_t r2, uint32_t room)
{
    const uint32_t reach = room + 1, to_ten = 10 - r2 % 10, to_hundred = 100 - r2;
    const uint32_t next = to_hundred <= reach ? to_hundred : to_ten <= reach ? to_ten : 0;
    const uint32_t up = next < room ? next : room;
    const uint32_t s2 = (r2 + up) % 100, s1 = s2 % 10;
    return {{static_cast<int8_t>(-static_cast<int32_t>(up)),
             static_cast<int8_t>(static_cast<int32_t>(s1) - static_cast<int32_t>(up)),
             static_cast<int8_t>(static_cast<int32_t>(s2) - static_cast<int32_t>(up))}};
}

// The offset of the result from c, picked by slack: the terms grow (s_1 <=
// s_2), so the last that slack reaches is the largest.
constexpr int32_t step_term(const StepTerms &terms, int32_t slack)
{
    int32_t t = terms.t[0];
    t = slack >= terms.t[1] ? terms.t[1] : t;
    t = slack >= terms.t[2] ? terms.t[2] : t;
    return t;
}

// The same steps by the reference's rules, digit by digit on the last
// three digits, for the checks here and in the test: the nines at one, two and three
// digits from the last leftwards while they stay within the greatest, the
// round-up of a last 9, the zeros likewise while they stay at or above the
// least.  c is given by r3 = c mod 1000 with c's digits above that all 5,
// far from any carry out of the number.
constexpr int32_t steps_by_digits(int32_t r3, int32_t room, int32_t slack)
{
    const int64_t base = 55555000, c = base + r3, greatest = c + room, least = c - slack;
    int64_t v = c;
    for (int64_t weight : {1, 10, 100}) {
        const int64_t digit = v / weight % 10;
        if (digit == 9)
            continue;
        const int64_t trial = v + (9 - digit) * weight;
        if (trial > greatest)
            break;
        v = trial;
    }
    if (v % 10 == 9 && v + 1 <= greatest)
        v++;
    for (int64_t weight : {1, 10, 100}) {
        const int64_t digit = v / weight % 10;
        if (digit == 0)
            continue;
        const int64_t trial = v - digit * weight;
        if (trial < least)
            break;
        v = trial;
    }
    return static_cast<int32_t>(c - v);
}

// A few cases here; the test tries them all.
static_assert(step_term(step_terms(98, 3), 1) ==
              steps_by_digits(998, 3, 1));                                  // 0.3: ...998 -> ...000
static_assert(step_term(step_terms(0, 1), 1) == steps_by_digits(0, 1, 1));  // ...000 stays
static_assert(step_term(step_terms(94, 22), 0) == steps_by_digits(994, 22, 0));
static_assert(step_term(step_terms(55, 2), 20) == steps_by_digits(555, 2, 20));

}  // namespace portrt_fmt

#endif
