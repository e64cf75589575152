// __efgfmt: the e, f and g verbs (and E, F, G), laid out from the short
// round-trip digit string of the value.
//
// The value is reduced once by double_to_digits; every later rounding works
// on that decimal string, half up, so "%.2f" of 0.125 is "0.13" and digits
// beyond the string print as zeros.
#include <assert.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "fmt/output_engine.h"
#include "portrt/decimal.h"
#include "portrt/format.h"
#include "portrt/utf.h"

namespace {

constexpr int32_t DEFAULT_PRECISION = 6;

// Indexed by kind (0 NaN, 2 +infinity, 4 -infinity) plus 1 for upper case.
constexpr const char *special_value_names[] = {"nan", "NAN", "inf", "INF", "-inf", "-INF"};
constexpr int32_t SPECIAL_NAN = 0;
constexpr int32_t SPECIAL_PLUS_INFINITY = 2;
constexpr int32_t SPECIAL_MINUS_INFINITY = 4;

// Exponent text: "e-2147483648" and its NUL at most.
constexpr int32_t SUFFIX_SIZE = 16;
static_assert(SUFFIX_SIZE >= 13);

// Where the characters of the field go.  The zero and digit characters run
// leading zeros, then the n digits, then trailing zeros; the decimal point
// follows the first point_position of them (none when that exceeds their
// number).  64-bit, so that a precision or width near INT32_MAX cannot
// overflow the sums below.
struct FieldLayout {
    int64_t leading_zeros;
    int64_t n;
    int64_t trailing_zeros;
    int64_t point_position;
    int64_t padding;
    char sign;  // 0 for none
    char suffix[SUFFIX_SIZE];
};

// The digit string of the value, rounded further by the layout.
struct Digits {
    char s[DIGIT_BUFFER_SIZE];
    int32_t e;  // the value is s * 10^e
    int32_t n;
};

// Scientific layout from digits that already hold at most prec + 1 digits
// or are cut here, rounding the string half up.
void layout_scientific(FieldLayout &layout, Digits &d, int64_t prec, int upper)
{
    int32_t q = d.n + d.e - 1;
    if (prec + 1 >= d.n) {
        layout.trailing_zeros = prec + 1 - d.n;
    } else {
        int32_t keep = static_cast<int32_t>(prec + 1);
        if (d.s[keep] >= '5' && digits_add_one(d.s, keep))
            q++;  // 9.96 with one decimal is 1.0e+01
        d.n = keep;
        layout.trailing_zeros = 0;
    }
    layout.n = d.n;
    layout.leading_zeros = 0;
    layout.point_position = 1;
    format_exponent(layout.suffix, q, upper);
}

// Fixed layout.  In the general style prec counts significant digits; the
// digits have then been cut already, so nothing is dropped here.  Returns
// whether digits had to be dropped for the precision.
bool layout_fixed(FieldLayout &layout, Digits &d, int64_t prec, int32_t realchr)
{
    int64_t lz, pp;
    if (d.n + d.e > 0) {
        pp = d.n + d.e;
        lz = 0;
    } else {
        pp = 1;
        lz = 1 - (static_cast<int64_t>(d.n) + d.e);
    }
    if (realchr == 'g')
        prec = prec + lz - pp;
    int64_t n = d.n;
    int64_t tz = 0;
    const bool dropping = pp + prec < lz + n;
    if (!dropping) {
        tz = pp + prec - (lz + n);
    } else {
        int64_t k = pp + prec - lz;
        bool digit_appeared = false;
        if (k < 0) {
            lz += k;  // the value shows as zeros only
            k = 0;
        } else if (k == 0) {
            if (d.s[0] >= '5') {
                d.s[0] = '1';
                k = 1;
                digit_appeared = true;
            }
        } else if (d.s[k] >= '5' && digits_add_one(d.s, static_cast<int32_t>(k))) {
            d.s[k] = '0';  // 999 rounded up is 1000
            k++;
            digit_appeared = true;
        }
        if (digit_appeared) {
            if (lz > 0)
                lz--;  // 0.096 becomes 0.1
            else
                pp++;  // 9.96 becomes 10.0
        }
        n = k;
    }
    layout.leading_zeros = lz;
    layout.n = n;
    layout.trailing_zeros = tz;
    layout.point_position = pp;
    layout.suffix[0] = '\0';
    return dropping;
}

// Writes the zero and digit characters with the decimal point among them,
// straight into the buffer; false when a room step fails.  Unit is char for
// a byte buffer and Rune for a Rune buffer.
template <typename Unit>
bool write_digits(FormatState *state, const FieldLayout &layout, const char *digits,
                  const char *point)
{
    using portrt_fmt::put_rune;
    char *p = state->buf_pos;
    int64_t lz = layout.leading_zeros;
    int64_t n = layout.n;
    int64_t tz = layout.trailing_zeros;
    int64_t pp = layout.point_position;
    bool ok = true;
    if (layout.sign != 0)
        ok = (p = put_rune<Unit>(state, p, static_cast<Rune>(layout.sign))) != nullptr;
    while (ok && (lz > 0 || n > 0 || tz > 0)) {
        char c;
        if (lz > 0) {
            c = '0';
            lz--;
        } else if (n > 0) {
            c = digits[layout.n - n];
            n--;
        } else {
            c = '0';
            tz--;
        }
        ok = (p = put_rune<Unit>(state, p, static_cast<Rune>(c))) != nullptr;
        if (ok && --pp == 0) {
            for (const char *q = point; ok && *q != '\0';) {
                Rune r;
                int length = rune_decode(&r, q);
                if constexpr (sizeof(Unit) == sizeof(Rune)) {
                    ok = (p = put_rune<Unit>(state, p, r)) != nullptr;
                } else {
                    // The point's bytes as they are, one character at a time,
                    // so that a full buffer never ends inside one.
                    p = portrt_fmt::room(state, p, length);
                    ok = p != nullptr;
                    if (ok) {
                        memcpy(p, q, static_cast<size_t>(length));
                        p += length;
                    }
                }
                q += length;
            }
        }
    }
    if (!ok)
        return false;  // the failed room step has synchronised already
    portrt_fmt::synchronise(state, p);
    return true;
}

// padding is below the width, an int32_t, so it fits an int.
int pad_field(FormatState *state, int64_t padding)
{
    int count = static_cast<int>(padding);
    return state->wide ? format_pad_runes(state, count) : format_pad(state, count);
}

}  // namespace

// The verb handler for e, f, g, E, F and G (and for any other verb it is
// installed under, which prints like e).  Takes a double, or a long double
// when FF_LONG is set, and writes it with the width, precision and flags of
// the specification.  Returns 0, or -1 when a write failed (what was written
// stays in the buffer and in count).  Leaves flags at 0 (masked to
// FF_WIDTH | FF_LEFT after NaN or an infinity); errno is unchanged.
extern "C" int __efgfmt(FormatState *state)
{
    // Preparation.
    double x = (state->flags & FF_LONG) ? static_cast<double>(va_arg(state->args, long double))
                                        : va_arg(state->args, double);
    const uint64_t flags = state->flags;
    state->flags = 0;  // the primitives below apply no width or precision
    int64_t prec = (flags & FF_PREC) ? state->precision : DEFAULT_PRECISION;
    const int32_t verb = state->verb;
    const int upper = verb == 'A' || verb == 'E' || verb == 'F' || verb == 'G';
    const int32_t realchr = upper ? verb - 'A' + 'a' : verb;

    // Special values: a word padded with spaces to the width, no sign or zeros.
    int32_t special = -1;
    if (test_nan(x))
        special = SPECIAL_NAN;
    else if (test_infinity(x, 1))
        special = SPECIAL_PLUS_INFINITY;
    else if (test_infinity(x, -1))
        special = SPECIAL_MINUS_INFINITY;
    if (special >= 0) {
        const char *text = special_value_names[special + upper];
        int length = static_cast<int>(strlen(text));
        state->flags = flags & (FF_WIDTH | FF_LEFT);
        return format_put_chars(state, text, length, length);
    }

    Digits d;
    double_to_digits(x, d.s, &d.e, &d.n);
    const char *point = state->decimal_point != nullptr ? state->decimal_point : ".";
    const int64_t point_width = utf8_rune_count(point);

    // Layout by style.
    FieldLayout layout{};
    if (realchr == 'g') {
        int64_t p = prec == 0 ? 1 : prec;
        if (d.n > p) {
            int32_t keep = static_cast<int32_t>(p);
            if (d.s[keep] >= '5' && digits_add_one(d.s, keep))
                d.e++;
            d.e += d.n - keep;
            d.n = keep;
        }
        int32_t q = d.n + d.e - 1;
        if (q >= -4 && q < p) {
            // Only the fixed style proper drops digits: here they were cut
            // to the precision above.
            if (layout_fixed(layout, d, p, realchr))
                assert(realchr != 'g');
        } else {
            layout.leading_zeros = 0;
            layout.n = d.n;
            layout.point_position = 1;
            layout.trailing_zeros = p - d.n;
            format_exponent(layout.suffix, q, upper);
        }
        // Trailing zeros go, unless '#': those that reach the point stay.
        if (!(flags & FF_ALT)) {
            int64_t kept = layout.leading_zeros + layout.n;
            if (kept + layout.trailing_zeros >= layout.point_position) {
                if (kept < layout.point_position) {
                    layout.trailing_zeros = layout.point_position - kept;
                } else {
                    layout.trailing_zeros = 0;
                    while (layout.n > 0 &&
                           layout.leading_zeros + layout.n > layout.point_position &&
                           d.s[layout.n - 1] == '0')
                        layout.n--;
                }
            }
        }
    } else if (realchr == 'f') {
        layout_fixed(layout, d, prec, realchr);
    } else {
        layout_scientific(layout, d, prec, upper);
    }

    // Width of the field.
    int64_t w = layout.leading_zeros + layout.n + layout.trailing_zeros;
    if (w > layout.point_position) {
        w += point_width;
    } else if (w == layout.point_position) {
        if (flags & FF_ALT)
            w += point_width;  // "3." : the point after the last character
        else
            layout.point_position++;  // no point
    }
    if (x < 0)
        layout.sign = '-';  // a negative zero is not below zero
    else if (flags & FF_PLUS)
        layout.sign = '+';
    else if (flags & FF_SPACE)
        layout.sign = ' ';
    const int64_t suffix_length = static_cast<int64_t>(strlen(layout.suffix));
    const int64_t used = w + suffix_length + (layout.sign != 0 ? 1 : 0);
    if ((flags & FF_WIDTH) && state->width > used)
        layout.padding = state->width - used;
    if ((flags & FF_ZERO) && !(flags & FF_LEFT)) {
        layout.leading_zeros += layout.padding;
        layout.point_position += layout.padding;
        layout.padding = 0;
    }

    // Output.
    if (layout.padding > 0 && !(flags & FF_LEFT) && pad_field(state, layout.padding) < 0)
        return -1;
    bool written = state->wide ? write_digits<Rune>(state, layout, d.s, point)
                               : write_digits<char>(state, layout, d.s, point);
    if (!written)
        return -1;
    if (suffix_length > 0 && format_put_chars(state, layout.suffix, static_cast<int>(suffix_length),
                                              static_cast<int>(suffix_length)) < 0)
        return -1;
    if (layout.padding > 0 && (flags & FF_LEFT) && pad_field(state, layout.padding) < 0)
        return -1;
    return 0;
}
