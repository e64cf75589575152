// The integer verbs d i o x X b p (and u when installed for it), and digit
// grouping.
//
// The text is built from its least significant digit up in a fixed area on
// the stack, so nothing needs reversing and nothing is allocated.
#include <assert.h>
#include <limits.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "fmt/digit_words.h"
#include "fmt/output_engine.h"

using portrt_fmt::advance;
using portrt_fmt::DIGIT_PAIRS;
using portrt_fmt::eight_digit_text;
using portrt_fmt::eight_hex_digit_text;
using portrt_fmt::fill_field;
using portrt_fmt::padding;
using portrt_fmt::put_digit_word;
using portrt_fmt::select_at_least;

namespace {

// The digit area: 4 bytes in front for the sign and the prefix (at most a
// sign or "0x"), 136 behind them for digits, separators and padding zeros.
constexpr int DIGIT_AREA_SIZE = 140;
constexpr int PREFIX_ROOM = 4;
constexpr int DIGIT_ROOM = DIGIT_AREA_SIZE - PREFIX_ROOM;

// Without the locale separator the widest digit text is a 64-bit value in
// base 2 with a ',' between groups of three: it always fits, so a value is
// never cut.  A locale separator that does not fit drops the grouping of the
// whole number instead (see place_digits).
static_assert(64 + 63 / 3 <= DIGIT_ROOM, "ungrouped digits always fit");

constexpr char RADIX_GROUPING[] = "\4";

enum Prefix : uint8_t { PREFIX_NONE, PREFIX_OCTAL, PREFIX_HEX };

struct IntegerVerb {
    int32_t verb;
    uint8_t base;
    bool upper;
    bool always_unsigned;
    Prefix prefix;
    bool locale_separator;  // thousands_sep, else ":"
    bool locale_grouping;   // the state's grouping, else RADIX_GROUPING
};

constexpr IntegerVerb INTEGER_VERBS[] = {
    {'d', 10, false, false, PREFIX_NONE, true, true},
    {'i', 10, false, false, PREFIX_NONE, true, true},
    {'u', 10, false, true, PREFIX_NONE, true, true},
    {'o', 8, false, true, PREFIX_OCTAL, true, false},
    {'x', 16, false, true, PREFIX_HEX, false, false},
    {'X', 16, true, true, PREFIX_HEX, false, false},
    {'b', 2, false, false, PREFIX_NONE, false, false},
    {'p', 16, false, true, PREFIX_HEX, false, false},
};

// The rows laid out by ASCII verb, so that finding one is one load; a row
// whose verb is 0 stands for a verb that is no integer verb.
struct IntegerVerbIndex {
    IntegerVerb of[128];
};

constexpr IntegerVerbIndex index_integer_verbs()
{
    IntegerVerbIndex index{};
    for (const IntegerVerb &row : INTEGER_VERBS)
        index.of[row.verb] = row;
    return index;
}

constexpr IntegerVerbIndex INTEGER_VERB_INDEX = index_integer_verbs();

const IntegerVerb *find_integer_verb(int32_t verb)
{
    if (static_cast<uint32_t>(verb) >= 128 || INTEGER_VERB_INDEX.of[verb].verb == 0)
        return nullptr;
    return &INTEGER_VERB_INDEX.of[verb];
}

inline void put_pair(char *p, uint32_t v)
{
    memcpy(p, DIGIT_PAIRS.text + 2 * v, 2);
}

// The eight digits of v < 10^8, zeros in front, at p.  The two halves and
// their pairs do not wait on one another.
inline void put_eight_digits(char *p, uint32_t v)
{
    const uint32_t high = v / 10000;
    const uint32_t low = v % 10000;
    put_pair(p, high / 100);
    put_pair(p + 2, high % 100);
    put_pair(p + 4, low / 100);
    put_pair(p + 6, low % 100);
}

// The decimal digits of v, ending just before end; returns their start.
[[gnu::always_inline]] inline char *put_digits_before(char *end, uint32_t v)
{
    if (v >= 100000000) {
        end -= 8;
        put_eight_digits(end, v % 100000000);
        v /= 100000000;
    }
    while (v >= 100) {
        end -= 2;
        put_pair(end, v % 100);
        v /= 100;
    }
    if (v >= 10) {
        end -= 2;
        put_pair(end, v);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// Above 2^32, eight digits at a time in 64-bit arithmetic, the rest in
// 32-bit arithmetic.
[[gnu::always_inline]] inline char *put_digits_before(char *end, uint64_t v)
{
    while (v > UINT32_MAX) {
        end -= 8;
        put_eight_digits(end, static_cast<uint32_t>(v % 100000000));
        v /= 100000000;
    }
    return put_digits_before(end, static_cast<uint32_t>(v));
}

// The text under construction, growing towards floor; every placement is
// checked against it, so nothing is ever written outside the area.
struct DigitText {
    char *floor;
    char *pos;
    int32_t nchars;  // characters placed: digits, zeros, separators

    bool place(const char *bytes, int len, int chars)
    {
        if (pos - floor < len)
            return false;
        pos -= len;
        memcpy(pos, bytes, static_cast<size_t>(len));
        nchars += chars;
        return true;
    }

    bool place_char(char c) { return place(&c, 1, 1); }
};

struct Separator {
    const char *text;
    int len;
    int chars;
    const char *grouping;
    int32_t counter;  // group_step's state
    const char *cursor;

    bool due() { return group_step(&counter, &cursor) == 1; }
};

// The digits of a non-zero value with ',' and locale separators.
// Returns false when the separators do not fit; the caller then starts over
// without them.
// The base is a constant of each instance, so the division compiles to a
// multiplication; values below 2^32 divide in 32-bit arithmetic.
template <typename Value, unsigned base>
bool place_digits(DigitText *t, Value value, const char *digits, uint64_t flags, Separator *sep)
{
    if (!(flags & (FF_COMMA | FF_QUOTE))) {
        // Without separators the digits start an empty area and fit in it
        // (at most 64; see the static_assert above).
        char *pos = t->pos;
        if constexpr (base == 10) {
            pos = put_digits_before(pos, value);
        } else {
            do {
                *--pos = digits[value % base];
                value /= base;
            } while (value != 0);
        }
        t->nchars += static_cast<int32_t>(t->pos - pos);
        t->pos = pos;
        return true;
    }
    for (;;) {
        const Value rest = value / base;
        const char digit = digits[value % base];
        if ((flags & FF_COMMA) && t->nchars % 4 == 3 && !t->place_char(','))
            return false;
        if ((flags & FF_QUOTE) && sep->due() && !t->place(sep->text, sep->len, sep->chars))
            return false;
        if (!t->place_char(digit))
            return false;
        if (value < base)
            return true;
        value = rest;
    }
}

template <typename Value>
bool place_in_base(DigitText *t, Value value, unsigned base, const char *digits, uint64_t flags,
                   Separator *sep)
{
    switch (base) {
    case 10: return place_digits<Value, 10>(t, value, digits, flags, sep);
    case 16: return place_digits<Value, 16>(t, value, digits, flags, sep);
    case 8: return place_digits<Value, 8>(t, value, digits, flags, sep);
    default: return place_digits<Value, 2>(t, value, digits, flags, sep);
    }
}

// One padding zero with the locale separator that goes before it, placed
// both or neither, so a full area never leaves a separator in front;
// false when they do not fit.
bool place_zero(DigitText *t, uint64_t flags, Separator *sep)
{
    if ((flags & FF_QUOTE) && sep->due()) {
        if (t->pos - t->floor < sep->len + 1)
            return false;
        t->place(sep->text, sep->len, sep->chars);
    }
    return t->place_char('0');
}

// The argument, as the size flags select it; signed values sign-extended.
uint64_t take_argument(FormatState *state, uint64_t flags)
{
    const bool is_unsigned = (flags & FF_UNSIGNED) != 0;
    if (!(flags & (FF_LONGLONG | FF_LONG | FF_CHAR | FF_SHORT))) {
        const int v = va_arg(state->args, int);
        return is_unsigned ? static_cast<uint32_t>(v)
                           : static_cast<uint64_t>(static_cast<int64_t>(v));
    }
    if (flags & FF_LONGLONG)
        return static_cast<uint64_t>(va_arg(state->args, long long));
#if ULONG_MAX < UINT64_MAX
    // A 32-bit long: an unsigned verb reads it as such, not sign-extended.
    if ((flags & FF_LONG) && is_unsigned)
        return va_arg(state->args, unsigned long);
#endif
    if (flags & FF_LONG)
        return static_cast<uint64_t>(va_arg(state->args, long));
    const int v = va_arg(state->args, int);
    if (flags & FF_CHAR)
        return is_unsigned ? static_cast<uint8_t>(v)
                           : static_cast<uint64_t>(static_cast<int8_t>(v));
    if (flags & FF_SHORT)
        return is_unsigned ? static_cast<uint16_t>(v)
                           : static_cast<uint64_t>(static_cast<int16_t>(v));
    return is_unsigned ? static_cast<uint32_t>(v) : static_cast<uint64_t>(static_cast<int64_t>(v));
}

// Whether the size flags take a 64-bit argument.
inline bool wide_argument(uint64_t flags)
{
    return (flags & (FF_LONG | FF_LONGLONG)) != 0;
}

// The magnitude of the argument, and in *negative whether a signed one was
// below zero; in unsigned arithmetic, so that the most negative value keeps
// its magnitude.  No branch depends on the sign, which random values would
// mispredict half the time: the mask is all ones for a negative value, and
// negation is complement and increment.
inline uint64_t magnitude(uint64_t value, uint64_t flags, bool *negative)
{
    const uint64_t mask =
        (flags & FF_UNSIGNED) ? 0 : static_cast<uint64_t>(static_cast<int64_t>(value) >> 63);
    *negative = mask != 0;
    return (value ^ mask) - mask;
}

// The sign of a field: '-' for a negative value, else '+' or ' ' as the
// flags ask, else none (0).  Without a branch on the value's sign, which
// random values would mispredict half the time.
inline char sign_of(bool negative, uint64_t flags)
{
    const int positive = (flags & FF_PLUS) ? '+' : (flags & FF_SPACE) ? ' ' : 0;
    const int mask = -static_cast<int>(negative);
    return static_cast<char>((positive & ~mask) | ('-' & mask));
}

// The verb's private copy of the state's flags: unsigned verbs take no sign.
inline uint64_t verb_flags(uint64_t given, const IntegerVerb &iv)
{
    return iv.always_unsigned ? (given | FF_UNSIGNED) & ~static_cast<uint64_t>(FF_SPACE | FF_PLUS)
                              : given;
}

// Digits of a power-of-two base, shift bits each, ending just before end;
// returns their start.
template <unsigned shift>
char *radix_digits(char *end, uint64_t value, const char *digits)
{
    do {
        *--end = digits[value & ((1u << shift) - 1)];
        value >>= shift;
    } while (value != 0);
    return end;
}

// at when n >= least (the field reaches that far), else scratch.
inline char *field_or_scratch(int32_t n, int32_t least, uintptr_t at, char *scratch)
{
    return reinterpret_cast<char *>(
        select_at_least(n, least, at, reinterpret_cast<uintptr_t>(scratch)));
}

// The last n bytes, 1 <= n <= 8, of a digit word at [p, p + n),
// without a branch on n: overlapping stores of one, two, four and eight
// bytes, where each wider pair covers the field on its own once the field
// is that long.  A store the field is too short for goes to a scratch word
// instead, its address chosen by a conditional move, so nothing outside
// [p, p + n) is written.  Addresses are worked out as integers: for a short
// field some lie before p, and only ever stand for the scratch word.
inline void put_word_tail(char *p, int32_t n, uint64_t word, char *scratch)
{
    assert(n >= 1 && n <= 8);
    // The field's bytes are text's first n bytes; the last two and the
    // last four of them are word's.
    const uint64_t text = word >> (8 * static_cast<uint32_t>(8 - n));
    const uint16_t last_two = static_cast<uint16_t>(word >> 48);
    const uint32_t last_four = static_cast<uint32_t>(word >> 32);
    const uint16_t first_two = static_cast<uint16_t>(text);
    const uint32_t first_four = static_cast<uint32_t>(text);
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = at + static_cast<uintptr_t>(n);
    char *const two_at = field_or_scratch(n, 2, at, scratch);
    char *const two_end = field_or_scratch(n, 2, end - 2, scratch);
    char *const four_at = field_or_scratch(n, 4, at, scratch);
    char *const four_end = field_or_scratch(n, 4, end - 4, scratch);
    char *const eight_at = field_or_scratch(n, 8, at, scratch);
    *p = static_cast<char>(text);
    put_digit_word(two_at, first_two);
    put_digit_word(two_end, last_two);
    put_digit_word(four_at, first_four);
    put_digit_word(four_end, last_four);
    put_digit_word(eight_at, text);
}

inline void put_word_tail(char *p, int32_t n, uint64_t word)
{
    char scratch[8];
    put_word_tail(p, n, word, scratch);
}

// The ndigits decimal digits of v at p, 1 <= ndigits <= 20, without a
// branch on their count, for a 64-bit value: its lengths vary too widely
// for a loop on the count or a test of the value to go unmispredicted.
// The text of v is three words, most significant first: the quotient by
// 10^16 (below 1845) with zeros in front, the next eight digits and the
// last eight.
// The field is a head of one to eight digits, from the word it starts in,
// followed by the whole words after that one (none, the last, or the middle
// and the last).  The head goes in as put_word_tail puts it, and each whole
// word as a store of its own that goes to put_word_tail's scratch word when
// the field does not reach back that far; so every store falls inside
// [p, p + ndigits) or the scratch word.  Returns 0, the verb's result.
[[gnu::noinline]] int put_decimal_branch_free(char *p, int32_t ndigits, uint64_t v)
{
    assert(ndigits >= 1 && ndigits <= 20);
    constexpr uint64_t TEN_TO_THE_8 = 100000000;
    constexpr uint64_t TEN_TO_THE_16 = TEN_TO_THE_8 * TEN_TO_THE_8;
    char scratch[8];
    const uint64_t by_8 = v / TEN_TO_THE_8;
    const uint64_t by_16 = v / TEN_TO_THE_16;
    const uint64_t top =
        portrt_fmt::digit_values_of_halves(by_16 << 32) + portrt_fmt::ASCII_ZERO_BYTES;
    const uint32_t middle_value = static_cast<uint32_t>(by_8 - by_16 * TEN_TO_THE_8);
    const uint32_t last_value = static_cast<uint32_t>(v - by_8 * TEN_TO_THE_8);
#if defined(PORTRT_SSE2_DIGIT_LANES) && defined(__x86_64__)
    // The middle and the last word side by side in the lanes of one SSE2
    // register.
    const __m128i text = _mm_add_epi8(
        portrt_fmt::sixteen_digit_values_sse2(middle_value, last_value), _mm_set1_epi8('0'));
    const uint64_t middle = static_cast<uint64_t>(_mm_cvtsi128_si64(text));
    const uint64_t last = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text)));
#else
    const uint64_t middle = eight_digit_text(middle_value);
    const uint64_t last = eight_digit_text(last_value);
#endif

    // The head is the last 1 to 8 digits of the word the text starts in:
    // the top one from 17 digits on, the middle one from 9.
    const uint64_t head =
        select_at_least(ndigits, 17, top, select_at_least(ndigits, 9, middle, last));
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(ndigits);
    put_digit_word(field_or_scratch(ndigits, 9, end - 8, scratch), last);
    put_digit_word(field_or_scratch(ndigits, 17, end - 16, scratch), middle);
    put_word_tail(p, ndigits - ((ndigits - 1) & ~7), head, scratch);
    return 0;
}

// The ndigits digits of value at p as one word, with no loop or branch on
// their count, when the value is short enough: a decimal one below 10^8 or
// a hexadecimal one of 32 bits.  false, with nothing written, otherwise.
template <unsigned Base>
inline bool put_short_as_one_word(char *p, int32_t ndigits, uint64_t value, bool upper)
{
    if constexpr (Base == 10) {
        if (value < 100000000) {
            put_word_tail(p, ndigits, eight_digit_text(static_cast<uint32_t>(value)));
            return true;
        }
    } else if constexpr (Base == 16) {
        if (value <= UINT32_MAX) {
            put_word_tail(p, ndigits, eight_hex_digit_text(static_cast<uint32_t>(value), upper));
            return true;
        }
    } else {
        (void)p, (void)ndigits, (void)value, (void)upper;
    }
    return false;
}

// The ndigits digits of value in base Base without separators at p;
// ndigits is count_digits<Base>(value).  A decimal value that may be wider
// than 32 bits (wide) goes without a branch on its length; the others, like
// 32-bit values, go in pairs from the end.
template <unsigned Base>
inline void put_digits_at(char *p, int32_t ndigits, uint64_t value, bool upper, bool wide)
{
    if constexpr (Base == 10) {
        (void)upper;
        if (wide)
            put_decimal_branch_free(p, ndigits, value);
        else if (value <= UINT32_MAX)
            put_digits_before(p + ndigits, static_cast<uint32_t>(value));
        else
            put_digits_before(p + ndigits, value);
    } else {
        (void)wide;
        const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        radix_digits<Base == 16 ? 4 : Base == 8 ? 3 : 1>(p + ndigits, value, digits);
    }
}

struct PowersOfTen {
    uint64_t of[20];
};

constexpr PowersOfTen make_powers_of_ten()
{
    PowersOfTen p{};
    p.of[0] = 1;
    for (int i = 1; i < 20; i++)
        p.of[i] = p.of[i - 1] * 10;
    return p;
}

constexpr PowersOfTen POWERS_OF_TEN = make_powers_of_ten();

// The number of digits of value in base Base, 1 for zero, without a branch.
// For base 10 the bit length times log10(2) (1233 / 4096, never above it)
// is the count or one short of it, which a comparison with a power of ten
// settles.  Zero counts as one: value | 1 has the same number of digits as
// value, since an even value is never a power of ten less one.
template <unsigned Base>
inline int32_t count_digits(uint64_t value)
{
    const int bits = 64 - __builtin_clzll(value | 1);
    if constexpr (Base == 10) {
        const int guess = (bits * 1233) >> 12;
        return guess + ((value | 1) >= POWERS_OF_TEN.of[guess] ? 1 : 0);
    } else if constexpr (Base == 16) {
        return (bits + 3) / 4;
    } else if constexpr (Base == 8) {
        return (bits + 2) / 3;
    } else {
        return bits;
    }
}

// The parts of an integer field without grouping, every character one ASCII
// byte: sign (0 for none), prefix ("0x" or "0"), zeros, digits, and the
// spaces that pad it to the width.
struct IntegerLayout {
    char sign;
    int32_t prefix;
    int32_t zeros;
    int32_t ndigits;
    int32_t total;  // characters but the padding
    int64_t pad;
    int64_t width;        // that the spaces pad to, 0 for none
    int32_t least_zeros;  // that zeros and digits come to at least, from the format
};

// The layout of a conversion without grouping; given is the state's flags,
// flags the verb's private copy.  Like the grouped code it clears FF_PREC in
// the state, and FF_WIDTH when zeros pad to the width.
template <unsigned Base>
inline IntegerLayout lay_out(FormatState *state, uint64_t given, uint64_t flags, uint64_t value,
                             bool negative)
{
    const bool precision_set = (given & FF_PREC) != 0;
    const int32_t precision = precision_set ? state->precision : 0;
    IntegerLayout l;

    // Zero prints no digit at precision 0, except as "%#o"; and zero never
    // gets "0x".
    l.ndigits = count_digits<Base>(value);
    if (value == 0 && precision_set && precision == 0 && !(Base == 8 && (flags & FF_ALT)))
        l.ndigits = 0;

    // Zeros up to the precision, as far as the digit area goes.
    l.zeros = precision > l.ndigits ? std::min(precision, DIGIT_ROOM) - l.ndigits : 0;

    // '#' gives "0x" before hexadecimal digits and a 0 before octal ones
    // where the text does not already start with one; neither before a zero
    // value.
    l.sign = sign_of(negative, flags);
    l.prefix = 0;
    if constexpr (Base == 16) {
        if ((flags & FF_ALT) && value != 0)
            l.prefix = 2;
    } else if constexpr (Base == 8) {
        if ((flags & FF_ALT) && !(l.ndigits + l.zeros > 0 && (l.zeros > 0 || value == 0)))
            l.prefix = 1;
    }
    l.total = (l.sign != 0 ? 1 : 0) + l.prefix + l.zeros + l.ndigits;

    // Zero padding to the width replaces space padding.  The zeros and
    // digits then come to at least the width less a sign and "0x", as they
    // come to at least the precision.
    // Both bounds stop at the digit area, as the zeros do; a width or
    // precision read as 2^31 or more has wrapped to a negative number.
    uint64_t kept = given;
    l.least_zeros = std::clamp(precision, 0, DIGIT_ROOM);
    if ((given & FF_ZERO) && !(given & (FF_PREC | FF_LEFT))) {
        const int32_t w = (given & FF_WIDTH) ? state->width : 0;
        if (w > l.total) {
            const int32_t more = std::min(w - l.total, DIGIT_ROOM - l.zeros - l.ndigits);
            l.zeros += more;
            l.total += more;
        }
        l.least_zeros = static_cast<int32_t>(std::clamp<int64_t>(int64_t{w} - 3, 0, DIGIT_ROOM));
        kept &= ~static_cast<uint64_t>(FF_WIDTH);
    }
    if (precision_set)
        kept &= ~static_cast<uint64_t>(FF_PREC);
    if (kept != given)
        state->flags = kept;

    l.width = (kept & FF_WIDTH) ? state->width : 0;
    l.pad = padding(l.width, l.total);
    return l;
}

inline IntegerLayout lay_out(FormatState *state, const IntegerVerb &iv, uint64_t flags,
                             uint64_t value, bool negative)
{
    const uint64_t given = state->flags;
    switch (iv.base) {
    case 10: return lay_out<10>(state, given, flags, value, negative);
    case 16: return lay_out<16>(state, given, flags, value, negative);
    case 8: return lay_out<8>(state, given, flags, value, negative);
    default: return lay_out<2>(state, given, flags, value, negative);
    }
}

// The text of a layout (no padding) at p.
template <unsigned Base>
inline void put_layout_text(char *p, const IntegerLayout &l, int32_t verb, uint64_t value,
                            bool upper)
{
    char *const end = p + l.total;
    // Without a sign the byte at p is written over by what follows, or not
    // written at all when the text is empty.
    if (l.total > 0)
        *p = l.sign;
    p += l.sign != 0 ? 1 : 0;
    if (Base == 16 || Base == 8) {
        if (l.prefix > 0) {
            *p++ = '0';
            if (l.prefix == 2)
                *p++ = static_cast<char>(verb & 0xFF);
        }
    }
    fill_field(p, l.zeros + l.ndigits, l.zeros, false, '0', l.least_zeros);
    if (l.ndigits == 0)
        return;
    // Short values as one word, as in a spaced field.
    if (!put_short_as_one_word<Base>(end - l.ndigits, l.ndigits, value, upper))
        put_digits_at<Base>(end - l.ndigits, l.ndigits, value, upper, value > UINT32_MAX);
}

inline void put_layout_text(char *p, const IntegerLayout &l, int32_t verb, uint64_t value,
                            const IntegerVerb &iv)
{
    switch (iv.base) {
    case 10: return put_layout_text<10>(p, l, verb, value, iv.upper);
    case 16: return put_layout_text<16>(p, l, verb, value, iv.upper);
    case 8: return put_layout_text<8>(p, l, verb, value, iv.upper);
    default: return put_layout_text<2>(p, l, verb, value, iv.upper);
    }
}

// A field that the byte buffer has no room for, or a Rune buffer: the text
// is built in a digit area and goes through format_put_chars, so that every
// cut-off and flush falls where it would for any text.
[[gnu::noinline]] int put_integer_elsewhere(FormatState *state, const IntegerLayout &l,
                                            uint64_t value, const IntegerVerb &iv)
{
    char area[DIGIT_AREA_SIZE];
    static_assert(1 + 2 + DIGIT_ROOM <= DIGIT_AREA_SIZE, "sign, prefix and digit room fit");
    put_layout_text(area, l, state->verb, value, iv);
    return format_put_chars(state, area, l.total, l.total);
}

// The text of a conversion with ',' or '\'', built in the digit area from
// its least significant digit up, and its field.
[[gnu::noinline]] int grouped_integer(FormatState *state, const IntegerVerb &iv, uint64_t flags,
                                      uint64_t value, bool negative)
{
    char area[DIGIT_AREA_SIZE];
    char *const area_end = area + DIGIT_AREA_SIZE;
    DigitText t{area + PREFIX_ROOM, area_end, 0};

    const char *sep_text = iv.locale_separator ? state->thousands_sep : ":";
    if (sep_text == nullptr)
        sep_text = ",";
    const char *grouping = iv.locale_grouping ? state->grouping : RADIX_GROUPING;
    if (grouping == nullptr)
        grouping = portrt_fmt::DEFAULT_GROUPING;
    Separator sep{sep_text, 0, 0, grouping, 0, grouping};
    if (flags & FF_QUOTE) {
        // A separator longer than the whole area can never be placed.
        const size_t len = strlen(sep_text);
        sep.len = len > DIGIT_ROOM ? DIGIT_ROOM + 1 : static_cast<int>(len);
        if (len <= DIGIT_ROOM)
            sep.chars = utf8_rune_count(sep_text);
    }

    const bool precision_set = (state->flags & FF_PREC) != 0;
    const int32_t precision = precision_set ? state->precision : 0;
    if (value != 0) {
        // Digits and separators, least significant first.
        const char *digits = iv.upper ? "0123456789ABCDEF" : "0123456789abcdef";
        const auto place = [&] {
            if (value <= UINT32_MAX)
                return place_in_base(&t, static_cast<uint32_t>(value), iv.base, digits, flags,
                                     &sep);
            return place_in_base(&t, value, iv.base, digits, flags, &sep);
        };
        if (!place()) {
            flags &= ~static_cast<uint64_t>(FF_QUOTE);
            t = DigitText{area + PREFIX_ROOM, area_end, 0};
            place();
        }
    } else {
        // Zero prints no digit at precision 0, except as "%#o"; and zero
        // never gets "0x".
        if (!(precision_set && precision == 0 && !(iv.prefix == PREFIX_OCTAL && (flags & FF_ALT))))
            place_zero(&t, flags, &sep);
        if (iv.prefix == PREFIX_HEX)
            flags &= ~static_cast<uint64_t>(FF_ALT);
    }

    // Zeros up to the precision, which counts separators too.
    while (t.nchars < precision && place_zero(&t, flags, &sep)) {
    }

    // The length with sign and prefix.
    const bool has_sign = negative || (flags & (FF_PLUS | FF_SPACE));
    int32_t total = t.nchars + (has_sign ? 1 : 0);
    if (flags & FF_ALT) {
        if (iv.prefix == PREFIX_HEX)
            total += 2;
        else if (iv.prefix == PREFIX_OCTAL && !(t.pos < area_end && *t.pos == '0'))
            total += 1;
        else
            flags &= ~static_cast<uint64_t>(FF_ALT);
    }

    // Zero padding to the width replaces space padding.
    if ((state->flags & FF_ZERO) && !(state->flags & (FF_PREC | FF_LEFT))) {
        const int32_t w = (state->flags & FF_WIDTH) ? state->width : 0;
        while (total < w) {
            const int32_t before = t.nchars;
            if (!place_zero(&t, flags, &sep))
                break;
            total += t.nchars - before;
        }
        state->flags &= ~static_cast<uint64_t>(FF_WIDTH);
    }

    // Prefix, then sign, in the reserved room in front.
    char *text = t.pos;
    if (flags & FF_ALT) {
        if (iv.prefix == PREFIX_HEX)
            *--text = static_cast<char>(state->verb & 0xFF);
        *--text = '0';
    }
    if (negative)
        *--text = '-';
    else if (flags & FF_PLUS)
        *--text = '+';
    else if (flags & FF_SPACE)
        *--text = ' ';

    // The field: width and justification as for any text.
    state->flags &= ~static_cast<uint64_t>(FF_PREC);
    return format_put_chars(state, text, total, static_cast<int>(area_end - text));
}

// %p, the grouping flags, and any verb verb_integer is installed under that
// is no integer verb.
[[gnu::noinline]] int integer_in_general(FormatState *state, const IntegerVerb *iv)
{
    // A private copy of the flags; unsigned verbs take no sign.
    uint64_t flags = state->flags;
    if (iv != nullptr && iv->always_unsigned)
        flags = (flags | FF_UNSIGNED) & ~static_cast<uint64_t>(FF_SPACE | FF_PLUS);

    // The argument; an unknown verb still consumes one.
    uint64_t value;
    if (state->verb == 'p') {
        value = reinterpret_cast<uintptr_t>(va_arg(state->args, void *));
        state->verb = 'x';
    } else {
        value = take_argument(state, flags);
    }
    if (iv == nullptr)
        return -1;

    bool negative;
    value = magnitude(value, flags, &negative);
    if (flags & (FF_COMMA | FF_QUOTE))
        return grouped_integer(state, *iv, flags, value, negative);
    return put_integer_elsewhere(state, lay_out(state, *iv, flags, value, negative), value, *iv);
}

// The ndigits digits of value at p, for a field whose last part they are,
// of a conversion with a size modifier of 64 bits when wide is set;
// returns 0, the verb's result.  Out of line and called last, so that the
// field's code around it keeps nothing in registers across a call.
template <unsigned Base>
[[gnu::noinline]] int finish_digits(char *p, int32_t ndigits, uint64_t value, bool upper, bool wide)
{
    if (Base == 10 && wide)
        return put_decimal_branch_free(p, ndigits, value);
    put_digits_at<Base>(p, ndigits, value, upper, false);
    return 0;
}

// The ndigits digits of value at p, as finish_digits writes them, for a field
// with a width or flags.  Such fields mostly come several to a format, and
// there a loop's exit on the digit count, which the predictor learns for a
// format of one conversion, mispredicts about once a field: a decimal value
// below 10^8 and a hexadecimal one of 32 bits go as one word without a
// branch on their length instead.
template <unsigned Base>
[[gnu::noinline]] int finish_field_digits(char *p, int32_t ndigits, uint64_t value, bool upper,
                                          bool wide)
{
    if (put_short_as_one_word<Base>(p, ndigits, value, upper))
        return 0;
    return finish_digits<Base>(p, ndigits, value, upper, wide);
}

// The field of an integer verb but %p, without grouping, with a width, a
// precision or any flag, into a byte buffer: its parts are counted, then
// written in place where the buffer has room for them.  The state's flags
// are still the conversion's.
template <unsigned Base>
[[gnu::noinline]] int padded_integer(FormatState *state, uint64_t value, bool negative)
{
    const uint64_t given = state->flags;
    const IntegerVerb &iv = INTEGER_VERB_INDEX.of[state->verb];
    const IntegerLayout l = lay_out<Base>(state, given, verb_flags(given, iv), value, negative);
    char *const p = state->buf_pos;
    if (p == nullptr || state->buf_end - p < l.pad + l.total)
        return put_integer_elsewhere(state, l, value, iv);
    const int32_t verb = state->verb;
    advance(state, p, l.pad + l.total);
    const bool left = (given & FF_LEFT) != 0;
    fill_field(p, l.pad + l.total, l.pad, left, ' ', l.width);
    put_layout_text<Base>(left ? p : p + l.pad, l, verb, value, iv.upper);
    return 0;
}

// The usual conversion, with a size modifier at most (wide: of 64 bits),
// into a byte buffer with room for it: the digits, and a '-' that goes in
// front unconditionally (for a value that is not negative the first digit
// takes its place).  A field the buffer has no room for takes the general
// road.
template <unsigned Base>
[[gnu::always_inline]] inline int put_plain_integer(FormatState *state, uint64_t value,
                                                    bool negative, bool upper, bool wide)
{
    char *const p = state->buf_pos;
    const int32_t ndigits = count_digits<Base>(value);
    const int32_t total = ndigits + (negative ? 1 : 0);
    if (p == nullptr || state->buf_end - p < total)
        return padded_integer<Base>(state, value, negative);
    advance(state, p, total);
    *p = '-';
    // A 64-bit decimal goes without a branch on its length; 32-bit values
    // and the other bases go in pairs or nibbles from the end.
    if (Base == 10 && wide)
        return put_decimal_branch_free(p + total - ndigits, ndigits, value);
    return finish_digits<Base>(p + total - ndigits, ndigits, value, upper, false);
}

template <unsigned Base>
[[gnu::noinline]] int plain_integer(FormatState *state, uint64_t value, bool negative, bool upper)
{
    return put_plain_integer<Base>(state, value, negative, upper, wide_argument(state->flags));
}

// A field with a width or the flags '-', '+', ' ', '#' but neither a
// precision nor the zero flag: no zeros, nothing in the state to change.
// '#' gives "0x" before hexadecimal digits and "0" before octal ones,
// neither before a zero.
template <unsigned Base>
[[gnu::noinline]] int spaced_integer(FormatState *state, uint64_t flags, uint64_t value,
                                     bool negative, bool upper)
{
    const int32_t ndigits = count_digits<Base>(value);
    const char sign = sign_of(negative, flags);
    int32_t prefix = 0;
    if constexpr (Base == 16 || Base == 8) {
        if ((flags & FF_ALT) && value != 0)
            prefix = Base == 16 ? 2 : 1;
    }
    const int32_t total = (sign != 0 ? 1 : 0) + prefix + ndigits;
    const int64_t width = (flags & FF_WIDTH) ? state->width : 0;
    const int64_t pad = padding(width, total);
    char *const p = state->buf_pos;
    // Longer padding takes memset, a call: padded_integer's.
    if (p == nullptr || state->buf_end - p < pad + total || pad > 16)
        return padded_integer<Base>(state, value, negative);
    const char hex_letter = static_cast<char>(state->verb & 0xFF);
    advance(state, p, pad + total);
    const bool left = (flags & FF_LEFT) != 0;
    fill_field(p, pad + total, pad, left, ' ', width);
    char *text = left ? p : p + pad;
    // Without a sign the first digit or prefix character takes the sign's
    // place.
    *text = sign;
    text += sign != 0 ? 1 : 0;
    if (prefix > 0) {
        text[0] = '0';
        if (prefix == 2)
            text[1] = hex_letter;
    }
    return finish_field_digits<Base>(text + prefix, ndigits, value, upper, wide_argument(flags));
}

// The field of an integer verb but %p, without grouping, into a byte buffer.
// Each base has its own copy of this and of the functions it goes on to, so
// that nothing on the way depends on the base at run time; each kind of
// field has its own function, called last, so that none of them keeps
// values in registers across a call.
template <unsigned Base>
[[gnu::noinline]] int integer_field(FormatState *state, uint64_t given, const IntegerVerb &iv)
{
    const uint64_t flags = verb_flags(given, iv);
    bool negative;
    const uint64_t value = magnitude(take_argument(state, flags), flags, &negative);
    const bool upper = Base == 16 && iv.upper;
    if (!(given & ~static_cast<uint64_t>(FF_LONG | FF_LONGLONG | FF_UNSIGNED)))
        return plain_integer<Base>(state, value, negative, upper);
    if (!(given & (FF_PREC | FF_ZERO)))
        return spaced_integer<Base>(state, flags, value, negative, upper);
    return padded_integer<Base>(state, value, negative);
}

}  // namespace

extern "C" {

int verb_integer(FormatState *state)
{
    const int32_t verb = state->verb;
    const uint64_t given = state->flags;
    // The commonest conversions, %d and %i with at most l or ll, into a byte
    // buffer go straight to their field; everything else takes the general
    // road.
    if ((verb == 'd' || verb == 'i') && !(given & ~static_cast<uint64_t>(FF_LONG | FF_LONGLONG)) &&
        !state->wide) {
        const bool wide = wide_argument(given);
        const int64_t argument = !wide                   ? va_arg(state->args, int)
                                 : (given & FF_LONGLONG) ? va_arg(state->args, long long)
                                                         : va_arg(state->args, long);
        bool negative;  // %d and %i are signed: no flags make the magnitude unsigned
        const uint64_t value = magnitude(static_cast<uint64_t>(argument), 0, &negative);
        return put_plain_integer<10>(state, value, negative, false, wide);
    }
    if (static_cast<uint32_t>(verb) < 128 && verb != 'p' && !(given & (FF_COMMA | FF_QUOTE)) &&
        !state->wide) {
        const IntegerVerb &iv = INTEGER_VERB_INDEX.of[verb];
        switch (iv.base) {
        case 10: return integer_field<10>(state, given, iv);
        case 16: return integer_field<16>(state, given, iv);
        case 8: return integer_field<8>(state, given, iv);
        case 2: return integer_field<2>(state, given, iv);
        default: break;  // no integer verb: its row is empty
        }
    }
    return integer_in_general(state, find_integer_verb(verb));
}

int group_step(int32_t *counter, const char **cursor)
{
    const int32_t old = (*counter)++;
    const unsigned char g = static_cast<unsigned char>(**cursor);
    if (g == 0 || g == 0x7F || g == 0xFF)
        return 0;
    if (old < g)
        return 0;
    if ((*cursor)[1] != 0)
        (*cursor)++;  // otherwise the last size repeats
    *counter = 1;     // the digit about to be placed opens the new group
    return 1;
}

void locale_init(FormatState *state, const char *decimal_point, const char *thousands_sep,
                 const char *grouping)
{
    state->decimal_point = decimal_point != nullptr && decimal_point[0] != 0
                               ? decimal_point
                               : portrt_fmt::DEFAULT_DECIMAL_POINT;
    state->thousands_sep =
        thousands_sep != nullptr ? thousands_sep : portrt_fmt::DEFAULT_THOUSANDS_SEP;
    state->grouping = grouping != nullptr ? grouping : portrt_fmt::DEFAULT_GROUPING;
}

}  // extern "C"
