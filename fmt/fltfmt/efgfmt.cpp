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

#include <bit>

#include "efg_layout.h"
#include "exponent_text.h"
#include "fmt/digit_words.h"
#include "fmt/fltfmt/digit_generation.h"
#include "fmt/fltfmt/seventeen_digits.h"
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
    int32_t suffix_length;
};

// The digit string of the value, rounded further by the layout.
struct Digits {
    char s[DIGIT_BUFFER_SIZE + 16];  // room for the zeros after 17 digits
    int32_t e;                       // the value is s * 10^e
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
    layout.suffix_length = portrt_fmt::exponent_text(layout.suffix, q, upper);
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
    layout.suffix_length = 0;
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

// memset and memcpy for the short runs of a field, in overlapping words,
// writing exactly [p, p + n); long runs go to the library.
void fill(char *p, char c, int64_t n)
{
    const uint64_t word = 0x0101010101010101u * static_cast<unsigned char>(c);
    if (n >= 8 && n <= 32) {
        for (int64_t i = 0; i < n - 8; i += 8)
            memcpy(p + i, &word, 8);
        memcpy(p + n - 8, &word, 8);
    } else if (n >= 4 && n < 8) {
        const uint32_t half = static_cast<uint32_t>(word);
        memcpy(p, &half, 4);
        memcpy(p + n - 4, &half, 4);
    } else if (n > 0 && n < 4) {
        p[0] = c;
        p[n / 2] = c;
        p[n - 1] = c;
    } else if (n > 32) {
        memset(p, c, static_cast<size_t>(n));
    }
}

void copy(char *p, const char *from, int64_t n)
{
    if (n >= 16 && n <= 32) {
        memcpy(p, from, 16);
        memcpy(p + n - 16, from + n - 16, 16);
    } else if (n >= 8 && n < 16) {
        memcpy(p, from, 8);
        memcpy(p + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(p, from, 4);
        memcpy(p + n - 4, from + n - 4, 4);
    } else if (n > 0 && n < 4) {
        // 1 to 3 bytes: the first, the middle and the last (some twice).
        p[0] = from[0];
        p[n / 2] = from[n / 2];
        p[n - 1] = from[n - 1];
    } else if (n > 32) {
        memcpy(p, from, static_cast<size_t>(n));
    }
}

// copy for the places of put_plain_field, at most 17, inlined.
[[gnu::always_inline]] inline void copy_places(char *p, const char *from, int64_t n)
{
    assert(n >= 0 && n <= MAX_SIGNIFICANT_DIGITS);
    if (n >= 16) {
        memcpy(p, from, 16);
        memcpy(p + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        memcpy(p, from, 8);
        memcpy(p + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        memcpy(p, from, 4);
        memcpy(p + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        p[0] = from[0];
        p[n / 2] = from[n / 2];
        p[n - 1] = from[n - 1];
    }
}

// fill for the padding and zeros of put_plain_field, inlined where short.
[[gnu::always_inline]] inline void fill_short(char *p, char c, int64_t n)
{
    const uint64_t word = 0x0101010101010101u * static_cast<unsigned char>(c);
    if (n > 16) {
        fill(p, c, n);
    } else if (n >= 8) {
        memcpy(p, &word, 8);
        memcpy(p + n - 8, &word, 8);
    } else if (n >= 4) {
        const uint32_t half = static_cast<uint32_t>(word);
        memcpy(p, &half, 4);
        memcpy(p + n - 4, &half, 4);
    } else if (n > 0) {
        p[0] = c;
        p[n / 2] = c;
        p[n - 1] = c;
    }
}

// Characters [from, to) of the field's zero and digit run: leading zeros,
// the digits, trailing zeros.
char *put_run(char *p, const FieldLayout &layout, const char *digits, int64_t from, int64_t to)
{
    const int64_t digits_start = layout.leading_zeros;
    const int64_t digits_end = digits_start + layout.n;
    const int64_t zeros_end = from < digits_start ? (to < digits_start ? to : digits_start) : from;
    fill(p, '0', zeros_end - from);
    p += zeros_end - from;
    from = zeros_end;
    const int64_t copy_end = to < digits_end ? to : digits_end;
    if (from < copy_end) {
        copy(p, digits + (from - digits_start), copy_end - from);
        p += copy_end - from;
        from = copy_end;
    }
    if (from < to) {
        fill(p, '0', to - from);
        p += to - from;
    }
    return p;
}

// A short field put together in a scratch area with fixed-size stores that
// may run past each piece (the next piece overwrites the excess), then
// copied out exactly: no copy of its own for each piece.  The limits keep
// every store inside the area; longer fields, and points of more than one
// byte, are copied piece by piece.
constexpr int64_t SHORT_PADDING = 32;
constexpr int64_t SHORT_RUN_PART = 32;  // leading zeros, trailing zeros, the run after the point
constexpr int64_t SCRATCH_SIZE =
    2 * SHORT_PADDING + 1 + 3 * SHORT_RUN_PART + DIGIT_BUFFER_SIZE + SUFFIX_SIZE + SHORT_RUN_PART;

struct Scratch {
    char bytes[SCRATCH_SIZE];
};

// 32 copies of c at p.
void store_32(char *p, char c)
{
    const uint64_t word = 0x0101010101010101u * static_cast<unsigned char>(c);
    for (int i = 0; i < 32; i += 8)
        memcpy(p + i, &word, 8);
}

// Composes the field in scratch; returns its length, or -1 when it is not
// short.
int64_t compose_short(Scratch &scratch, const FieldLayout &layout, const char *digits, char point,
                      int64_t w, bool point_shown, bool left)
{
    const int64_t after_point = point_shown ? w - layout.point_position : 0;
    if (layout.padding > SHORT_PADDING || layout.leading_zeros > SHORT_RUN_PART ||
        layout.trailing_zeros > SHORT_RUN_PART || after_point > SHORT_RUN_PART)
        return -1;
    char *p = scratch.bytes;
    if (!left) {
        store_32(p, ' ');
        p += layout.padding;
    }
    *p = layout.sign;
    p += layout.sign != 0;
    // The run: leading zeros, the digits, trailing zeros.
    char *run = p;
    const int64_t lz = layout.leading_zeros;
    const int64_t n = layout.n;
    store_32(run, '0');
    copy(run + lz, digits, n);  // only what the digit generation wrote
    store_32(run + lz + n, '0');
    p = run + w;
    if (point_shown) {
        // The part of the run after the point, one place up, written again
        // from the digits rather than read back from the stores above (a
        // load spanning several of them cannot take its bytes from them and
        // waits for them to reach the cache): the zeros of the run still
        // ahead of the point, the digits after it, then zeros.
        const int64_t pp = layout.point_position;
        char *after = run + pp + 1;
        const int64_t zeros_after = lz > pp ? lz - pp : 0;
        const int64_t digits_before = pp <= lz ? 0 : pp - lz < n ? pp - lz : n;
        store_32(after, '0');
        copy(after + zeros_after, digits + digits_before, n - digits_before);
        store_32(after + zeros_after + n - digits_before, '0');
        run[pp] = point;
        p++;
    }
    memcpy(p, layout.suffix, SUFFIX_SIZE);
    p += layout.suffix_length;
    if (left) {
        store_32(p, ' ');
        p += layout.padding;
    }
    return p - scratch.bytes;
}

// The whole field into a byte buffer that has room for all of it: the same
// bytes as the padding, write_digits and suffix steps, in a few copies.
// false (nothing written) when the room is short, or the buffer a Rune one.
bool put_field_at_once(FormatState *state, const FieldLayout &layout, const char *digits,
                       const char *point, int64_t point_bytes, bool left)
{
    char *p = state->buf_pos;
    const int64_t w = layout.leading_zeros + layout.n + layout.trailing_zeros;
    const bool point_shown = layout.point_position <= w;
    const int64_t total = layout.padding + (layout.sign != 0 ? 1 : 0) + w +
                          (point_shown ? point_bytes : 0) + layout.suffix_length;
    if (state->wide || p == nullptr || state->buf_end - p < total)
        return false;
    if (point_bytes == 1) {
        Scratch scratch;
        const int64_t length =
            compose_short(scratch, layout, digits, point[0], w, point_shown, left);
        if (length >= 0) {
            assert(length == total);
            copy(p, scratch.bytes, length);
            portrt_fmt::synchronise(state, p + length);
            return true;
        }
    }
    if (!left) {
        fill(p, ' ', layout.padding);
        p += layout.padding;
    }
    if (layout.sign != 0)
        *p++ = layout.sign;
    if (point_shown) {
        p = put_run(p, layout, digits, 0, layout.point_position);
        copy(p, point, point_bytes);
        p += point_bytes;
        p = put_run(p, layout, digits, layout.point_position, w);
    } else {
        p = put_run(p, layout, digits, 0, w);
    }
    copy(p, layout.suffix, layout.suffix_length);
    p += layout.suffix_length;
    if (left) {
        fill(p, ' ', layout.padding);
        p += layout.padding;
    }
    portrt_fmt::synchronise(state, p);
    return true;
}

// ------------------------------------------------ the usual fields at once
//
// Most fields keep at most 17 significant places of the value: %e and %g
// to precision 16, %f while the last place shown is among the first 17
// digits.  Such a field is the digit string padded to 17 places with zeros
// (its trailing zeros restored), rounded half up at the last place kept,
// with the point, the exponent, the sign and the padding around it: the
// same characters as the layout above, written straight into a byte buffer
// with room for them, without the layout's run counts.

enum class Plain { Written, Declined, DeclinedDigitsChanged };

// The exponent texts of put_plain_field, "e-324" to "e+309" (the decimal
// exponents of doubles, and one more after a carry), as digit words: 'e' in
// the lowest byte, then the sign and two or three digits, and the length (4
// or 5) in the top byte.  One load then gives the whole text, which two
// 4-byte stores write: the first four characters, and the last four.
constexpr int32_t SUFFIX_EXPONENT_MIN = -324;
constexpr int32_t SUFFIX_EXPONENT_MAX = 309;

struct ExponentSuffixes {
    uint64_t entry[SUFFIX_EXPONENT_MAX - SUFFIX_EXPONENT_MIN + 1];
};

constexpr ExponentSuffixes make_exponent_suffixes()
{
    ExponentSuffixes table{};
    for (int32_t q = SUFFIX_EXPONENT_MIN; q <= SUFFIX_EXPONENT_MAX; q++) {
        const uint32_t magnitude = static_cast<uint32_t>(q < 0 ? -q : q);
        char text[5] = {'e', q < 0 ? '-' : '+'};
        int32_t length = 2;
        if (magnitude >= 100)
            text[length++] = static_cast<char>('0' + magnitude / 100);
        text[length++] = static_cast<char>('0' + magnitude / 10 % 10);
        text[length++] = static_cast<char>('0' + magnitude % 10);
        uint64_t word = static_cast<uint64_t>(length) << 56;
        for (int32_t i = 0; i < length; i++)
            word |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
        table.entry[q - SUFFIX_EXPONENT_MIN] = word;
    }
    return table;
}

constexpr ExponentSuffixes EXPONENT_SUFFIXES = make_exponent_suffixes();
static_assert(EXPONENT_SUFFIXES.entry[-308 - SUFFIX_EXPONENT_MIN] ==
              (uint64_t{5} << 56 | 0x383033'2D65u));  // "e-308"
static_assert(EXPONENT_SUFFIXES.entry[5 - SUFFIX_EXPONENT_MIN] ==
              (uint64_t{4} << 56 | 0x3530'2B65u));  // "e+05"

// s[0..17) holds the 17 places of the value, the first at 10^q (s[0] is not
// '0' unless the value is zero).  Writes the field and returns Written, or
// declines: Declined where s is untouched, DeclinedDigitsChanged where the
// rounding has changed it.
Plain put_plain_field(FormatState *state, char *s, int32_t q, int32_t realchr, int64_t prec,
                      uint64_t flags, char sign, char point, int upper)
{
    int64_t places;  // significant places kept, before trailing zeros go
    bool fixed = realchr == 'f';
    if (fixed) {
        places = q + 1 + prec;
        if (places <= 0 || places > MAX_SIGNIFICANT_DIGITS)
            return Plain::Declined;
    } else {
        places = realchr == 'g' ? (prec == 0 ? 1 : prec) : prec + 1;
        if (places > MAX_SIGNIFICANT_DIGITS)
            return Plain::Declined;
    }
    bool changed = false;
    if (places < MAX_SIGNIFICANT_DIGITS && s[places] >= '5') {
        // Half up: one more at the last place kept, nines carrying.
        changed = true;
        int64_t i = places - 1;
        while (i >= 0 && s[i] == '9')
            s[i--] = '0';
        if (i >= 0) {
            s[i]++;
        } else {
            s[0] = '1';
            q++;  // 9.96 with one decimal is 10.0: all zeros after the 1
            if (fixed) {
                s[places] = '0';  // one place more at the same last place
                places++;
            }
        }
    }
    int64_t fraction;  // places after the point
    if (realchr == 'g') {
        fixed = q >= -4 && q < places;
        fraction = fixed ? places - 1 - q : places - 1;
        if (!(flags & FF_ALT)) {
            while (fraction > 0 && s[places - 1] == '0') {
                places--;
                fraction--;
            }
        }
    } else {
        fraction = fixed ? prec : places - 1;
    }
    const bool point_shown = fraction > 0 || (flags & FF_ALT);
    int64_t suffix_length = 0;
    // In fixed style with q < 0 the field is "0", the point, -q - 1 zeros
    // and the places; otherwise places 0 to q, the point and the rest (the
    // scientific style is the case q = 0 with an exponent).
    int64_t integer_places, leading_zeros = 0;
    uint64_t suffix = 0;  // its text and length, as in EXPONENT_SUFFIXES
    if (!fixed) {
        integer_places = 1;
        assert(q >= SUFFIX_EXPONENT_MIN && q <= SUFFIX_EXPONENT_MAX);
        suffix = EXPONENT_SUFFIXES.entry[q - SUFFIX_EXPONENT_MIN];
        suffix_length = static_cast<int64_t>(suffix >> 56);
    } else if (q >= 0) {
        integer_places = q + 1;
    } else {
        integer_places = 0;
        leading_zeros = -static_cast<int64_t>(q) - 1;
    }
    const int64_t length = (sign != 0) + (integer_places == 0 ? 1 : integer_places) + point_shown +
                           fraction + suffix_length;
    int64_t padding = 0;
    if ((flags & FF_WIDTH) && state->width > length)
        padding = state->width - length;
    char *p = state->buf_pos;
    if (p == nullptr || state->buf_end - p < length + padding)
        return changed ? Plain::DeclinedDigitsChanged : Plain::Declined;

    const bool left = (flags & FF_LEFT) != 0;
    const bool zero_padded = (flags & FF_ZERO) && !left;
    if (padding > 0 && !left && !zero_padded) {
        fill_short(p, ' ', padding);
        p += padding;
    }
    if (sign != 0)
        *p++ = sign;
    if (zero_padded) {
        fill_short(p, '0', padding);
        p += padding;
    }
    if (integer_places == 0) {
        *p++ = '0';
        if (point_shown)
            *p++ = point;
        fill_short(p, '0', leading_zeros);
        p += leading_zeros;
        copy_places(p, s, places);
        p += places;
    } else {
        if (fixed) {
            copy_places(p, s, integer_places);
            p += integer_places;
        } else {
            *p++ = s[0];  // the one place before the point
        }
        if (point_shown)
            *p++ = point;
        copy_places(p, s + integer_places, fraction);
        p += fraction;
        if (!fixed) {
            // Straight into the field, no bytes staged elsewhere and read
            // back: the first four characters, then the last four (the
            // same four for a two-digit exponent); 'E' is 'e' less 0x20.
            const uint64_t text = suffix ^ (static_cast<uint64_t>(upper != 0) << 5);
            portrt_fmt::put_digit_word(p, static_cast<uint32_t>(text));
            portrt_fmt::put_digit_word(p + suffix_length - 4,
                                       static_cast<uint32_t>(text >> (8 * (suffix_length - 4))));
            p += suffix_length;
        }
    }
    if (padding > 0 && left) {
        fill_short(p, ' ', padding);
        p += padding;
    }
    portrt_fmt::synchronise(state, p);
    return Plain::Written;
}

// ------------------------------------------------ texts decided early
//
// Some texts need less than the digit string: the layout would round it
// away.  The verb as built takes these shortcuts; the tests hold it against
// the layout over the reference's digits, which takes none.

// 0.5 x 10^-p, the double nearest: a %f of precision p prints only zeros
// (and the sign) exactly when |x| is below it.  The shortest digits v of
// x read back as x, so v lies within half a unit of x: for |x| below the
// threshold T, v lies below the midpoint of T and the double under it,
// which is below 0.5 x 10^-p (that number, not being a dyadic fraction
// for p > 0, is no midpoint, and it is T itself for p = 0), so v's digit at
// the last place shown is below 5 and the layout rounds it down to zero;
// for |x| >= T, v >= 0.5 x 10^-p (T itself has the one digit 5) and rounds
// up to a 1 at that place.
constexpr double ZEROS_BELOW[] = {
    5e-1,  5e-2,  5e-3,  5e-4,  5e-5,  5e-6,  5e-7,  5e-8,  5e-9,  5e-10, 5e-11,
    5e-12, 5e-13, 5e-14, 5e-15, 5e-16, 5e-17, 5e-18, 5e-19, 5e-20, 5e-21, 5e-22,
    5e-23, 5e-24, 5e-25, 5e-26, 5e-27, 5e-28, 5e-29, 5e-30, 5e-31, 5e-32,
};
constexpr int64_t ZEROS_BELOW_COUNT = sizeof ZEROS_BELOW / sizeof ZEROS_BELOW[0];

// The digits of a value that prints as zeros: those of zero, which lay out
// as the same characters.
void set_zero_digits(Digits &d)
{
    d.s[0] = '0';
    d.s[1] = '\0';
    d.e = 0;
    d.n = 1;
}

// The sign character of the value with the bits, 0 for none.  A negative
// zero is not below zero.  Read from the bits, so that an environment that
// treats subnormals as zero keeps their sign.
constexpr char sign_of(uint64_t bits, uint64_t flags)
{
    if ((bits >> 63) != 0 && (bits << 1) != 0)
        return '-';
    if (flags & FF_PLUS)
        return '+';
    if (flags & FF_SPACE)
        return ' ';
    return 0;
}

// A %f that prints only zeros, without a width or '#': the sign, "0" and,
// for a precision above 0, the point and that many zeros, straight into a
// byte buffer with room for them.  The bytes of the layout of zero's digits,
// which pads nothing without a width, with the sign of x's bits and flags;
// false (nothing written) to leave the text to that layout.
bool put_zeros_at_once(FormatState *state, uint64_t bits, uint64_t flags, int64_t prec)
{
    const char *point = state->decimal_point != nullptr ? state->decimal_point : ".";
    char *p = state->buf_pos;
    if ((flags & (FF_WIDTH | FF_ALT)) != 0 || state->wide || p == nullptr || point[0] == '\0' ||
        static_cast<unsigned char>(point[0]) >= 0x80 || point[1] != '\0')
        return false;
    const char sign = sign_of(bits, flags);
    const int64_t length = (sign != 0 ? 1 : 0) + 1 + (prec > 0 ? prec + 1 : 0);
    if (state->buf_end - p < length)
        return false;
    if (sign != 0)
        *p++ = sign;
    *p++ = '0';
    if (prec > 0) {
        *p++ = point[0];
        memset(p, '0', static_cast<size_t>(prec));
        p += prec;
    }
    portrt_fmt::synchronise(state, p);
    return true;
}

// 10^0 to 10^17, for the length of an integer below 10^17.
constexpr uint64_t POWERS_OF_TEN[] = {1u,
                                      10u,
                                      100u,
                                      1000u,
                                      10000u,
                                      100000u,
                                      1000000u,
                                      10000000u,
                                      100000000u,
                                      1000000000u,
                                      10000000000u,
                                      100000000000u,
                                      1000000000000u,
                                      10000000000000u,
                                      100000000000000u,
                                      1000000000000000u,
                                      10000000000000000u,
                                      100000000000000000u};

// %.0f of |x| below 2^54, from the bits.  The layout prints the digit
// string v of x rounded half up to a whole number.
//
// Below 2^53 every whole number and every half is a double, so v (which
// reads back as x: it lies in x's rounding interval, at most at its ends)
// lies on the same side of each as x does: the integer part of v is x's,
// and v's first digit after the point is 5 or more exactly when x's
// fraction is a half or more.  The text is x rounded half up.
//
// From 2^53 to 2^54 the doubles are the even numbers and the odd ones are
// the midpoints, which read as the neighbour whose mantissa is even (x a
// multiple of 4).  v is then what the digit steps make of x: below 10^16
// its 17 digits are x followed by 0, the nines step makes that x + 0.9
// (inside the interval), and the round-up x + 1 reads back when x is a
// multiple of 4, after which the zeros step takes x + 1 back to x when x
// ends in 0; at x + 0.9 the zeros step gives x.  From 10^16 the 17 digits
// are x itself, whose last digit becomes a 9 (x + 1) only from an 8 and
// only when x is a multiple of 4.  So the text is x + 1 when
//   x < 10^16, x a multiple of 4 and not of 10, or
//   x >= 10^16, x a multiple of 4 ending in 8,
// and x otherwise.
int32_t whole_number_digits(double x, Digits &d)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
    const int32_t biased = static_cast<int32_t>(bits >> 52);
    const uint64_t m = (bits & 0x000FFFFFFFFFFFFFu) | (biased != 0 ? uint64_t{1} << 52 : 0);
    uint64_t r;
    if (biased >= 1075) {
        r = m << (biased - 1075);  // at most one place: below 2^54
        if (biased == 1076) {      // 2^53 to 2^54: see above
            const bool multiple_of_4 = (r & 3) == 0;
            const uint64_t last_digit = r % 10;
            r += multiple_of_4 && (r < POWERS_OF_TEN[16] ? last_digit != 0 : last_digit == 8);
        }
    } else if (biased >= 1075 - 63) {
        const int32_t shift = 1075 - biased;  // 1 to 63
        r = (m >> shift) + ((m >> (shift - 1)) & 1);
    } else {
        r = 0;  // below 2^-10
    }
    // The length of r: floor(log10 r) from its bit length, then one
    // comparison.
    const int32_t bit_length = 64 - std::countl_zero(r | 1);
    int32_t length = (bit_length * 1233) >> 12;
    length += r >= POWERS_OF_TEN[length];
    length += length == 0;
    // All 17 places, leading zeros too (the first digit may be 0 here, which
    // split_seventeen_digits does not allow, so the split is made here).
    constexpr uint32_t TEN_8 = 100000000u;
    const uint32_t head = static_cast<uint32_t>(r / TEN_8);  // below 10^9
    const uint32_t first = head / TEN_8;                     // 0 or 1
    portrt_fmt::write_seventeen_digits(
        {first, head - first * TEN_8, static_cast<uint32_t>(r - uint64_t{head} * TEN_8)}, d.s);
    d.e = 0;
    d.n = length;
    return MAX_SIGNIFICANT_DIGITS - length;
}

// The handler, with the digits from digits_of: __efgfmt passes
// double_to_digits, and the compiler inlines that call; the tests pass the
// reference through efgfmt_with_digits.
template <bool SHORTCUTS>
[[gnu::always_inline]] inline int efgfmt_body(FormatState *state,
                                              portrt_fmt::DigitFunction digits_of)
{
    // Preparation.
    double x = (state->flags & FF_LONG) ? static_cast<double>(va_arg(state->args, long double))
                                        : va_arg(state->args, double);
    const uint64_t flags = state->flags;
    state->flags = 0;  // the primitives below apply no width or precision
    // A precision of 2^31 or more in the format wraps to a negative number in
    // the interpreter; it counts as none, as a negative '*' precision does.
    // Taken as it stands it would give the layout negative counts.
    int64_t prec =
        (flags & FF_PREC) && state->precision >= 0 ? state->precision : DEFAULT_PRECISION;
    const int32_t verb = state->verb;
    const int upper = verb == 'A' || verb == 'E' || verb == 'F' || verb == 'G';
    const int32_t realchr = upper ? verb - 'A' + 'a' : verb;

    // Special values: a word padded with spaces to the width, no sign or zeros.
    int32_t special = -1;
    constexpr uint64_t EXPONENT_FIELD = 0x7FF0000000000000;
    if ((std::bit_cast<uint64_t>(x) & EXPONENT_FIELD) != EXPONENT_FIELD)
        ;  // finite: the common case skips the tests below
    else if (test_nan(x))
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
    int32_t digits_start = 0;  // where the digits begin in d.s
    bool decided = false;      // d.s holds the 17 places of a decided rounding
    const double magnitude =
        std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63));
    const bool zeros_only =
        SHORTCUTS && realchr == 'f' && prec < ZEROS_BELOW_COUNT && magnitude < ZEROS_BELOW[prec];
    if (zeros_only) {
        if (put_zeros_at_once(state, std::bit_cast<uint64_t>(x), flags, prec))
            return 0;
        set_zero_digits(d);
    }
    const char *point = state->decimal_point != nullptr ? state->decimal_point : ".";
    // One ASCII character, the usual point, needs no counting.
    const bool point_is_ascii =
        point[0] != '\0' && static_cast<unsigned char>(point[0]) < 0x80 && point[1] == '\0';
    // The fields that put_plain_field can write.
    const bool plain = point_is_ascii && !state->wide;
    if (!SHORTCUTS) {
        digits_of(x, d.s, &d.e, &d.n);
    } else if (zeros_only) {
        // set above
    } else if (realchr == 'f' && prec == 0 && magnitude < 0x1p54) {
        digits_start = whole_number_digits(x, d);
    } else if (plain && prec < MAX_SIGNIFICANT_DIGITS) {
        // Where the rounding is decided, the places rounded already (zeros
        // after the last kept, which put_plain_field leaves as they are),
        // with d.n = 17 and no NUL.
        int32_t q;
        const int64_t places = realchr == 'f'   ? prec
                               : realchr == 'g' ? (prec == 0 ? 1 : prec)
                                                : prec + 1;
        if (portrt_fmt::rounding_decided_places(x, realchr == 'f', places, d.s, &q)) {
            decided = true;
            d.n = MAX_SIGNIFICANT_DIGITS;
            d.e = q + 1 - MAX_SIGNIFICANT_DIGITS;
        } else {
            digits_of(x, d.s, &d.e, &d.n);
        }
    } else {
        digits_of(x, d.s, &d.e, &d.n);
    }
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const char sign = sign_of(bits, flags);
    if (SHORTCUTS && plain) {
        // The trimmed zeros back (16 at once: d.n is at most 17).  A whole
        // number's digits end at place 17.
        char *s = d.s + digits_start;
        if (!decided)
            memset(s + d.n, '0', 16);
        const Plain written =
            put_plain_field(state, s, d.n + d.e - 1, realchr, prec, flags, sign, point[0], upper);
        if (written == Plain::Written)
            return 0;
        // Only digit strings of double_to_digits are rounded here: those of
        // zero and of whole numbers have no place to round.
        assert(written == Plain::Declined || digits_start == 0);
        if (written == Plain::DeclinedDigitsChanged || decided)
            digits_of(x, d.s, &d.e, &d.n);
        else
            s[d.n] = '\0';
    } else if (decided) {
        digits_of(x, d.s, &d.e, &d.n);
    }
    const int64_t point_width = point_is_ascii ? 1 : utf8_rune_count(point);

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
            layout.suffix_length = portrt_fmt::exponent_text(layout.suffix, q, upper);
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
    layout.sign = sign;
    const int64_t suffix_length = layout.suffix_length;
    const int64_t used = w + suffix_length + (layout.sign != 0 ? 1 : 0);
    if ((flags & FF_WIDTH) && state->width > used)
        layout.padding = state->width - used;
    if ((flags & FF_ZERO) && !(flags & FF_LEFT)) {
        layout.leading_zeros += layout.padding;
        layout.point_position += layout.padding;
        layout.padding = 0;
    }

    // Output: at once when it fits, else step by step up to where the room
    // runs out.
    const int64_t point_bytes = point_is_ascii ? 1 : static_cast<int64_t>(strlen(point));
    const char *digits = d.s + digits_start;
    if (put_field_at_once(state, layout, digits, point, point_bytes, (flags & FF_LEFT) != 0))
        return 0;
    if (layout.padding > 0 && !(flags & FF_LEFT) && pad_field(state, layout.padding) < 0)
        return -1;
    bool written = state->wide ? write_digits<Rune>(state, layout, digits, point)
                               : write_digits<char>(state, layout, digits, point);
    if (!written)
        return -1;
    if (suffix_length > 0 && format_put_chars(state, layout.suffix, static_cast<int>(suffix_length),
                                              static_cast<int>(suffix_length)) < 0)
        return -1;
    if (layout.padding > 0 && (flags & FF_LEFT) && pad_field(state, layout.padding) < 0)
        return -1;
    return 0;
}

}  // namespace

// The verb handler for e, f, g, E, F and G (and for any other verb it is
// installed under, which prints like e).  Takes a double, or a long double
// when FF_LONG is set, and writes it with the width, precision and flags of
// the conversion.  Returns 0, or -1 when a write failed (what was written
// stays in the buffer and in count).  Leaves flags at 0 (masked to
// FF_WIDTH | FF_LEFT after NaN or an infinity); errno is unchanged.
extern "C" int __efgfmt(FormatState *state)
{
    return efgfmt_body<true>(state, double_to_digits);
}

int portrt_fmt::efgfmt_with_digits(FormatState *state, DigitFunction digits_of)
{
    return efgfmt_body<false>(state, digits_of);
}
