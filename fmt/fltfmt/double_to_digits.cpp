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
// other than powers of two take that path, with the product at a fixed
// position (the quotient's floor is its top 64 bits) and the ends' quotients
// known not to be whole; powers of two, subnormals, whole or unsettled
// quotients and carries run the steps one by one.
#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "digit_generation.h"
#include "fmt/decimal_reference.h"
#include "fmt/power_of_five.h"
#include "portrt/decimal.h"

namespace {

using portrt_fmt::Mantissa128;
using u128 = unsigned __int128;

constexpr uint64_t TEN_8 = 100000000u;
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

    // How candidate c x 10^j reads back, j being j0 or j0 + 1.
    Reads read(uint64_t c, int32_t j) const
    {
        if (j < LEAST_READABLE_SCALE)
            return Reads::Low;  // read as 0
        assert(j == j0 || j == j0 + 1);
        const uint64_t n = j == j0 ? c : c * 10;
        if (n < lower.floor || (n == lower.floor && !(lower.exact && ends_belong)))
            return Reads::Low;
        if (n > upper.floor || (n == upper.floor && upper.exact && !ends_belong))
            return Reads::High;
        return Reads::Back;
    }
};

// '0' in every byte.
constexpr uint64_t ASCII_ZEROS = 0x3030303030303030u;

// "00" to "99".
struct DigitPairs {
    char text[200];
};

constexpr DigitPairs make_digit_pairs()
{
    DigitPairs pairs{};
    for (int i = 0; i < 100; i++) {
        pairs.text[2 * i] = static_cast<char>('0' + i / 10);
        pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}

constexpr DigitPairs DIGIT_PAIRS = make_digit_pairs();

// The eight decimal digits of v < 10^8 as the bytes 0 to 9, the first
// digit in the lowest byte, found in parallel lanes of one 64-bit word: v
// splits into two 4-digit halves in 32-bit lanes, each lane into two 2-digit
// halves in 16-bit lanes, each of those into two digits in bytes.  Within a
// lane floor(x / 100) = (x x 10486) >> 20 for x < 10^4 (10486 / 2^20 exceeds
// 1 / 100 by 2.3e-7, under 1e-6 / x for every x below 4 x 10^4), and
// floor(x / 10) = (x x 103) >> 10 for x < 100 (exact up to 178).  The
// products stay inside their lanes (10^4 x 10486 < 2^27 and 100 x 103 <
// 2^14); the masks drop what a shift moves down from the lane above.
[[gnu::always_inline]] inline uint64_t digit_bytes(uint32_t v)
{
    uint64_t y = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
    uint64_t q = ((y * 10486) >> 20) & 0x0000007F0000007Fu;
    y = q | ((y - q * 100) << 16);
    q = ((y * 103) >> 10) & 0x000F000F000F000Fu;
    return q | ((y - q * 10) << 8);
}

// Writes the 17 digits of c (10^16 <= c < 10^17), trims its trailing zeros
// (the first digit always stays) and gives the value c x 10^j as the
// digits, exponent and count.
[[gnu::always_inline]] inline void write_digits(uint64_t c, int32_t j, char *digits,
                                                int32_t *exponent, int32_t *count)
{
    assert(c >= TEN_16 && c < TEN_17);
    const uint64_t first = c / TEN_16;
    const uint64_t rest = c - first * TEN_16;
    const uint64_t middle = digit_bytes(static_cast<uint32_t>(rest / TEN_8));
    const uint64_t last = digit_bytes(static_cast<uint32_t>(rest % TEN_8));
    digits[0] = static_cast<char>('0' + first);
    const uint64_t middle_text = middle + ASCII_ZEROS;
    const uint64_t last_text = last + ASCII_ZEROS;
    memcpy(digits + 1, &middle_text, 8);
    memcpy(digits + 9, &last_text, 8);
    // A zero digit is a zero byte; the last digit is the top byte.
    const int32_t zeros = last != 0     ? std::countl_zero(last) / 8
                          : middle != 0 ? 8 + std::countl_zero(middle) / 8
                                        : 16;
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
    Interval interval{lower, upper, (m & 1) == 0, -scale.k};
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
    write_digits(c, j, digits, exponent, count);
    return true;
}

// For normal doubles s lies in [125, 128], so M shifted left by 128 - s
// (at most 3 bits: 4m + 2 stays below 2^58) puts the quotient's floor in the
// product's top word and its fraction in the two below.
constexpr int32_t FIXED_SHIFT = 128;

constexpr int32_t fixed_shift_of(int32_t biased)
{
    const int32_t e = biased - EXPONENT_BIAS;
    return FIXED_SHIFT - scale_of(e, e + FRACTION_BITS + 1).s;
}

constexpr bool every_normal_binade_shifts()
{
    for (int32_t biased = 1; biased <= LARGEST_BIASED; biased++) {
        const int32_t z = fixed_shift_of(biased);
        if (z < 0 || z > 3)
            return false;
    }
    return true;
}

static_assert(every_normal_binade_shifts());

// The zero bytes at the top of v, all of them for 0; the count instruction
// is asked about v | 1, which has the same leading zeros unless v is 0, so
// that no test for 0 is needed.
template <typename Word>
uint32_t leading_zero_bytes(Word v)
{
    return static_cast<uint32_t>(std::countl_zero(static_cast<Word>(v | 1)) + (v == 0)) / 8;
}

}  // namespace

bool portrt_fmt::double_to_digits_fast(double x, char *digits, int32_t *exponent, int32_t *count)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
    if (bits == 0) {  // +0 or -0
        digits[0] = '0';
        digits[1] = '\0';
        *exponent = 0;
        *count = 1;
        return true;
    }

    // f = m x 2^e.  Subnormals and powers of two (whose lower gap is half
    // as wide) take the steps one by one.
    const uint64_t stored = bits & ((uint64_t{1} << FRACTION_BITS) - 1);
    const int32_t biased = static_cast<int32_t>(bits >> FRACTION_BITS);
    if (biased == 0)
        return digits_by_steps(stored, SUBNORMAL_EXPONENT, false, digits, exponent, count);
    const uint64_t m = stored | uint64_t{1} << FRACTION_BITS;
    const int32_t e = biased - EXPONENT_BIAS;
    if (stored == 0)
        return digits_by_steps(m, e, biased > 1, digits, exponent, count);

    // f's quotient from one product, with the floor in the top word and
    // the fraction in the two below; U's and L's differ from it by the half
    // gap 2^(e-1) / 10^j0, which is T x 2^(z+1) / 2^128.  Only the top word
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
    const Scale scale = scale_of(e, e + FRACTION_BITS + 1);
    const Mantissa128 &T = portrt_fmt::power_of_five(scale.k);
    const uint32_t z = static_cast<uint32_t>(FIXED_SHIFT - scale.s);
    assert(z <= 3);
    const uint64_t M = (4 * m) << z;
    const u128 product =
        static_cast<u128>(M) * T.high + static_cast<uint64_t>((static_cast<u128>(M) * T.low) >> 64);
    uint64_t c0 = static_cast<uint64_t>(product >> 64);
    const uint64_t fraction = static_cast<uint64_t>(product);
    const uint32_t up = z + 1;  // 1 to 4
    const uint64_t gap_floor = T.high >> (64 - up);
    const uint64_t gap_fraction = (T.high << up) | (T.low >> (64 - up));
    const uint64_t upper_fraction = fraction + gap_fraction;
    const uint64_t lower_fraction = fraction - gap_fraction;
    uint64_t greatest = c0 + gap_floor + (upper_fraction < fraction);
    uint64_t least = c0 - gap_floor - (lower_fraction > fraction) + 1;
    if (fraction == UINT64_MAX || upper_fraction + 2 <= 2 || lower_fraction + 1 <= 1)
        return digits_by_steps(m, e, false, digits, exponent, count);
    // The estimate was one low when f has 18 digits at this scale: then
    // floor(floor(v) / 10) = floor(v / 10), and floor(L / 10) + 1 is the
    // least at the scale above (L / 10 is not whole either).  Selected, not
    // branched to: it happens to a fair share of random doubles.
    const bool one_low = c0 >= TEN_17;
    c0 = one_low ? c0 / 10 : c0;
    least = one_low ? (least - 1) / 10 + 1 : least;
    greatest = one_low ? greatest / 10 : greatest;
    const int32_t j = -scale.k + one_low;
    if (greatest >= TEN_17 - 1)  // a round-up could carry
        return digits_by_steps(m, e, false, digits, exponent, count);

    // The steps in closed form, on the last four digits: c0 = P x 10^4 + Q.
    // They change only the last three digits, except that the correction
    // and the round-up may carry into the fourth and out of it; whether
    // they carry out is known before they run, so the first 13 digits,
    // those of P or P + 1, are written while they run.  The least and the
    // greatest become offsets from P x 10^4 (the least may lie below it,
    // where it holds no trial back: it counts as 0).  Each trial is a
    // selection, which the compiler makes a move or a branch: measured, that
    // beat selecting with masks.
    const uint64_t P = c0 / 10000;
    const uint64_t block = P * 10000;
    const uint32_t most = static_cast<uint32_t>(greatest - block);  // below 10^4 + 23
    const uint32_t fewest = least > block ? static_cast<uint32_t>(least - block) : 0;
    const uint32_t q = static_cast<uint32_t>(c0 - block) + (c0 < least);
    // Out of the four digits: the correction reached 10^4, or the nines
    // made 9999 and the round-up 10^4 (the first trial then passed too).
    const bool carried = q == 10000 || (q >= 9000 && most >= 10000);
    // P's digits first, P + 1's only on a carry: the carry waits for the
    // trial bounds, and the first digits need not.
    uint32_t leading = static_cast<uint32_t>(P / TEN_8);  // 5 digits
    uint64_t middle = digit_bytes(static_cast<uint32_t>(P - leading * TEN_8));
    if (carried) {
        leading = static_cast<uint32_t>((P + 1) / TEN_8);
        middle = digit_bytes(static_cast<uint32_t>(P + 1 - leading * TEN_8));
    }
    const uint32_t first = leading / 10000, second = leading % 10000;
    uint32_t second_text;
    memcpy(&second_text, &DIGIT_PAIRS.text[2 * (second / 100)], 2);
    memcpy(reinterpret_cast<char *>(&second_text) + 2, &DIGIT_PAIRS.text[2 * (second % 100)], 2);
    digits[0] = static_cast<char>('0' + first);
    memcpy(digits + 1, &second_text, 4);
    const uint64_t middle_text = middle + ASCII_ZEROS;
    memcpy(digits + 5, &middle_text, 8);

    // Nines: the largest trial within the greatest (the trials grow, so
    // those that pass come first).  A last digit of 9 is its own first trial.
    const uint32_t nines_1 = q / 10 * 10 + 9, nines_2 = q / 100 * 100 + 99,
                   nines_3 = q / 1000 * 1000 + 999;
    uint32_t n = q;
    n = nines_1 <= most ? nines_1 : n;
    n = nines_2 <= most ? nines_2 : n;
    n = nines_3 <= most ? nines_3 : n;
    // Round-up: n ends in 9 exactly when the first trial passed.
    n += nines_1 <= most && n + 1 <= most;
    // Zeros: the smallest trial not below the least (the trials shrink).
    const uint32_t zeros_1 = n / 10 * 10, zeros_2 = n / 100 * 100, zeros_3 = n / 1000 * 1000;
    n = zeros_1 >= fewest ? zeros_1 : n;
    n = zeros_2 >= fewest ? zeros_2 : n;
    n = zeros_3 >= fewest ? zeros_3 : n;
    const uint32_t last = n - 10000 * carried;
    assert(last < 10000);

    // The last four digits, then the trim: a zero digit is a zero byte once
    // the ASCII zeros are taken off, the last digit the top byte.
    uint32_t last_text;
    memcpy(&last_text, &DIGIT_PAIRS.text[2 * (last / 100)], 2);
    memcpy(reinterpret_cast<char *>(&last_text) + 2, &DIGIT_PAIRS.text[2 * (last % 100)], 2);
    memcpy(digits + 13, &last_text, 4);
    const uint32_t ascii_zeros = static_cast<uint32_t>(ASCII_ZEROS);
    const uint32_t last_zeros = leading_zero_bytes(last_text ^ ascii_zeros);      // 0 to 4
    const uint32_t middle_zeros = leading_zero_bytes(middle);                     // 0 to 8
    const uint32_t second_zeros = leading_zero_bytes(second_text ^ ascii_zeros);  // 0 to 4
    const uint32_t upper_zeros = middle_zeros == 8 ? 8 + second_zeros : middle_zeros;
    const uint32_t zeros = last_zeros == 4 ? 4 + upper_zeros : last_zeros;
    const int32_t kept = MAX_SIGNIFICANT_DIGITS - static_cast<int32_t>(zeros);
    digits[kept] = '\0';
    *exponent = j + static_cast<int32_t>(zeros);
    *count = kept;
    return true;
}

extern "C" void double_to_digits(double x, char *digits, int32_t *exponent, int32_t *count)
{
    if (!portrt_fmt::double_to_digits_fast(x, digits, exponent, count))
        portrt_fmt::double_to_digits_exact(x, digits, exponent, count);
}
