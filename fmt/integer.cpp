// The integer verbs d i o x X b p (and u when installed for it), and digit
// grouping.
//
// The text is built from its least significant digit up in a fixed area on
// the stack, so nothing needs reversing and nothing is allocated.
#include <stdarg.h>
#include <string.h>

#include "portrt/format.h"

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

constexpr char DECIMAL_GROUPING[] = "\3";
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

const IntegerVerb *find_integer_verb(int32_t verb)
{
    for (const IntegerVerb &row : INTEGER_VERBS)
        if (row.verb == verb)
            return &row;
    return nullptr;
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
        do {
            *--pos = digits[value % base];
            value /= base;
        } while (value != 0);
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
    if (flags & FF_LONGLONG)
        return static_cast<uint64_t>(va_arg(state->args, long long));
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

}  // namespace

extern "C" {

int verb_integer(FormatState *state)
{
    // A private copy of the flags; unsigned verbs take no sign.
    const IntegerVerb *iv = find_integer_verb(state->verb);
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

    // Sign and magnitude, in unsigned arithmetic so that the most negative
    // value keeps its magnitude.
    const bool negative = !(flags & FF_UNSIGNED) && static_cast<int64_t>(value) < 0;
    if (negative)
        value = 0 - value;

    char area[DIGIT_AREA_SIZE];
    char *const area_end = area + DIGIT_AREA_SIZE;
    DigitText t{area + PREFIX_ROOM, area_end, 0};

    const char *sep_text = iv->locale_separator ? state->thousands_sep : ":";
    if (sep_text == nullptr)
        sep_text = ",";
    const char *grouping = iv->locale_grouping ? state->grouping : RADIX_GROUPING;
    if (grouping == nullptr)
        grouping = DECIMAL_GROUPING;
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
        const char *digits = iv->upper ? "0123456789ABCDEF" : "0123456789abcdef";
        const auto place = [&] {
            if (value <= UINT32_MAX)
                return place_in_base(&t, static_cast<uint32_t>(value), iv->base, digits, flags,
                                     &sep);
            return place_in_base(&t, value, iv->base, digits, flags, &sep);
        };
        if (!place()) {
            flags &= ~static_cast<uint64_t>(FF_QUOTE);
            t = DigitText{area + PREFIX_ROOM, area_end, 0};
            place();
        }
    } else {
        // Zero prints no digit at precision 0, except as "%#o"; and zero
        // never gets "0x".
        if (!(precision_set && precision == 0 && !(iv->prefix == PREFIX_OCTAL && (flags & FF_ALT))))
            place_zero(&t, flags, &sep);
        if (iv->prefix == PREFIX_HEX)
            flags &= ~static_cast<uint64_t>(FF_ALT);
    }

    // Zeros up to the precision, which counts separators too.
    while (t.nchars < precision && place_zero(&t, flags, &sep)) {
    }

    // The length with sign and prefix.
    const bool has_sign = negative || (flags & (FF_PLUS | FF_SPACE));
    int32_t total = t.nchars + (has_sign ? 1 : 0);
    if (flags & FF_ALT) {
        if (iv->prefix == PREFIX_HEX)
            total += 2;
        else if (iv->prefix == PREFIX_OCTAL && !(t.pos < area_end && *t.pos == '0'))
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
        if (iv->prefix == PREFIX_HEX)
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
    state->decimal_point = decimal_point != nullptr && decimal_point[0] != 0 ? decimal_point : ".";
    state->thousands_sep = thousands_sep != nullptr ? thousands_sep : ",";
    state->grouping = grouping != nullptr ? grouping : DECIMAL_GROUPING;
}

}  // extern "C"
