// The table of 128-bit powers of five, computed by the compiler.
//
// Positive powers: 5^q exactly, in 64-bit limbs, one multiplication by five
// a row; the mantissa is its top 128 bits.  Negative powers: X_k =
// floor(2^N / 5^k) exactly, one division by five a row (floor(floor(a / b) /
// c) = floor(a / (b c)) for positive integers); the mantissa is the top 128
// bits of X_k, which is floor(2^(b + 127) / 5^k) with b the bit length of
// 5^k.  Both are truncations, as power_of_five.h promises.
#include "power_of_five.h"

#include "fmt/digit_words.h"

namespace portrt_fmt {
namespace {

using u128 = U128;

constexpr int32_t LIMBS = 16;
// 2^N over the largest divisor 5^342 (795 bits) still leaves the 128 bits
// of a mantissa: N - 795 >= 128.
constexpr int32_t N = 1000;
static_assert(N < LIMBS * 64 && N - 795 >= 128);

struct Big {
    uint64_t limb[LIMBS]{};  // little-endian
};

constexpr int32_t bit_length(const Big &x)
{
    for (int32_t i = LIMBS - 1; i >= 0; i--) {
        if (x.limb[i] != 0) {
            int32_t bits = 64;
            while ((x.limb[i] >> (bits - 1)) == 0)
                bits--;
            return i * 64 + bits;
        }
    }
    return 0;
}

// Bits [from, from + 128) of x; bits below 0 read as zero.
constexpr Mantissa128 bits_at(const Big &x, int32_t from)
{
    auto bit = [&](int32_t i) -> uint64_t { return i < 0 ? 0 : (x.limb[i / 64] >> (i % 64)) & 1; };
    Mantissa128 m{0, 0};
    for (int32_t i = 127; i >= 64; i--)
        m.high = (m.high << 1) | bit(from + i);
    for (int32_t i = 63; i >= 0; i--)
        m.low = (m.low << 1) | bit(from + i);
    return m;
}

constexpr void multiply_by_five(Big &x)
{
    uint64_t carry = 0;
    for (int32_t i = 0; i < LIMBS; i++) {
        u128 p = u128(x.limb[i]) * 5 + carry;
        x.limb[i] = uint64_t(p);
        carry = uint64_t(p >> 64);
    }
}

constexpr void divide_by_five(Big &x)
{
    uint64_t remainder = 0;
    for (int32_t i = LIMBS - 1; i >= 0; i--) {
        u128 v = (u128(remainder) << 64) | x.limb[i];
        x.limb[i] = uint64_t(v / 5);
        remainder = uint64_t(v % 5);
    }
}

struct Generated {
    PowerOfFiveTable table;
    bool exponents_agree;  // every row matches power_of_five_exponent
};

constexpr Generated make_table()
{
    Generated t{};
    t.exponents_agree = true;
    int32_t length[-POWER_OF_FIVE_MIN + 1]{};  // bit length of 5^k

    Big power{};
    power.limb[0] = 1;
    for (int32_t q = 0;
         q <= (POWER_OF_FIVE_MAX > -POWER_OF_FIVE_MIN ? POWER_OF_FIVE_MAX : -POWER_OF_FIVE_MIN);
         q++) {
        const int32_t b = bit_length(power);
        if (q <= -POWER_OF_FIVE_MIN)
            length[q] = b;
        if (q <= POWER_OF_FIVE_MAX) {
            t.table.entry[q - POWER_OF_FIVE_MIN] = bits_at(power, b - 128);
            // 5^q = T x 2^(b - 128) and floor(log2 5^q) = b - 1.
            if (b - 128 != power_of_five_exponent(q))
                t.exponents_agree = false;
        }
        multiply_by_five(power);
    }

    Big reciprocal{};
    reciprocal.limb[N / 64] = uint64_t{1} << (N % 64);
    for (int32_t k = 1; k <= -POWER_OF_FIVE_MIN; k++) {
        divide_by_five(reciprocal);
        // X_k has N - b + 1 bits: 2^(b-1) < 5^k < 2^b.
        const int32_t b = length[k];
        t.table.entry[-k - POWER_OF_FIVE_MIN] = bits_at(reciprocal, N - b + 1 - 128);
        // 5^-k = T x 2^-(b + 127) and floor(log2 5^-k) = -b.
        if (-(b + 127) != power_of_five_exponent(-k))
            t.exponents_agree = false;
    }
    return t;
}

constexpr Generated GENERATED = make_table();
static_assert(GENERATED.exponents_agree, "floor_log2_pow5 disagrees with a bit length");

}  // namespace

constexpr PowerOfFiveTable POWERS_OF_FIVE = GENERATED.table;
static_assert(power_of_five(0).high == uint64_t{1} << 63 && power_of_five(0).low == 0);
static_assert(power_of_five(1).high == uint64_t{5} << 61 && power_of_five(1).low == 0);

}  // namespace portrt_fmt
