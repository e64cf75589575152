// The table of 128-bit powers of five, checked row by row against exact
// integers: for 5^q = T x 2^e + rest, T x 2^e <= 5^q < (T + 1) x 2^e.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "fmt/fltfmt/power_of_five.h"

namespace {

using portrt_fmt::Mantissa128;
using portrt_fmt::power_of_five;
using portrt_fmt::power_of_five_exponent;
using portrt_fmt::POWER_OF_FIVE_MAX;
using portrt_fmt::POWER_OF_FIVE_MIN;

// Unsigned integers in little-endian 32-bit limbs, as plain as possible.
using Big = std::vector<uint32_t>;

void trim(Big &a)
{
    while (!a.empty() && a.back() == 0)
        a.pop_back();
}

Big from_mantissa(const Mantissa128 &m, uint32_t add)
{
    Big a = {uint32_t(m.low), uint32_t(m.low >> 32), uint32_t(m.high), uint32_t(m.high >> 32), 0};
    uint64_t carry = add;
    for (uint32_t &limb : a) {
        uint64_t v = uint64_t(limb) + carry;
        limb = uint32_t(v);
        carry = v >> 32;
    }
    trim(a);
    return a;
}

Big multiply_small(Big a, uint32_t factor)
{
    uint64_t carry = 0;
    for (uint32_t &limb : a) {
        uint64_t v = uint64_t(limb) * factor + carry;
        limb = uint32_t(v);
        carry = v >> 32;
    }
    if (carry != 0)
        a.push_back(uint32_t(carry));
    return a;
}

Big shift_left(const Big &a, int bits)
{
    Big r(size_t(bits / 32), 0);
    uint32_t carry = 0;
    for (uint32_t limb : a) {
        uint64_t v = (uint64_t(limb) << (bits % 32)) | carry;
        r.push_back(uint32_t(v));
        carry = uint32_t(v >> 32);
    }
    r.push_back(carry);
    trim(r);
    return r;
}

int compare(const Big &a, const Big &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

Big power(uint32_t base, int n)
{
    Big a = {1};
    for (int i = 0; i < n; i++)
        a = multiply_small(a, base);
    return a;
}

TEST(PowerOfFive, EveryRowIsTheTruncatedMantissa)
{
    for (int32_t q = POWER_OF_FIVE_MIN; q <= POWER_OF_FIVE_MAX; q++) {
        const Mantissa128 &t = power_of_five(q);
        ASSERT_TRUE(t.high >> 63) << "row " << q << " is not normalised";
        const int32_t e = power_of_five_exponent(q);
        Big low = from_mantissa(t, 0), high = from_mantissa(t, 1);
        if (q >= 0) {
            // T x 2^e <= 5^q < (T + 1) x 2^e, with 2^e moved to the side
            // where it is a whole number.
            Big p = power(5, q);
            if (e >= 0) {
                low = shift_left(low, e);
                high = shift_left(high, e);
            } else {
                p = shift_left(p, -e);
            }
            EXPECT_LE(compare(low, p), 0) << "row " << q;
            EXPECT_LT(compare(p, high), 0) << "row " << q;
            if (q <= 55) {
                EXPECT_EQ(compare(low, p), 0) << "row " << q << " should be exact";
            }
        } else {
            // 5^q = 1 / 5^k: T x 5^k <= 2^-e < (T + 1) x 5^k.
            ASSERT_LT(e, 0);
            Big p = power(5, -q);
            Big two = shift_left(Big{1}, -e);
            for (int i = 0; i < -q; i++) {
                low = multiply_small(low, 5);
                high = multiply_small(high, 5);
            }
            EXPECT_LE(compare(low, two), 0) << "row " << q;
            EXPECT_LT(compare(two, high), 0) << "row " << q;
        }
    }
}

// A few rows by value, worked out with arbitrary-precision integers, so that a fault in
// both the table and the check above still shows.
TEST(PowerOfFive, KnownRows)
{
    struct Row {
        int32_t q;
        uint64_t high, low;
    };
    const Row rows[] = {
        {0, 0x8000000000000000, 0x0000000000000000},
        {1, 0xA000000000000000, 0x0000000000000000},
        {27, 0xCECB8F27F4200F3A, 0x0000000000000000},
        {-1, 0xCCCCCCCCCCCCCCCC, 0xCCCCCCCCCCCCCCCC},
        {-342, 0xEEF453D6923BD65A, 0x113FAA2906A13B3F},
        {308, 0x8E679C2F5E44FF8F, 0x570F09EAA7EA7648},
        {341, 0xDB68C2CA82ED2A05, 0xA67398DB9F6820E1},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(power_of_five(row.q).high, row.high) << "row " << row.q;
        EXPECT_EQ(power_of_five(row.q).low, row.low) << "row " << row.q;
    }
}

}  // namespace
