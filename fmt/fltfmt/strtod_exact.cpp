// string_to_double_exact: decimal text to the nearest double, ties to even,
// by exact decimal arithmetic.  The reference that the fast conversion in
// strtod.cpp is held against, bit for bit, in the tests and fuzz targets.
//
// Method: the significant digits D and a decimal exponent d stand for
// 0.D x 10^d.  Exact decimal arithmetic on the digit string trades powers of
// ten for powers of two (divide steps while d > 0, multiply steps while
// d < 0 or 0.D < 0.5) until the value is 0.D x 2^b with 0.5 <= 0.D < 1.  The
// 56-bit binary fraction nearest below 0.D is then found by bisection,
// comparing candidates with D digit by digit, and rounded once, at the
// precision the result has (53 bits, or fewer for a subnormal).  Floating
// point only seeds the bisection and applies the final power of two exactly.

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>

#include <bit>

#include "fmt/fltfmt/decimal_reference.h"
#include "portrt/decimal.h"

namespace {

// ---------------------------------------------------------------- scanning

enum ScanState : uint8_t {
    ScanStart,      // only white space read so far
    ScanSign,       // the leading sign read
    ScanInteger,    // mantissa digits read, no point yet
    ScanPointOnly,  // a point read, no mantissa digit before it or since
    ScanFraction,   // a point after digits, or digits after a point
    ScanExpMark,    // 'e' or 'E' read
    ScanExpSign,    // the exponent's sign read
    ScanExpDigits,  // exponent digits read
    ScanStop,       // the character is not part of the number
};

enum CharClass : uint8_t {
    CharSpace,
    CharPlus,
    CharMinus,
    CharPoint,
    CharDigit,
    CharExp,
    CharOther,
    CHAR_CLASS_COUNT
};

enum ScanAction : uint8_t {
    ActNone,
    ActNegative,
    ActPoint,
    ActMantissaDigit,
    ActExpNegative,
    ActExpDigit
};

struct ScanMove {
    ScanState next;
    ScanAction action;
};

constexpr ScanMove STOP = {ScanStop, ActNone};

// One row per state, one column per character class (see CharClass).
// clang-format off
constexpr ScanMove SCAN_TABLE[ScanStop][CHAR_CLASS_COUNT] = {
    /* ScanStart */
    {{ScanStart, ActNone}, {ScanSign, ActNone}, {ScanSign, ActNegative},
     {ScanPointOnly, ActPoint}, {ScanInteger, ActMantissaDigit}, STOP, STOP},
    /* ScanSign */
    {STOP, STOP, STOP, {ScanPointOnly, ActPoint},
     {ScanInteger, ActMantissaDigit}, STOP, STOP},
    /* ScanInteger */
    {STOP, STOP, STOP, {ScanFraction, ActPoint},
     {ScanInteger, ActMantissaDigit}, {ScanExpMark, ActNone}, STOP},
    /* ScanPointOnly */
    {STOP, STOP, STOP, STOP, {ScanFraction, ActMantissaDigit}, STOP, STOP},
    /* ScanFraction */
    {STOP, STOP, STOP, STOP, {ScanFraction, ActMantissaDigit},
     {ScanExpMark, ActNone}, STOP},
    /* ScanExpMark */
    {STOP, {ScanExpSign, ActNone}, {ScanExpSign, ActExpNegative}, STOP,
     {ScanExpDigits, ActExpDigit}, STOP, STOP},
    /* ScanExpSign */
    {STOP, STOP, STOP, STOP, {ScanExpDigits, ActExpDigit}, STOP, STOP},
    /* ScanExpDigits */
    {STOP, STOP, STOP, STOP, {ScanExpDigits, ActExpDigit}, STOP, STOP},
};
// clang-format on

constexpr CharClass char_class_of(unsigned char c)
{
    switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ': return CharSpace;
    case '+': return CharPlus;
    case '-': return CharMinus;
    case '.': return CharPoint;
    case 'e':
    case 'E': return CharExp;
    default: return c >= '0' && c <= '9' ? CharDigit : CharOther;
    }
}

struct CharClassTable {
    CharClass of[256];
};

constexpr CharClassTable make_char_classes()
{
    CharClassTable t{};
    for (int c = 0; c < 256; c++)
        t.of[c] = char_class_of((unsigned char)c);
    return t;
}

constexpr CharClassTable CHAR_CLASSES = make_char_classes();

// Decimal exponents and digit counts are kept in 64 bits, and the exponent
// stops growing once it reaches EXPONENT_CAP (so it stays below 2^63).  A
// point position is bounded by the text's length, far below 2^59 on any
// machine, so the saturated sum lies beyond +-310 exactly when the true one
// does: every representable result is unchanged.
constexpr int64_t EXPONENT_CAP = int64_t(1) << 59;
static_assert(EXPONENT_CAP < (INT64_MAX - 9 - (int64_t(1) << 59)) / 10,
              "exponent x 10 + digit + a position must fit in 64 bits");

// The work area for D.  Divide steps run while d > 0 and each multiplies the
// digit string by 5^bits in effect, so after bits c in total D holds the
// digits of K x 5^c, K the kept digits: at most MAX_KEPT_DIGITS +
// digits(5^c).  Throughout the divide steps 0.1 <= 0.D and
// 0.D x 10^d x 2^c < 10^d0 with d >= 0, so 2^c <= 10^(d0 + 1) and
// c <= (MAX_DECIMAL_EXPONENT + 1) log2 10, about 1033.1: digits(5^c) <= 723.
// Multiply steps add one digit per decimal place, at most
// MAX_DECIMAL_EXPONENT in all, and run after divide steps only with d = 0,
// when they add none.  So D never exceeds 1450 + 723 = 2173 digits (1450
// sevens with d = 310 reach 2172).
constexpr int64_t MAX_SCALE_BITS =
    (int64_t(MAX_DECIMAL_EXPONENT + 1) * 3321929) / 1000000;  // > log2 10
constexpr int64_t MAX_SCALE_DIGITS =
    (MAX_SCALE_BITS * 698971) / 1000000 + 1;  // 698971e-6 > log10 5
constexpr int64_t MAX_WORK_DIGITS =
    MAX_KEPT_DIGITS +
    (MAX_SCALE_DIGITS > MAX_DECIMAL_EXPONENT ? MAX_SCALE_DIGITS : MAX_DECIMAL_EXPONENT);
constexpr int WORK_AREA_SIZE = int(MAX_WORK_DIGITS) + 1;  // + terminator
static_assert(MAX_SCALE_BITS == 1033 && MAX_SCALE_DIGITS == 723);
static_assert(WORK_AREA_SIZE < 2200, "the work area bound has moved");

struct ScanResult {
    ScanState state;
    bool negative;
    bool negative_exponent;
    bool point_seen;
    bool sticky;             // a non-zero digit was skipped past the kept ones
    int32_t kept;            // digits in the digit string
    int64_t point_position;  // digits before the point, kept or skipped
    int64_t integer_digits;  // kept and skipped digits so far, for no point
    int64_t exponent;
    const char *stop;
};

// Runs the scan table from text, keeping at most MAX_KEPT_DIGITS digits in
// digits.  Digits past the limit are skipped, but still move the point and
// leave the sticky mark when not zero, so that they can break a tie.
ScanResult scan_number(const char *text, char *digits)
{
    ScanResult r{};
    r.state = ScanStart;
    const char *p = text;
    for (;; p++) {
        unsigned char c = (unsigned char)*p;
        ScanMove move = SCAN_TABLE[r.state][CHAR_CLASSES.of[c]];
        if (move.next == ScanStop)
            break;
        r.state = move.next;
        switch (move.action) {
        case ActNone: break;
        case ActNegative: r.negative = true; break;
        case ActExpNegative: r.negative_exponent = true; break;
        case ActPoint:
            r.point_seen = true;
            r.point_position = r.integer_digits;
            break;
        case ActMantissaDigit:
            if (r.kept == 0 && c == '0') {
                r.point_position--;
            } else if (r.kept < MAX_KEPT_DIGITS) {
                digits[r.kept++] = (char)c;
                if (!r.point_seen)
                    r.integer_digits++;
            } else {
                if (c != '0')
                    r.sticky = true;
                if (!r.point_seen)
                    r.integer_digits++;
            }
            break;
        case ActExpDigit:
            if (r.exponent < EXPONENT_CAP)
                r.exponent = r.exponent * 10 + (c - '0');
            break;
        }
    }
    r.stop = p;
    return r;
}

// 1 when text begins with the lower-case word, ignoring case as the current
// locale classifies bytes below 0x80.
bool starts_with_word(const char *text, const char *word)
{
    for (; *word; text++, word++) {
        unsigned char c = (unsigned char)*text;
        if (c < 0x80 && isupper(c))
            c = (unsigned char)tolower(c);
        if (c != (unsigned char)*word)
            return false;
    }
    return true;
}

// ----------------------------------------------------------------- scaling

// One scaling step moves n decimal places for `bits` binary ones; the
// threshold decides whether the step also moves one place less.
struct ScaleStep {
    int32_t bits;
    int32_t compare_length;
    const char *threshold;
};

// Divide steps: the threshold is 2^bits - 1 written with n digits, so a
// prefix above it means 0.D >= 2^bits / 10^n.  bits is the largest with
// 2^bits < 10^n (and at most 27, keeping a remainder times ten in 32 bits).
constexpr ScaleStep DIVIDE_STEPS[10] = {
    {0, 0, ""},          {3, 1, "7"},          {6, 2, "63"},      {9, 3, "511"},
    {13, 4, "8191"},     {16, 5, "65535"},     {19, 6, "524287"}, {23, 7, "8388607"},
    {26, 8, "67108863"}, {27, 9, "134217727"},
};

// Multiply steps: the threshold holds the digits of 5^bits, which are the
// significant digits of 10^(n-1) / 2^bits, the least 0.D whose product
// carries n digits.  Row 0 doubles D and never carries.
constexpr ScaleStep MULTIPLY_STEPS[10] = {
    {1, 0, ""},
    {3, 3, "125"},
    {6, 5, "15625"},
    {9, 7, "1953125"},
    {13, 10, "1220703125"},
    {16, 12, "152587890625"},
    {19, 14, "19073486328125"},
    {23, 17, "11920928955078125"},
    {26, 19, "1490116119384765625"},
    {27, 19, "7450580596923828125"},
};

struct Decimal {
    char *digits;  // NUL-terminated, first digit not '0'
    int32_t length;
    int64_t d;  // decimal exponent
    int32_t b;  // binary exponent
};

// Byte comparison of the first `length` characters of digits with a
// threshold; the terminator compares lower than any digit.
int compare_prefix(const char *digits, const char *threshold, int length)
{
    for (int i = 0; i < length; i++) {
        if (digits[i] != threshold[i])
            return (unsigned char)digits[i] < (unsigned char)threshold[i] ? -1 : 1;
        if (digits[i] == 0)
            return 0;
    }
    return 0;
}

// d > 0: replaces D by 0.D / 2^bits, exact, by long division in place.  The
// quotient's leading zeros are dropped; d falls by n or n - 1 to match.
void divide_step(Decimal &x)
{
    const int n = x.d < 9 ? int(x.d) : 9;
    const ScaleStep &step = DIVIDE_STEPS[n];
    x.d -= compare_prefix(x.digits, step.threshold, n) > 0 ? n - 1 : n;
    x.b += step.bits;

    const uint32_t mask = (uint32_t(1) << step.bits) - 1;
    uint32_t remainder = 0;
    int32_t out = 0;
    for (int32_t i = 0; i < x.length; i++) {
        remainder = remainder * 10 + uint32_t(x.digits[i] - '0');
        char q = char('0' + (remainder >> step.bits));
        remainder &= mask;
        if (out > 0 || q != '0')
            x.digits[out++] = q;
    }
    // At most `bits` further digits: each one takes a factor 2 out of the
    // remainder's denominator.
    while (remainder != 0) {
        remainder *= 10;
        char q = char('0' + (remainder >> step.bits));
        remainder &= mask;
        if (out > 0 || q != '0')
            x.digits[out++] = q;
    }
    x.length = out;
    x.digits[out] = 0;
}

// d < 0, or 0.D < 0.5: replaces D by D x 2^bits, exact.  The product has
// length + shift digits and is written right-aligned in place, from the last
// digit towards the first; the final carry supplies the shift leading digits.
void multiply_step(Decimal &x)
{
    const int n = x.d > -9 ? int(-x.d) : 9;
    const ScaleStep &step = MULTIPLY_STEPS[n];
    int shift = 0;
    if (n > 0)
        shift = compare_prefix(x.digits, step.threshold, step.compare_length) < 0 ? n - 1 : n;

    uint32_t carry = 0;
    for (int32_t i = x.length - 1; i >= 0; i--) {
        uint64_t v = (uint64_t(x.digits[i] - '0') << step.bits) + carry;
        x.digits[i + shift] = char('0' + v % 10);
        carry = uint32_t(v / 10);
    }
    for (int i = shift - 1; i >= 0; i--) {
        x.digits[i] = char('0' + carry % 10);
        carry /= 10;
    }
    x.length += shift;
    x.digits[x.length] = 0;
    x.d += shift;
    x.b -= step.bits;
}

// -------------------------------------------------------------- bisection

// Candidates are 56-bit binary fractions m / 2^56: the 53 bits of a double
// and 3 guard bits.  m is held in one 64-bit word, so an upper bound of
// 2^56 + 2^28 - 1 and a rounded-up mantissa of 2^56 need no masking.
constexpr int FRACTION_BITS = 56;
constexpr uint64_t FRACTION_ONE = uint64_t(1) << FRACTION_BITS;

enum Order { DLess = -1, DEqual = 0, DGreater = 1 };

// Exact comparison of 0.D (plus a sticky tail) with mid / 2^56: the decimal
// digits of mid come one at a time (times ten, what crosses 2^56 is the
// digit) and the first difference decides.  A fraction of 2^56 or more
// yields a "digit" of ten or more, above any digit of D.
// The sticky tail only matters when D equals mid: a candidate m x 2^(b-56)
// has at most about 780 significant digits within +-310 (the most near
// 1e-311, m x 2^-1088), so none lies strictly between the kept digits and
// the kept digits plus one unit in their 1450th place.
Order compare_with_fraction(const Decimal &x, bool sticky, uint64_t mid)
{
    uint64_t f = mid;
    for (int32_t i = 0;; i++) {
        if (i == x.length) {
            // D ends: mid is greater while it has digits left; a skipped
            // non-zero digit makes D greater than an equal mid.
            if (f != 0)
                return DLess;
            return sticky ? DGreater : DEqual;
        }
        if (f == 0) {
            // mid ends first: any later non-zero digit of D makes D greater.
            for (; i < x.length; i++)
                if (x.digits[i] != '0')
                    return DGreater;
            return sticky ? DGreater : DEqual;
        }
        f *= 10;
        uint64_t digit = f >> FRACTION_BITS;
        f &= FRACTION_ONE - 1;
        uint64_t di = uint64_t(x.digits[i] - '0');
        if (di != digit)
            return di < digit ? DLess : DGreater;
    }
}

struct Bisection {
    uint64_t m;  // the 56-bit fraction at or just below 0.D
    bool exact;  // 0.D equals m / 2^56; otherwise it lies strictly above
};

// 0.5 <= 0.D < 1.  Seeds low and high from the first nine digits (the
// quotients are exact enough: v x 2^28 and 10^k share the factor 2^k, so a
// true quotient is never within rounding distance below an integer), then
// halves the interval low <= 0.D < high.
Bisection bisect(const Decimal &x, bool sticky)
{
    const int k = x.length < 9 ? x.length : 9;
    double v = 0, scale = 1;
    for (int i = 0; i < k; i++) {
        v = v * 10 + (x.digits[i] - '0');
        scale *= 10;
    }
    const double two28 = 268435456.0;
    uint64_t low = uint64_t(v * two28 / scale) << 28;
    uint64_t high = (uint64_t((v + 1) * two28 / scale) << 28) | 0x0FFFFFFF;
    for (;;) {
        uint64_t mid = (low + high) / 2;
        Order o = compare_with_fraction(x, sticky, mid);
        if (o == DEqual)
            return {mid, true};
        if (o == DGreater) {
            if (mid == low)
                return {mid, false};
            low = mid;
        } else {
            high = mid;
        }
    }
}

// Rounds m / 2^56 to a multiple of 2^drop, nearest, ties to even: above half
// a unit, or at half with a non-zero tail, goes up.  With drop = 3 this is
// the guard-bit rounding of a normal result; subnormals drop more bits, so
// the result is rounded once, at its own precision.
uint64_t round_fraction(Bisection r, int drop)
{
    if (drop > FRACTION_BITS)
        return 0;  // below half the least subnormal
    const uint64_t unit = uint64_t(1) << drop;
    const uint64_t half = unit >> 1;
    const uint64_t tail = r.m & (unit - 1);
    uint64_t q = r.m >> drop;
    if (tail > half || (tail == half && (!r.exact || (q & 1) != 0)))
        q++;
    return q;
}

// The lowest binary exponent of a normal double's leading bit, plus one:
// 0.D x 2^b with b >= MIN_NORMAL_B is at least 2^-1022.
constexpr int32_t MIN_NORMAL_B = -1021;
constexpr int GUARD_BITS = 3;

}  // namespace

// Scans text by the table above, then converts the digits exactly.  Returns
// the nearest double (ties to even) and sets *end after the number; see
// portrt/decimal.h for the errno rules.
double portrt_fmt::string_to_double_exact(const char *text, const char **end)
{
    char digits[WORK_AREA_SIZE];
    ScanResult s = scan_number(text, digits);
    const char *p = s.stop;

    switch (s.state) {
    case ScanStart:
        if (starts_with_word(p, "nan")) {
            if (end)
                *end = p + 3;
            return make_nan();
        }
        [[fallthrough]];
    case ScanSign:
        if (starts_with_word(p, "inf")) {
            if (end)
                *end = starts_with_word(p + 3, "inity") ? p + 8 : p + 3;
            errno = ERANGE;
            return make_infinity(s.negative ? -1 : 1);
        }
        [[fallthrough]];
    case ScanPointOnly:
        if (end)
            *end = text;
        return 0.0;
    case ScanExpMark: p -= 1; break;
    case ScanExpSign: p -= 2; break;
    default: break;
    }
    if (end)
        *end = p;

    // Conversion.  Trailing zeros after a point carry no value (a sticky mark
    // behind them still records the skipped tail).
    if (s.point_seen)
        while (s.kept > 0 && digits[s.kept - 1] == '0')
            s.kept--;
    if (s.kept == 0)
        return 0.0;
    digits[s.kept] = 0;

    int64_t position = s.point_seen ? s.point_position : s.integer_digits;
    int64_t d = position + (s.negative_exponent ? -s.exponent : s.exponent);
    if (d < -MAX_DECIMAL_EXPONENT) {
        errno = ERANGE;
        return 0.0;
    }
    if (d > MAX_DECIMAL_EXPONENT) {
        errno = ERANGE;
        return make_infinity(s.negative ? -1 : 1);
    }

    Decimal x = {digits, s.kept, d, 0};
    while (x.d > 0)
        divide_step(x);
    while (x.d < 0 || x.digits[0] < '5')
        multiply_step(x);

    // Now 0.5 <= 0.D < 1 and the value is 0.D x 2^b.
    Bisection found = bisect(x, s.sticky);
    int drop = GUARD_BITS;
    if (x.b < MIN_NORMAL_B)
        drop += MIN_NORMAL_B - x.b;
    uint64_t q = round_fraction(found, drop);

    // A subnormal (or zero) result is q x 2^-1074, whose bits are q itself
    // (2^52 being the smallest normal): made from the bits, so that an
    // environment that flushes subnormals to zero changes nothing.
    if (x.b < MIN_NORMAL_B) {
        if (q == 0)
            errno = ERANGE;
        return std::bit_cast<double>(q | uint64_t(s.negative) << 63);
    }
    // q is at most 2^53 (2^53 itself when the mantissa rounded up to 1.0), so
    // it converts exactly and the scaling by a power of two is exact, except
    // that ldexp overflows to infinity (with ERANGE) past the largest double.
    double r = double(q);
    if (s.negative)
        r = -r;
    return ldexp(r, x.b - FRACTION_BITS + drop);
}
