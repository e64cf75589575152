// The text verbs %c %C %s %S %% and %n, and the string writers behind them.
#include <stdarg.h>

#include "portrt/format.h"

namespace {

constexpr char NIL_TEXT[] = "<nil>";

}  // namespace

extern "C" {

int format_put_string(FormatState *state, const char *text)
{
    if (text == nullptr)
        return format_put_chars(state, NIL_TEXT, 5, 5);
    if (!(state->flags & FF_PREC)) {
        const int nchars = utf8_rune_count(text);
        int nbytes = 0;
        while (text[nbytes] != 0)
            nbytes++;
        return format_put_chars(state, text, nchars, nbytes);
    }
    // The precision counts bytes; the string is read no further than it.
    int n = 0;
    while (n < state->precision && text[n] != 0)
        n++;
    return format_put_chars(state, text, utf8_rune_count_n(text, n), n);
}

int format_put_rune_string(FormatState *state, const Rune *runes)
{
    if (runes == nullptr)
        return format_put_chars(state, NIL_TEXT, 5, 5);
    int n = 0;
    if (!(state->flags & FF_PREC)) {
        while (runes[n] != 0)
            n++;
    } else {
        while (n < state->precision && runes[n] != 0)
            n++;
    }
    return format_put_runes(state, runes, n);
}

// %c: one byte.  A byte of 0x80 or more is an unfinished sequence and prints
// nothing, though the width still pads as for one character.
int verb_char(FormatState *state)
{
    const char byte = static_cast<char>(va_arg(state->args, int));
    state->precision = 1;
    return format_put_chars(state, &byte, 1, 1);
}

// %C: one Rune; the precision stays, so "%.0C" prints only padding.
int verb_rune(FormatState *state)
{
    const Rune rune = static_cast<Rune>(va_arg(state->args, int));
    return format_put_runes(state, &rune, 1);
}

int verb_string(FormatState *state)
{
    return format_put_string(state, va_arg(state->args, const char *));
}

int verb_rune_string(FormatState *state)
{
    return format_put_rune_string(state, va_arg(state->args, const Rune *));
}

int verb_percent(FormatState *state)
{
    const Rune rune = static_cast<Rune>(state->verb);
    state->precision = 1;
    return format_put_runes(state, &rune, 1);
}

// %n: the units written so far by the whole call, flushed or not.
int verb_count(FormatState *state)
{
    void *target = va_arg(state->args, void *);
    const int32_t count = state->count;
    const uint64_t flags = state->flags;
    if (flags & (FF_LONGLONG | FF_LONG))
        *static_cast<int64_t *>(target) = count;
    else if (flags & FF_CHAR)
        *static_cast<int8_t *>(target) = static_cast<int8_t>(count);
    else if (flags & FF_SHORT)
        *static_cast<int16_t *>(target) = static_cast<int16_t>(count);
    else
        *static_cast<int32_t *>(target) = count;
    return 0;
}

}  // extern "C"
