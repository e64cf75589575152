// double_to_digits: the digit string that double_to_digits_exact finds by
// trial conversions, found here without converting any candidate.
//
// The reference starts from the exact first 17 digits of f = |x|, truncated,
// and tries candidates C x 10^j (C a 17-digit integer) by reading their text
// back through string_to_double: up to ten corrections of one unit, nines,
// a round-up and zeros on the last three digits, then the trim.  A trial
// only asks how the double nearest to C x 10^j compares with f, and that has
// an exact answer in integer arithmetic:
//
// - f = m x 2^e with m the integer mantissa.  A real value reads back as f
//   exactly when it lies in f's rounding interval [L, U], the midpoints to
//   the neighbouring doubles; the ends belong to it when m is even (a tie
//   goes to the even mantissa).  In units of 2^(e-2): f = 4m, U = 4m + 2 and
//   L = 4m - 2, or L = 4m - 1 when f is a power of two above the smallest
//   normal binade (its lower neighbour is half as far away).  For the
//   largest double U is the overflow threshold, excluded since m is odd:
//   what reaches it reads as infinity.  Below L a candidate reads low,
//   above U high.
// - string_to_double reads a text whose decimal exponent (integer digits
//   plus exponent: 17 + j for a candidate) lies below -310 as 0, so such a
//   candidate reads low whatever its value.
//
// Every candidate is a whole number of units 10^j0, j0 = q - 16 for the
// decimal exponent q of f (10^q <= f < 10^(q+1)): the truncated digits
// C0 = floor(f / 10^j0) read at most f (rounding is monotonic), so the
// corrections move up from C0 and come back down only after a carry to
// 10^16 x 10^(j0+1), which is 10^17 units; a scale-(j0+1) candidate C is
// 10 C units.  So the trials need only C0, floor(L / 10^j0) and
// floor(U / 10^j0), and whether the last two quotients are whole numbers;
// after that they are comparisons of 64-bit integers.
//
// The quotients come from 128-bit powers of five, as Ryu computes its
// interval: X / 10^j0 = M x 2^E x 5^k x 2^k with X = M x 2^E (M = 4m + d
// below 2^56, E = e - 2) and k = -j0.  power_of_five(k) is T with
// T x 2^t <= 5^k < (T + 1) x 2^t, so X / 10^j0 lies in [M T, M T + M) / 2^s
// with s = -(E + k + t): the floor of M T / 2^s is the floor of the quotient
// unless the bits of M T below 2^s come within M of the next integer.  For
// 0 <= k <= 55 the table is exact, and with it the quotient.  Elsewhere a
// quotient in that band is either a whole number, which counting its
// factors of two and five settles exactly, or lies within M / 2^s < 2^-66 of
// one; that happens to about one double in 2^60, and then the reference
// computes the digits.
//
// With the least and the greatest whole number of units that read back, the
// steps have closed forms where no carry past the first digit can occur
// (the greatest below 10^17 - 1) and every scale reads (every normal
// double): the correction is C0 + 1 when C0 reads low (the interval is
// wider than one unit, at least 10^16 / 2^53 of them, so C0 + 1 reads
// back), the nines keep the largest of C with its last one, two or three
// digits made nines that does not pass the greatest (the candidates grow,
// so the first that fails ends the step), the round-up adds one when that
// stays within, and the zeros keep the smallest of the last one, two or
// three digits made zeros that does not pass the least.  Normal doubles
// other than powers of two take that path; powers of two, subnormals,
// whole or unsettled quotients and carries run the steps one by one.
//
// The closed-form path is built for few instructions and a short chain of
// dependent ones, since it is what every call runs (and one call's chain is
// most of its time: the next call's work overlaps it only in part):
// - the decimal exponent q is exact before any product: that of the
//   binade's lowest power of two, plus one when f reaches the next power of
//   ten, which a table of the least doubles not below 10^p decides by one
//   comparison of bit patterns.  The quotient then has 17 digits, and the
//   power of five's row and the product's shift follow from q;
// - the product puts the quotient's floor in its top word, the ends' floors
//   are that plus or minus the half gap's, and nothing is whole or
//   unsettled there (those take the steps one by one);
// - the nines, round-up and zeros depend only on the corrected candidate's
//   last two digits and on how far the ends lie from it, at most 22 units
//   either way (last_steps.h): a table row gives the three offsets they can
//   end at, and two comparisons pick one;
// - the result and the greatest share their first 14 digits, so the
//   greatest's text goes out in SSE2 lanes (seventeen_digits.h) while the
//   steps run, and the result's last three digits go over it.
#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <bit>

#include "digit_generation.h"
#include "fmt/digit_words.h"
#include "fmt/fltfmt/decimal_reference.h"
#include "fmt/fltfmt/power_of_five.h"
#include "last_steps.h"
#include "portrt/decimal.h"
#include "seventeen_digits.h"

namespace {

using portrt_fmt::Mantissa128;
using portrt_fmt::select_at_least;
using u128 = portrt_fmt::U128;

constexpr uint64_t TEN_16 = 10000000000000000u;  // the least 17-digit number
constexpr uint64_t TEN_17 = 10 * TEN_16;
constexpr int32_t CORRECTION_PASSES = 10;
// A candidate's text has 17 integer digits, so its decimal exponent is
// 17 + j; below -310 string_to_double reads it as 0.
constexpr int32_t LEAST_READABLE_SCALE = -MAX_DECIMAL_EXPONENT - MAX_SIGNIFICANT_DIGITS;
// The positions the nines and zeros steps try, as weights: the last three.
constexpr uint64_t TRIAL_WEIGHTS[] = {1, 10, 100};

// The bit fields of a double.
constexpr int32_t FRACTION_BITS = 52;
constexpr int32_t EXPONENT_BIAS = 1075;  // 1023 plus the 52 fraction bits
constexpr int32_t SUBNORMAL_EXPONENT = 1 - EXPONENT_BIAS;
constexpr int32_t LARGEST_BIASED = 2046;

// The powers of five that the table holds exactly: 5^55 < 2^128.
constexpr int32_t EXACT_FIVE_MAX = 55;

// floor(log10 2^n): 78913 / 2^18 is log10 2 to within 8e-7, exact over the
// range checked below (the constant Ryu uses).
constexpr int32_t floor_log10_pow2(int32_t n)
{
    return (n * 78913) >> 18;  // an arithmetic shift floors negative values
}

// 10^a <= 2^n, from floor_log2_pow5 (which the power-of-five table checks
// against exact bit lengths): 10^a <= 2^n iff 5^a <= 2^(n-a), and 5^a is no
// power of two unless a = 0, so iff floor(a log2 5) < n - a.
constexpr bool power_of_ten_at_most_power_of_two(int32_t a, int32_t n)
{
    return a == 0 ? n >= 0 : portrt_fmt::floor_log2_pow5(a) < n - a;
}

constexpr bool floor_log10_pow2_exact(int32_t low, int32_t high)
{
    for (int32_t n = low; n <= high; n++) {
        const int32_t a = floor_log10_pow2(n);
        if (!power_of_ten_at_most_power_of_two(a, n) || power_of_ten_at_most_power_of_two(a + 1, n))
            return false;
    }
    return true;
}

// Every double lies in [2^n, 2^(n+1)) for some n in [-1074, 1023].
static_assert(floor_log10_pow2_exact(-1074, 1023));

// The estimate of the decimal exponent from the binary one, and the scale
// that goes with it: q is the decimal exponent of f or one less.
struct Scale {
    int32_t q;  // floor(log10 2^(top-1)) for f in [2^(top-1), 2^top)
    int32_t k;  // -j0 = 16 - q: the power of five of the table row
    int32_t s;  // the quotient of X = M x 2^(e-2) is M T / 2^s
};

constexpr Scale scale_of(int32_t e, int32_t top)
{
    Scale scale{};
    scale.q = floor_log10_pow2(top - 1);
    scale.k = MAX_SIGNIFICANT_DIGITS - 1 - scale.q;
    scale.s = -(e - 2 + scale.k + portrt_fmt::power_of_five_exponent(scale.k));
    return scale;
}

// The 192-bit product M x T: high x 2^64 + low.
struct Product {
    u128 high;
    uint64_t low;
};

constexpr Product multiply(uint64_t M, const Mantissa128 &T)
{
    const u128 low = static_cast<u128>(M) * T.low;
    const u128 high = static_cast<u128>(M) * T.high + (low >> 64);
    return {high, static_cast<uint64_t>(low)};
}

// Every quotient's floor is the product's top 128 bits shifted right by
// r = s - 64 bits, with 0 < r < 128 so that the shift and its mask are
// defined, and fits in 64 bits: T < 2^128, so the floor is below
// M x 2^(128 - s).  Checked for the largest M of every binade, normal and
// subnormal (s runs from 74 to 128, the floors stay below 2^59).
constexpr bool shift_fits(int32_t e, int32_t top, int32_t largest_M_bits)
{
    const Scale scale = scale_of(e, top);
    return scale.k >= portrt_fmt::POWER_OF_FIVE_MIN && scale.k <= portrt_fmt::POWER_OF_FIVE_MAX &&
           scale.s - 64 > 0 && scale.s - 64 < 128 && largest_M_bits + 128 - scale.s <= 64;
}

constexpr bool every_binade_fits()
{
    // M = 4m + 2 at most: below 2^(bits of m + 2) + 2, so of bits + 3 bits.
    for (int32_t biased = 1; biased <= LARGEST_BIASED; biased++) {
        const int32_t e = biased - EXPONENT_BIAS;
        if (!shift_fits(e, e + FRACTION_BITS + 1, FRACTION_BITS + 1 + 3))
            return false;
    }
    for (int32_t bits = 1; bits <= FRACTION_BITS; bits++) {
        if (!shift_fits(SUBNORMAL_EXPONENT, SUBNORMAL_EXPONENT + bits, bits + 3))
            return false;
    }
    return true;
}

static_assert(every_binade_fits());

// floor(X / 10^j0) and whether the quotient is a whole number.
struct Quotient {
    uint64_t floor;
    bool exact;
};

// Whether M x 2^(E + k) x 5^k is a whole number: its factors of two and of
// five, counted exactly.
bool quotient_is_whole(uint64_t M, int32_t E, int32_t k)
{
    const int32_t twos = E + k;
    if (twos < 0 && (twos <= -64 || (M & ((uint64_t{1} << -twos) - 1)) != 0))
        return false;
    if (k < 0) {
        uint64_t power = 1;  // 5^-k, while it does not exceed M
        for (int32_t i = 0; i < -k; i++) {
            if (power > M / 5)
                return false;
            power *= 5;
        }
        return M % power == 0;
    }
    return true;
}

// The quotient of X = M x 2^E by 10^j0 = 10^-k; false when its floor cannot
// be settled (see the method above).
bool quotient_of(uint64_t M, int32_t E, const Scale &scale, const Mantissa128 &T, Quotient &out)
{
    const Product p = multiply(M, T);
    const int32_t r = scale.s - 64;
    const u128 mask = (static_cast<u128>(1) << r) - 1;
    const u128 fraction_high = p.high & mask;
    const uint64_t floor = static_cast<uint64_t>(p.high >> r);
    if (scale.k >= 0 && scale.k <= EXACT_FIVE_MAX) {
        out = {floor, fraction_high == 0 && p.low == 0};
        return true;
    }
    // The true quotient lies in [p, p + M) / 2^s.  The fraction bits
    // fraction_high x 2^64 + low plus M pass 2^s only when fraction_high is
    // all ones and low + M passes 2^64.
    const bool near_next = fraction_high == mask && p.low > 0 - M;
    if (!near_next) {
        // A whole quotient would lie at p / 2^s + (below M / 2^s): in the band.
        out = {floor, false};
        return true;
    }
    if (quotient_is_whole(M, E, scale.k)) {
        out = {floor + 1, true};  // the only whole number in the band
        return true;
    }
    return false;
}

Quotient tenth(Quotient a)
{
    // floor(floor(v) / 10) = floor(v / 10); v / 10 is whole when v is and
    // ends in 0.
    return {a.floor / 10, a.exact && a.floor % 10 == 0};
}

enum class Reads { Low, Back, High };

// f's rounding interval in units of 10^j0, and how candidates read against it.
struct Interval {
    Quotient lower, upper;
    bool ends_belong;  // m even
    int32_t j0;
    bool off_scale;  // a candidate was asked for at another scale

    // How candidate c x 10^j reads back, j being j0 or j0 + 1.  The steps
    // move j only where c crosses 10^16 or 10^17, and they start at the
    // truncated quotient of f, which reads Back or Low: j leaves j0 only
    // upwards, by one, and comes back.  Were that ever not so, the answer
    // is left to the reference (digits_by_steps fails) rather than read
    // from a quotient at the wrong scale.
    Reads read(uint64_t c, int32_t j)
    {
        if (j < LEAST_READABLE_SCALE)
            return Reads::Low;  // read as 0
        if (j != j0 && j != j0 + 1) [[unlikely]] {
            off_scale = true;
            return Reads::Low;
        }
        const uint64_t n = j == j0 ? c : c * 10;
        if (n < lower.floor || (n == lower.floor && !(lower.exact && ends_belong)))
            return Reads::Low;
        if (n > upper.floor || (n == upper.floor && upper.exact && !ends_belong))
            return Reads::High;
        return Reads::Back;
    }
};

// Trims the trailing zeros of c (10^16 <= c < 10^17), written out with
// them, and gives the value c x 10^j as the digits, exponent and count (the
// first digit always stays).
[[gnu::always_inline]] inline void write_digits(uint64_t c, int32_t j, char *digits,
                                                int32_t *exponent, int32_t *count)
{
    const int32_t zeros = static_cast<int32_t>(portrt_fmt::trailing_zero_digits(
        portrt_fmt::write_seventeen_digits(c, digits), MAX_SIGNIFICANT_DIGITS));
    const int32_t n = MAX_SIGNIFICANT_DIGITS - zeros;
    digits[n] = '\0';
    *exponent = j + zeros;
    *count = n;
}

// The reference's steps one by one, for the doubles the closed forms do not
// cover; false when a quotient cannot be settled.
[[gnu::noinline]] bool digits_by_steps(uint64_t m, int32_t e, bool narrow, char *digits,
                                       int32_t *exponent, int32_t *count)
{
    // The quotients of L, f and U at the scale of the estimated exponent.
    const Scale scale = scale_of(e, e + 64 - std::countl_zero(m));
    const Mantissa128 &T = portrt_fmt::power_of_five(scale.k);
    const int32_t E = e - 2;
    Quotient lower, value, upper;
    if (!quotient_of(4 * m - 2 + (narrow ? 1 : 0), E, scale, T, lower) ||
        !quotient_of(4 * m, E, scale, T, value) || !quotient_of(4 * m + 2, E, scale, T, upper))
        return false;
    Interval interval{lower, upper, (m & 1) == 0, -scale.k, false};
    if (value.floor >= TEN_17) {
        // The estimate was one low: f has 18 digits at this scale.
        interval.lower = tenth(interval.lower);
        interval.upper = tenth(interval.upper);
        value = tenth(value);
        interval.j0++;
    }
    assert(value.floor >= TEN_16 && value.floor < TEN_17);

    // Step 2 of the reference: corrections of one unit of the last digit.
    uint64_t c = value.floor;
    int32_t j = interval.j0;
    for (int32_t pass = 0; pass < CORRECTION_PASSES; pass++) {
        const Reads reads = interval.read(c, j);
        if (reads == Reads::Back)
            break;
        if (reads == Reads::Low) {
            if (++c == TEN_17) {  // 99...9 + 1 is 10...0 one place up
                c = TEN_16;
                j++;
            }
        } else if (c == TEN_16) {  // 10...0 - 1 is 99...9 one place down
            c = TEN_17 - 1;
            j--;
        } else {
            c--;
        }
    }

    // Step 3: nines, from the last digit leftwards, while they read back.
    for (uint64_t weight : TRIAL_WEIGHTS) {
        const uint64_t digit = c / weight % 10;
        if (digit == 9)
            continue;
        const uint64_t trial = c + (9 - digit) * weight;
        if (interval.read(trial, j) != Reads::Back)
            break;
        c = trial;
    }

    // Step 4: a trailing nine rounded up, when that reads back.
    if (c % 10 == 9) {
        uint64_t trial = c + 1;
        int32_t trial_j = j;
        if (trial == TEN_17) {
            trial = TEN_16;
            trial_j++;
        }
        if (interval.read(trial, trial_j) == Reads::Back) {
            c = trial;
            j = trial_j;
        }
    }

    // Step 5: zeros, for the trim.
    for (uint64_t weight : TRIAL_WEIGHTS) {
        const uint64_t digit = c / weight % 10;
        if (digit == 0)
            continue;
        const uint64_t trial = c - digit * weight;
        if (interval.read(trial, j) != Reads::Back)
            break;
        c = trial;
    }

    // Step 6: the trim.
    if (interval.off_scale) [[unlikely]]
        return false;
    write_digits(c, j, digits, exponent, count);
    return true;
}

// The least double not below 10^p, as its bit pattern, for every p that is
// one more than a normal binade's decimal exponent: bits >= entry p exactly
// when the double of those bits (positive and finite, so that its bits order
// as it does) is at least 10^p.  Made from 10^p in 64-bit limbs, exact for
// p >= 0 and, for p < 0, as floor(2^WIDE_SCALE / 10^-p), which is never
// whole (5 does not divide a power of two): the top 53 bits, plus one unit
// unless 10^p is a double already.
constexpr int32_t TEN_POWER_MIN = -307;  // floor_log10_pow2(-1022) + 1
constexpr int32_t TEN_POWER_MAX = 308;   // floor_log10_pow2(1023) + 1
static_assert(floor_log10_pow2(1 - 1023) + 1 == TEN_POWER_MIN);
static_assert(floor_log10_pow2(LARGEST_BIASED - 1023) + 1 == TEN_POWER_MAX);

constexpr int32_t WIDE_LIMBS = 18;
constexpr int32_t WIDE_SCALE = 1100;  // over 10^307 (1020 bits): 81 bits left
static_assert(WIDE_SCALE < WIDE_LIMBS * 64);

struct Wide {
    uint64_t limb[WIDE_LIMBS]{};  // little-endian
};

constexpr int32_t wide_bit_length(const Wide &x)
{
    for (int32_t i = WIDE_LIMBS - 1; i >= 0; i--) {
        if (x.limb[i] != 0)
            return i * 64 + 64 - std::countl_zero(x.limb[i]);
    }
    return 0;
}

// The bits of the least double not below x x 2^scale, or above it when
// `above` (the value then lies strictly between x and x + 1 units).
constexpr uint64_t least_double_bits(const Wide &x, int32_t scale, bool above)
{
    int32_t length = wide_bit_length(x);
    uint64_t mantissa = 0;
    bool rest = above;
    if (length <= 53) {
        mantissa = x.limb[0] << (53 - length);
    } else {
        // Bits [from, from + 53): from the limb holding bit `from` and the
        // one above it; the bits below `from` are the rest.
        const int32_t from = length - 53, limb = from / 64, offset = from % 64;
        mantissa = x.limb[limb] >> offset;
        if (offset > 64 - 53)
            mantissa |= x.limb[limb + 1] << (64 - offset);
        mantissa &= (uint64_t{1} << 53) - 1;
        rest = rest || (offset > 0 && (x.limb[limb] << (64 - offset)) != 0);
        for (int32_t i = 0; i < limb; i++)
            rest = rest || x.limb[i] != 0;
    }
    if (rest && ++mantissa == uint64_t{1} << 53) {
        mantissa >>= 1;
        length++;
    }
    const int32_t biased = length - 1 + scale + 1023;
    return static_cast<uint64_t>(biased) << FRACTION_BITS |
           (mantissa & ((uint64_t{1} << FRACTION_BITS) - 1));
}

constexpr void wide_multiply(Wide &x, uint64_t factor)
{
    uint64_t carry = 0;
    for (uint64_t &limb : x.limb) {
        const u128 p = static_cast<u128>(limb) * factor + carry;
        limb = static_cast<uint64_t>(p);
        carry = static_cast<uint64_t>(p >> 64);
    }
}

constexpr void wide_divide(Wide &x, uint64_t divisor)
{
    uint64_t remainder = 0;
    for (int32_t i = WIDE_LIMBS - 1; i >= 0; i--) {
        const u128 v = (static_cast<u128>(remainder) << 64) | x.limb[i];
        x.limb[i] = static_cast<uint64_t>(v / divisor);
        remainder = static_cast<uint64_t>(v % divisor);
    }
}

struct TenPowerBits {
    uint64_t entry[TEN_POWER_MAX - TEN_POWER_MIN + 1];
};

constexpr TenPowerBits make_ten_power_bits()
{
    TenPowerBits table{};
    Wide power{};
    power.limb[0] = 1;
    for (int32_t p = 0; p <= TEN_POWER_MAX; p++) {
        table.entry[p - TEN_POWER_MIN] = least_double_bits(power, 0, false);
        wide_multiply(power, 10);
    }
    Wide reciprocal{};
    reciprocal.limb[WIDE_SCALE / 64] = uint64_t{1} << (WIDE_SCALE % 64);
    for (int32_t p = -1; p >= TEN_POWER_MIN; p--) {
        wide_divide(reciprocal, 10);  // floor(floor(a / b) / c) = floor(a / (b c))
        table.entry[p - TEN_POWER_MIN] = least_double_bits(reciprocal, -WIDE_SCALE, true);
    }
    return table;
}

// Built into one object below with the other tables of the closed-form
// path, so that one base register reaches them all.
constexpr TenPowerBits TEN_POWER_BITS_BUILT = make_ten_power_bits();
constexpr const TenPowerBits &TEN_POWER_BITS = TEN_POWER_BITS_BUILT;
static_assert(TEN_POWER_BITS.entry[0 - TEN_POWER_MIN] == 0x3FF0000000000000u);  // 1
static_assert(TEN_POWER_BITS.entry[1 - TEN_POWER_MIN] == 0x4024000000000000u);  // 10
// 10^22 is a double; the double nearest 10^23 lies below it.
static_assert(TEN_POWER_BITS.entry[22 - TEN_POWER_MIN] == 0x4480F0CF064DD592u);
static_assert(TEN_POWER_BITS.entry[23 - TEN_POWER_MIN] == 0x44B52D02C7E14AF7u);
static_assert(TEN_POWER_BITS.entry[-1 - TEN_POWER_MIN] == 0x3FB999999999999Au);  // 0.1 rounds up
static_assert(TEN_POWER_BITS.entry[TEN_POWER_MAX - TEN_POWER_MIN] == 0x7FE1CCF385EBC8A0u);
static_assert(TEN_POWER_BITS.entry[0] == 0x0031FA182C40C60Eu);

// The decimal exponent of a normal double f of biased exponent `biased`:
// the binade [2^n, 2^(n+1)) starts at decimal exponent floor(n log10 2), and
// holds at most one power of ten above its start (10^(q+2) > 10 x 2^n).
constexpr int64_t decimal_exponent(uint64_t bits, int64_t biased,
                                   const TenPowerBits &table = TEN_POWER_BITS)
{
    const int64_t q = ((biased - 1023) * 78913) >> 18;  // floor_log10_pow2 in 64 bits
    return q + (bits >= table.entry[q + 1 - TEN_POWER_MIN]);
}

// With k = 16 - q the quotient f x 10^k = m x 2^e x 5^k x 2^k, from 5^k = T
// x 2^t with t = floor(k log2 5) - 127, is m T x 2^(e + k + t): m shifted
// left by h = e + k + t + 128 makes it M T / 2^128, the floor in the top
// word of the product.  f x 10^k lies in [10^16, 10^17), between 2^53 and
// 2^57, and m T in [2^179, 2^181), so h lies in [1, 5] and M < 2^58.
// h = biased + shift_base(q), the rest depending on q alone.
constexpr int32_t shift_base(int32_t q)
{
    const int32_t k = MAX_SIGNIFICANT_DIGITS - 1 - q;
    return k + portrt_fmt::floor_log2_pow5(k) + 1 - EXPONENT_BIAS;
}

// Down to 10^-310, for the subnormals that the closed forms (below) and
// rounding_decided_places take.
constexpr int32_t DECIMAL_EXPONENT_MIN = TEN_POWER_MIN - 3;
constexpr int32_t DECIMAL_EXPONENT_MAX = TEN_POWER_MAX;  // of the largest double

struct ShiftBases {
    int16_t entry[DECIMAL_EXPONENT_MAX - DECIMAL_EXPONENT_MIN + 1];
};

constexpr ShiftBases make_shift_bases()
{
    ShiftBases table{};
    for (int32_t q = DECIMAL_EXPONENT_MIN; q <= DECIMAL_EXPONENT_MAX; q++)
        table.entry[q - DECIMAL_EXPONENT_MIN] = static_cast<int16_t>(shift_base(q));
    return table;
}

constexpr ShiftBases SHIFT_BASES_BUILT = make_shift_bases();

constexpr bool every_normal_shift_fits()
{
    for (int32_t biased = 1; biased <= LARGEST_BIASED; biased++) {
        const uint64_t lowest = static_cast<uint64_t>(biased) << FRACTION_BITS;
        const uint64_t highest = lowest | ((uint64_t{1} << FRACTION_BITS) - 1);
        for (const uint64_t bits : std::array<uint64_t, 2>{lowest, highest}) {
            const int32_t q = static_cast<int32_t>(decimal_exponent(bits, biased));
            const int32_t k = MAX_SIGNIFICANT_DIGITS - 1 - q;
            const int32_t h = biased + SHIFT_BASES_BUILT.entry[q - DECIMAL_EXPONENT_MIN];
            if (q < DECIMAL_EXPONENT_MIN || q > DECIMAL_EXPONENT_MAX ||
                k < portrt_fmt::POWER_OF_FIVE_MIN || k > portrt_fmt::POWER_OF_FIVE_MAX || h < 1 ||
                h > 5)
                return false;
        }
    }
    return true;
}

static_assert(every_normal_shift_fits());

// The subnormals that the closed forms take: those of the top binades,
// 2^-1025 to 2^-1022, from 2.78e-309.  Shifted left by s <= 3 places to
// a normal mantissa, such a subnormal is m x 2^(e - s) with e the smallest
// normal exponent, of biased exponent 1 - s in the formulas, but its gap
// stays 2^-1074, 2^s times the normal one, so its rounding interval holds
// up to 2^s times as many units of the 17th digit: the closed forms apply
// where that stays within their 22 (checked on each), and the steps in
// scalar form on the same ends elsewhere (below 10^-308, about 49 units).
// Their decimal exponents are -309 and -308, split at 10^-308, and no
// candidate is below the readable limit.
constexpr int32_t SUBNORMAL_SHIFT_MAX = 3;
constexpr uint64_t TEN_TO_MINUS_308_BITS = 0x000730D67819E8D3u;  // the least double >= 10^-308

constexpr bool every_subnormal_shift_fits()
{
    for (int32_t shift = 1; shift <= SUBNORMAL_SHIFT_MAX; shift++) {
        const uint64_t lowest = uint64_t{1} << (FRACTION_BITS - shift);
        const uint64_t highest = (lowest << 1) - 1;
        for (const uint64_t bits : std::array<uint64_t, 2>{lowest, highest}) {
            const int32_t q = -309 + (bits >= TEN_TO_MINUS_308_BITS);
            const int32_t h = 1 - shift + SHIFT_BASES_BUILT.entry[q - DECIMAL_EXPONENT_MIN];
            if (h < 1 || h > 5 || q + 1 < -MAX_DECIMAL_EXPONENT)
                return false;
        }
    }
    return true;
}

static_assert(every_subnormal_shift_fits());

// The rare doubles: zeros, subnormals, powers of two and the normal doubles
// whose closed forms do not apply, all through the steps one by one.
[[gnu::noinline]] bool digits_rare(uint64_t bits, char *digits, int32_t *exponent, int32_t *count)
{
    if (bits == 0) {  // +0 or -0
        digits[0] = '0';
        digits[1] = '\0';
        *exponent = 0;
        *count = 1;
        return true;
    }
    const uint64_t stored = bits & ((uint64_t{1} << FRACTION_BITS) - 1);
    const int32_t biased = static_cast<int32_t>(bits >> FRACTION_BITS);
    if (biased == 0)
        return digits_by_steps(stored, SUBNORMAL_EXPONENT, false, digits, exponent, count);
    // A power of two above the smallest normal binade has its lower
    // neighbour half as far away.
    return digits_by_steps(stored | uint64_t{1} << FRACTION_BITS, biased - EXPONENT_BIAS,
                           stored == 0 && biased > 1, digits, exponent, count);
}

// What double_to_digits does where the closed forms do not apply: the
// steps one by one, and the reference where they cannot settle a quotient.
// Called last, with the caller's arguments, so that the call is a jump and
// the closed-form path keeps nothing across it.
[[gnu::noinline]] void digits_rare_or_exact(double x, char *digits, int32_t *exponent,
                                            int32_t *count)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
    if (!digits_rare(bits, digits, exponent, count))
        portrt_fmt::double_to_digits_exact(x, digits, exponent, count);
}

// The terms for every room and every last two digits of the greatest, g_2:
// c = greatest - room, so r_2 = (g_2 - room) mod 100.  Entry 100 room + g_2
// of each array holds one of the three terms.
constexpr int32_t STEP_ROWS = 23;  // room 0 to 22

struct StepTable {
    int8_t t0[STEP_ROWS * 100];
    int8_t t1[STEP_ROWS * 100];
    int8_t t2[STEP_ROWS * 100];
};

constexpr StepTable make_step_table()
{
    StepTable table{};
    for (uint32_t room = 0; room < STEP_ROWS; room++) {
        for (uint32_t g2 = 0; g2 < 100; g2++) {
            const portrt_fmt::StepTerms terms =
                portrt_fmt::step_terms((g2 + 100 - room) % 100, room);
            table.t0[100 * room + g2] = terms.t[0];
            table.t1[100 * room + g2] = terms.t[1];
            table.t2[100 * room + g2] = terms.t[2];
        }
    }
    return table;
}

// The text of every number below 1000 as three digits and a NUL in a digit
// word (fmt/digit_words.h), and the count of its trailing zero digits.
struct LastText {
    uint32_t text[1000];
    uint8_t zeros[1000];
};

constexpr LastText make_last_text()
{
    LastText table{};
    for (uint32_t r = 0; r < 1000; r++) {
        table.text[r] = ('0' + r / 100) | ('0' + r / 10 % 10) << 8 | ('0' + r % 10) << 16;
        table.zeros[r] = r == 0 ? 3 : r % 100 == 0 ? 2 : r % 10 == 0 ? 1 : 0;
    }
    return table;
}

// The tables of the closed-form path in one object.
struct Tables {
    TenPowerBits ten_power_bits;
    ShiftBases shift_bases;
    StepTable steps;
    LastText last_text;
};

constexpr Tables TABLES = {TEN_POWER_BITS_BUILT, SHIFT_BASES_BUILT, make_step_table(),
                           make_last_text()};
constexpr const ShiftBases &SHIFT_BASES = TABLES.shift_bases;
constexpr const StepTable &STEPS = TABLES.steps;
constexpr const LastText &LAST_TEXT = TABLES.last_text;

// The reference's steps on an interval of settled ends [least, greatest]
// below 10^17, at scale j, from a candidate c in it: the nines, the round-up
// and the zeros of digits_by_steps with each trial's read a comparison (the
// round-up stays below 10^17, so the scale never changes).  false where c
// reads low or the greatest reaches 10^17: the steps one by one then.
[[gnu::noinline]] bool wide_steps(uint64_t c, uint64_t least, uint64_t greatest, int32_t j,
                                  char *digits, int32_t *exponent, int32_t *count)
{
    if (greatest >= TEN_17 || c < least) [[unlikely]]
        return false;
    for (uint64_t weight : TRIAL_WEIGHTS) {
        const uint64_t digit = c / weight % 10;
        if (digit == 9)
            continue;
        const uint64_t trial = c + (9 - digit) * weight;
        if (trial > greatest)
            break;
        c = trial;
    }
    if (c % 10 == 9 && c + 1 <= greatest)
        c++;
    for (uint64_t weight : TRIAL_WEIGHTS) {
        const uint64_t digit = c / weight % 10;
        if (digit == 0)
            continue;
        const uint64_t trial = c - digit * weight;
        if (trial < least)
            break;
        c = trial;
    }
    write_digits(c, j, digits, exponent, count);
    return true;
}

// The closed forms from m x 2^(biased - 1075), 2^52 <= m < 2^53, of decimal
// exponent q, its rounding interval 2^widen times the normal one (a
// subnormal's).  false to leave the double to the steps.
template <bool subnormal>
[[gnu::always_inline]] inline bool closed_form(uint64_t m, int64_t biased, int64_t q, int32_t widen,
                                               char *digits, int32_t *exponent, int32_t *count)
{
    const int32_t k = MAX_SIGNIFICANT_DIGITS - 1 - static_cast<int32_t>(q);
    const Mantissa128 &T =
        *(&portrt_fmt::POWERS_OF_FIVE
               .entry[MAX_SIGNIFICANT_DIGITS - 1 - portrt_fmt::POWER_OF_FIVE_MIN] -
          q);
    const int32_t h = static_cast<int32_t>(biased + SHIFT_BASES.entry[q - DECIMAL_EXPONENT_MIN]);
    assert(h >= 1 && h <= 5);
    const uint64_t M = m << h;

    // f's quotient from one product, with the floor in the top word and
    // the fraction in the two below; U's and L's differ from it by the half
    // gap 2^(e-1) x 10^k, which is T x 2^(h-1) / 2^128.  Only the top word
    // of each fraction is formed: the low words' carry into it (for U) or
    // borrow from it (for L) is unknown, 0 or 1.  A floor is settled unless
    //  - the fraction's true top word may be all ones: the table's shortfall
    //    of less than M / 2^128 < 2^-64 may then reach the next integer
    //    (for U a word of all ones but one may be that after the carry);
    //  - the carry or the borrow may cross the point (a word of all ones
    //    for U, of zero for L);
    //  - the quotient may be whole (a top word of zero, or for U all ones
    //    that the carry makes zero), which moves an end in or out.
    // Those take the steps one by one, so the quotients here are never
    // whole, and the least and the greatest that read back are
    // floor(L) + 1 and floor(U).
    const u128 product =
        static_cast<u128>(M) * T.high + static_cast<uint64_t>((static_cast<u128>(M) * T.low) >> 64);
    const uint64_t c0 = static_cast<uint64_t>(product >> 64);
    const uint64_t fraction = static_cast<uint64_t>(product);
    // The half gap's floor and fraction: T x 2^(h-1) over 2^128, shifted in
    // two steps so that no count reaches 64 (h - 1 may be 0).
    const int32_t up = h - 1 + (subnormal ? widen : 0);
    const uint64_t gap_floor = (T.high >> 1) >> (63 - up);
    const uint64_t gap_fraction = (T.high << up) | ((T.low >> 1) >> (63 - up));
    const uint64_t upper_fraction = fraction + gap_fraction;
    const uint64_t lower_fraction = fraction - gap_fraction;
    const uint64_t greatest = c0 + gap_floor + (upper_fraction < fraction);
    const uint64_t least = c0 - gap_floor - (lower_fraction > fraction) + 1;
    if (fraction == UINT64_MAX || upper_fraction + 2 <= 2 || lower_fraction + 1 <= 1) [[unlikely]]
        return false;
    assert(c0 >= TEN_16 && c0 < TEN_17);
    if (subnormal && greatest - least >= STEP_ROWS) {
        // Wider than the step table: a top-binade subnormal below 10^-308,
        // whose interval holds about 49 units.
        return wide_steps(c0, least, greatest, -k, digits, exponent, count);
    }
    // A greatest of 10^17 or more (f just below a power of ten, as the
    // double nearest 10^n often is): c is then 10^17 - x with x <= 23, all
    // nines but its last two digits, and the steps end at 10^17 itself:
    // the nines reach 10^17 - 1, the round-up 10^17, which the reference
    // writes as 10^16 one place up, and the zeros find nothing to take off.
    // A greatest of 10^17 - 1 keeps the round-up below 10^17.
    if (greatest >= TEN_17) [[unlikely]] {
        memcpy(digits, "10000000000000000", MAX_SIGNIFICANT_DIGITS);
        digits[1] = '\0';
        *exponent = MAX_SIGNIFICANT_DIGITS - k;
        *count = 1;
        return true;
    }

    // The correction: c0 reads low only below the least, which is then
    // c0 + 1.  The other steps end at a z in [floor(greatest / 1000) x 1000,
    // greatest]: z reads back, so it is at most the greatest; no multiple of
    // 1000 lies above where the round-up leaves the candidate and at or below
    // the greatest (the nines would have gone on to it: it is at most 23
    // units above c), and the zeros take off no more than the candidate's
    // last three digits.  So z's first 14 digits are the greatest's, whose
    // text goes out while the steps run, and the steps give the last three,
    // written over it.
    const uint64_t c = c0 + (c0 < least);
    const uint32_t room = static_cast<uint32_t>(greatest - c);
    const portrt_fmt::SeventeenDigitSplit split = portrt_fmt::split_seventeen_digits(greatest);
    const uint32_t zero_mask = portrt_fmt::write_seventeen_digits(split, digits);
    // The result is c - t = greatest - (room + t), at most the greatest and
    // at least the multiple of 1000 at or below it: its last three digits
    // are the greatest's less room + t, with no borrow.
    const uint32_t greatest_last = split.low % 1000;
    const int32_t row = static_cast<int32_t>(room) * 100 + static_cast<int32_t>(split.low % 100);
    const int32_t slack = static_cast<int32_t>(c - least);
    int32_t t = STEPS.t0[row];
    t = select_at_least(slack, STEPS.t1[row], static_cast<int32_t>(STEPS.t1[row]), t);
    t = select_at_least(slack, STEPS.t2[row], static_cast<int32_t>(STEPS.t2[row]), t);
    const uint32_t last = greatest_last - room - static_cast<uint32_t>(t);
    assert(last < 1000 && t == portrt_fmt::steps_by_digits(static_cast<int32_t>(c % 1000),
                                                           static_cast<int32_t>(room), slack));
    portrt_fmt::put_digit_word(digits + MAX_SIGNIFICANT_DIGITS - 3, LAST_TEXT.text[last]);
    const int32_t last_zeros = LAST_TEXT.zeros[last];
    // A branch, which gcc made of this selection all along: three zeros at
    // the end are rare in random doubles, and the count above them waits
    // for the digits' mask.
    const int32_t zeros =
        last_zeros == 3 ? 3 + static_cast<int32_t>(portrt_fmt::trailing_zero_digits(zero_mask, 14))
                        : last_zeros;
    const int32_t kept = MAX_SIGNIFICANT_DIGITS - zeros;
    digits[kept] = '\0';
    *exponent = zeros - k;
    *count = kept;
    return true;
}

// The closed-form path, inlined into both entry points.  The rare doubles
// go to the steps one by one, and with_reference adds the reference behind
// them; without it the result is false where they could not settle a
// quotient.
template <bool with_reference>
[[gnu::always_inline]] inline bool digits_of(double x, char *digits, int32_t *exponent,
                                             int32_t *count)
{
    const auto rare = [&](uint64_t bits) {
        if constexpr (with_reference) {
            digits_rare_or_exact(x, digits, exponent, count);
            return true;
        } else {
            return digits_rare(bits, digits, exponent, count);
        }
    };
    const uint64_t bits = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
    const uint64_t stored = bits & ((uint64_t{1} << FRACTION_BITS) - 1);
    const int64_t biased = static_cast<int64_t>(bits >> FRACTION_BITS);
    if (stored == 0 || biased == 0) [[unlikely]] {
        if (biased == 0 && stored >= uint64_t{1} << (FRACTION_BITS - SUBNORMAL_SHIFT_MAX)) {
            const int32_t shift = std::countl_zero(stored) - (63 - FRACTION_BITS);
            const int64_t q = -309 + (stored >= TEN_TO_MINUS_308_BITS);
            if (closed_form<true>(stored << shift, 1 - shift, q, shift, digits, exponent, count))
                return true;
        }
        return rare(bits);
    }

    // f = m x 2^e with 10^q <= f < 10^(q+1); the quotient f x 10^k, k = 16 -
    // q, has 17 digits.  64-bit indices spare the sign extensions.
    const uint64_t m = stored | uint64_t{1} << FRACTION_BITS;
    const int64_t q = decimal_exponent(bits, biased, TABLES.ten_power_bits);
    if (closed_form<false>(m, biased, q, 0, digits, exponent, count)) [[likely]]
        return true;
    return rare(bits);
}

// 10^(17 - kept) for kept from 1 to 14: the unit of the last place kept,
// in units of the 17th, with a reciprocal for the quotients of 17-digit
// numbers by it (Granlund and Montgomery's: for n < 2^57 and 2^(l-1) < D
// <= 2^l, a magic m with 2^(57+l) <= m D <= 2^(57+l) + 2^l gives
// floor(n / D) = floor(n m / 2^(57+l)); m = ceil(2^(57+l) / D) has it).
constexpr int32_t KEPT_MAX = 14;
constexpr int32_t QUOTIENT_BITS = 57;  // 10^17 < 2^57
static_assert(TEN_17 <= uint64_t{1} << QUOTIENT_BITS);

struct KeptUnit {
    uint64_t unit;
    uint64_t magic;
    int32_t shift;  // 57 + l - 64
};

struct KeptUnits {
    KeptUnit entry[KEPT_MAX + 1];
};

constexpr KeptUnits make_kept_units()
{
    KeptUnits table{};
    uint64_t unit = TEN_16;
    for (int32_t kept = 1; kept <= KEPT_MAX; kept++, unit /= 10) {
        int32_t l = 0;
        while ((uint64_t{1} << l) < unit)
            l++;
        // ceil(2^(57+l) / unit) by long division, bit by bit: the remainder
        // stays below unit < 2^57.
        uint64_t quotient = 0, remainder = 1;  // of 2^0
        for (int32_t bit = 0; bit < QUOTIENT_BITS + l; bit++) {
            remainder <<= 1;
            quotient <<= 1;
            if (remainder >= unit) {
                remainder -= unit;
                quotient |= 1;
            }
        }
        table.entry[kept] = {unit, quotient + (remainder != 0), QUOTIENT_BITS + l - 64};
    }
    return table;
}

constexpr KeptUnits KEPT_UNITS = make_kept_units();

// The least subnormal not below 10^p, as its bit pattern (its mantissa),
// for p from -323 to -307 (above every subnormal): ceil(2^1074 / 10^-p),
// from floor(2^WIDE_SCALE / 10^-p) shifted right (floor(floor(a / b) / c) =
// floor(a / (b c))), plus one, since 2^1074 / 10^-p is never whole.
constexpr int32_t SUBNORMAL_TEN_MIN = -323;
constexpr int32_t SUBNORMAL_TEN_MAX = -307;

struct SubnormalTenPowers {
    uint64_t entry[SUBNORMAL_TEN_MAX - SUBNORMAL_TEN_MIN + 1];
};

constexpr SubnormalTenPowers make_subnormal_ten_powers()
{
    SubnormalTenPowers table{};
    Wide reciprocal{};
    reciprocal.limb[WIDE_SCALE / 64] = uint64_t{1} << (WIDE_SCALE % 64);
    constexpr int32_t drop = WIDE_SCALE + SUBNORMAL_EXPONENT;  // 2^1100 down to 2^1074
    static_assert(drop > 0 && drop < 64);
    for (int32_t p = -1; p >= SUBNORMAL_TEN_MIN; p--) {
        wide_divide(reciprocal, 10);
        if (p <= SUBNORMAL_TEN_MAX) {
            for (int32_t i = 2; i < WIDE_LIMBS; i++) {
                if (reciprocal.limb[i] != 0)
                    return {};  // not below 2^128: caught by the checks below
            }
            table.entry[p - SUBNORMAL_TEN_MIN] =
                ((reciprocal.limb[0] >> drop) | (reciprocal.limb[1] << (64 - drop))) + 1;
        }
    }
    return table;
}

constexpr SubnormalTenPowers SUBNORMAL_TEN_POWERS = make_subnormal_ten_powers();
static_assert(SUBNORMAL_TEN_POWERS.entry[-308 - SUBNORMAL_TEN_MIN] == TEN_TO_MINUS_308_BITS);
static_assert(SUBNORMAL_TEN_POWERS.entry[-323 - SUBNORMAL_TEN_MIN] ==
              3);  // 1e-323 rounds to 2 units
static_assert(SUBNORMAL_TEN_POWERS.entry[SUBNORMAL_TEN_MAX - SUBNORMAL_TEN_MIN] >
              (uint64_t{1} << FRACTION_BITS));
// Every subnormal's binade starts at a decimal exponent whose next power is
// in the table.
static_assert(floor_log10_pow2(SUBNORMAL_EXPONENT) + 1 == SUBNORMAL_TEN_MIN);
static_assert(floor_log10_pow2(SUBNORMAL_EXPONENT + FRACTION_BITS - 1) + 1 <= SUBNORMAL_TEN_MAX);

// The subnormals that rounding_decided_places takes, from 10^-310 up, lie
// in three decades, their decimal exponents found by two comparisons.  A
// subnormal f = n x 2^-1074 is, with the gap of the least normal binade,
// the least normal exponent and m = n x 2^s for the s that makes m a normal
// mantissa, m x 2^(1 - s - 1075): the shift h = 1 - s + shift_base(q) of m
// gives M = n x 2^(1 + shift_base(q)), and the half gap's exponent h - 1 + s
// is shift_base(q), s cancelling in both.  So n shifts as the mantissa of a
// double of biased exponent 1 does.  Checked at both ends of each decade:
// the decimal exponent that the comparisons give is that of the value, and
// M (the same number as a normal mantissa's shifted by 1 to 5) stays below
// 2^58, its quotient's floor in the top word of the product.
constexpr int32_t DECIDED_SUBNORMAL_TEN_MIN = -MAX_DECIMAL_EXPONENT;
constexpr uint64_t DECIDED_SUBNORMAL_LEAST =
    SUBNORMAL_TEN_POWERS.entry[DECIDED_SUBNORMAL_TEN_MIN - SUBNORMAL_TEN_MIN];
constexpr uint64_t DECIDED_SUBNORMAL_TEN_1 =
    SUBNORMAL_TEN_POWERS.entry[DECIDED_SUBNORMAL_TEN_MIN + 1 - SUBNORMAL_TEN_MIN];
constexpr uint64_t DECIDED_SUBNORMAL_TEN_2 =
    SUBNORMAL_TEN_POWERS.entry[DECIDED_SUBNORMAL_TEN_MIN + 2 - SUBNORMAL_TEN_MIN];

constexpr int64_t decided_subnormal_exponent(uint64_t bits)
{
    return DECIDED_SUBNORMAL_TEN_MIN + (bits >= DECIDED_SUBNORMAL_TEN_1) +
           (bits >= DECIDED_SUBNORMAL_TEN_2);
}

constexpr bool every_decided_subnormal_fits()
{
    constexpr uint64_t largest = (uint64_t{1} << FRACTION_BITS) - 1;
    if (SUBNORMAL_TEN_POWERS.entry[DECIDED_SUBNORMAL_TEN_MIN + 3 - SUBNORMAL_TEN_MIN] <= largest)
        return false;  // a fourth decade
    for (int32_t q = DECIDED_SUBNORMAL_TEN_MIN; q < DECIDED_SUBNORMAL_TEN_MIN + 3; q++) {
        const uint64_t lowest = SUBNORMAL_TEN_POWERS.entry[q - SUBNORMAL_TEN_MIN];
        const uint64_t next = SUBNORMAL_TEN_POWERS.entry[q + 1 - SUBNORMAL_TEN_MIN];
        const uint64_t highest = next - 1 < largest ? next - 1 : largest;
        const int32_t h = 1 + SHIFT_BASES_BUILT.entry[q - DECIMAL_EXPONENT_MIN];
        if (h < 1 || h > 63)
            return false;
        for (const uint64_t bits : std::array<uint64_t, 2>{lowest, highest}) {
            const int32_t widen = std::countl_zero(bits) - (63 - FRACTION_BITS);
            const int32_t normal_h = 1 - widen + SHIFT_BASES_BUILT.entry[q - DECIMAL_EXPONENT_MIN];
            if (decided_subnormal_exponent(bits) != q || normal_h < 1 || normal_h > 5 ||
                (bits << widen) << normal_h != bits << h || (bits << h) >> 58 != 0)
                return false;
        }
    }
    return true;
}

static_assert(every_decided_subnormal_fits());

constexpr bool kept_units_exact()
{
    for (int32_t kept = 1; kept <= KEPT_MAX; kept++) {
        const KeptUnit &k = KEPT_UNITS.entry[kept];
        const int32_t l = k.shift + 64 - QUOTIENT_BITS;
        const u128 bound = static_cast<u128>(1) << (QUOTIENT_BITS + l);
        const u128 product = portrt_fmt::multiply_64x64(k.magic, k.unit);
        if (k.shift <= 0 || k.shift >= 64 || product < bound ||
            bound + (static_cast<u128>(1) << l) < product || (k.unit >> (l - 1)) == 0)
            return false;
    }
    return KEPT_UNITS.entry[KEPT_MAX].unit == 1000;
}

static_assert(kept_units_exact());

}  // namespace

// The shortest digits v of f = |x| read back as f, so they lie in f's
// rounding interval [L, U]; and they are at least 10^q (the reference's
// candidates start from f's first 17 places, truncated, and move down only
// after a carry past 10^(q+1), see above).  Rounding half up at a unit D is
// a monotonic function of the value rounded: where L and U round alike at
// D, so does v.  If then v = 10^(q+1) (only when U reaches it), both ways
// give 10^(q+1) again.  Here D = 10^(17 - kept) units of the 17th place, at
// v's scale; where rounding the 17 truncated places c0 at D gives the same
// as rounding L and U, the text is that of c0 rounded.
//
// One product gives c0 and its fraction, as in closed_form: the true f x
// 10^k lies in [c0, c0 + 2) (the fraction below one unit, the truncated
// power of five and the dropped low product less than 2^-60 more), and
// the half gap g = T x 2^(h-1) / 2^128 lies below gap_floor + 1, so [L, U]
// lies within [c0 - gap_floor - 1, c0 + gap_floor + 3].  Powers of two,
// whose lower half gap is half as wide, only narrow that.  The halves
// where the rounding turns lie at D/2 + j D; c0 mod D = r, and when r
// lies more than W = gap_floor + 3 from D/2 (and W < D/2, so that no other
// half is nearer) the window holds none, and every value in it rounds as
// c0 does: up exactly when r >= D/2, that is when place kept of c0 (the
// first of r's) is 5 or more.  For normal doubles gap_floor is at most 22
// (see closed_form), so from kept = 14 (D = 1000) down the test passes for
// all but a band of 2W / D of the values; a subnormal's gap is that of the
// least normal binade, 2^s times that of the binade that its mantissa,
// shifted by s to a normal one, would lie in, and its window is 2^s times
// wider in units of its 17th place.
// Subnormals below 10^-310 are left out: candidates of the reference there
// may read as 0, so its digits need not lie in the interval.
bool portrt_fmt::rounding_decided_places(double x, bool fixed, int64_t places, char *digits,
                                         int32_t *exponent)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
    const int64_t biased = static_cast<int64_t>(bits >> FRACTION_BITS);
    if (bits == 0 || biased > LARGEST_BIASED)
        return false;
    // f = m x 2^(like - 1075), with 2^52 <= m < 2^53 for a normal double;
    // a subnormal is its own bits with like = 1 (see above).
    uint64_t m;
    int64_t like, q;
    if (biased != 0) [[likely]] {
        m = (bits & ((uint64_t{1} << FRACTION_BITS) - 1)) | uint64_t{1} << FRACTION_BITS;
        like = biased;
        q = decimal_exponent(bits, biased, TABLES.ten_power_bits);
    } else {
        // Below 10^-310 a candidate of the reference may read as 0 (see the
        // top), and its digits need not lie in the interval.
        if (bits < DECIDED_SUBNORMAL_LEAST)
            return false;
        m = bits;
        like = 1;
        q = decided_subnormal_exponent(bits);
    }
    static_assert(-MAX_DECIMAL_EXPONENT >= DECIMAL_EXPONENT_MIN);
    const Mantissa128 &T =
        *(&portrt_fmt::POWERS_OF_FIVE
               .entry[MAX_SIGNIFICANT_DIGITS - 1 - portrt_fmt::POWER_OF_FIVE_MIN] -
          q);
    const int32_t h = static_cast<int32_t>(like + SHIFT_BASES.entry[q - DECIMAL_EXPONENT_MIN]);
    const uint64_t M = m << h;
    const u128 product =
        static_cast<u128>(M) * T.high + static_cast<uint64_t>((static_cast<u128>(M) * T.low) >> 64);
    const uint64_t c0 = static_cast<uint64_t>(product >> 64);
    const uint64_t gap_floor = (T.high >> 1) >> (63 - (h - 1));
    const int64_t kept = fixed ? q + 1 + places : places;
    if (kept < 1 || kept > KEPT_MAX)
        return false;
    const KeptUnit &divisor = KEPT_UNITS.entry[kept];
    const uint64_t unit = divisor.unit;
    const uint64_t whole_units =
        portrt_fmt::high_word(portrt_fmt::multiply_64x64(c0, divisor.magic)) >> divisor.shift;
    const uint64_t r = c0 - whole_units * unit;
    const uint64_t half = unit / 2;
    const uint64_t window = gap_floor + 3;
    if (c0 < TEN_16 || c0 >= TEN_17 || window >= half || (r > half ? r - half : half - r) <= window)
        return false;
    // The rounding itself, here in integers: the places after the last kept
    // come out as zeros, and a carry to 10^17 is 10^16 one place up.
    uint64_t rounded = (whole_units + (r >= half)) * unit;
    if (rounded == TEN_17) {
        rounded = TEN_16;
        q++;
    }
    portrt_fmt::write_seventeen_digits_whole(portrt_fmt::split_seventeen_digits(rounded), digits);
    *exponent = static_cast<int32_t>(q);
    return true;
}

bool portrt_fmt::double_to_digits_fast(double x, char *digits, int32_t *exponent, int32_t *count)
{
    return digits_of<false>(x, digits, exponent, count);
}

extern "C" void double_to_digits(double x, char *digits, int32_t *exponent, int32_t *count)
{
    digits_of<true>(x, digits, exponent, count);
}
