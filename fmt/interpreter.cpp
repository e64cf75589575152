// The format interpreter: copies literal text and hands each conversion
// specification, character by character, to the verb handlers.
#include <stdarg.h>

#include "fmt/output_engine.h"
#include "fmt/verb_table.h"

using portrt_fmt::put_rune;
using portrt_fmt::room;
using portrt_fmt::synchronise;

namespace {

// One character of format text.  UTF-8 formats decode (a malformed byte is
// U+FFFD); Rune formats are read unit by unit.
int32_t next_char(const char **pos)
{
    const unsigned char b = static_cast<unsigned char>(**pos);
    if (b < 0x80) {
        (*pos)++;
        return b;
    }
    Rune r;
    *pos += rune_decode(&r, *pos);
    return r;
}

int32_t next_char(const Rune **pos)
{
    return *(*pos)++;
}

// A width or precision: the first number of a specification is the width,
// any later one the precision.
void store_number(FormatState *state, int32_t value)
{
    if (state->flags & FF_WIDTH) {
        state->flags |= FF_PREC;
        state->precision = value;
    } else {
        state->flags |= FF_WIDTH;
        state->width = value;
    }
}

template <typename Unit>
const Unit *dispatch(FormatState *state, const Unit *pos)
{
    state->flags = 0;
    state->width = 0;
    state->precision = 0;
    for (;;) {
        const int32_t c = next_char(&pos);
        state->verb = c;
        if (c == 0)
            return nullptr;
        if ((c >= '1' && c <= '9') || (c == '0' && (state->flags & FF_WIDTH))) {
            // Wraps silently, as unsigned 32-bit arithmetic does.
            uint32_t value = static_cast<uint32_t>(c - '0');
            while (*pos >= '0' && *pos <= '9')
                value = value * 10 + static_cast<uint32_t>(*pos++ - '0');
            store_number(state, static_cast<int32_t>(value));
            continue;
        }
        switch (c) {
        case '0': state->flags |= FF_ZERO; continue;
        case '.': state->flags |= FF_WIDTH | FF_PREC; continue;
        case '*': {
            int32_t value = va_arg(state->args, int);
            if (value < 0) {
                if (state->flags & FF_PREC) {  // a negative precision is none
                    state->flags &= ~static_cast<uint64_t>(FF_PREC);
                    state->precision = 0;
                    continue;
                }
                state->flags |= FF_LEFT;
                value = value == INT32_MIN ? INT32_MAX : -value;
            }
            store_number(state, value);
            continue;
        }
        default: break;
        }
        const int result = portrt_fmt::find_handler(c)(state);
        if (result < 0)
            return nullptr;
        if (result == 0)
            return pos;
    }
}

}  // namespace

extern "C" {

const void *format_dispatch(FormatState *state, const void *position, int rune_format)
{
    if (rune_format)
        return dispatch(state, static_cast<const Rune *>(position));
    return dispatch(state, static_cast<const char *>(position));
}

int format_run(FormatState *state, const char *format)
{
    const int32_t start = state->count;
    const char *f = format;
    for (;;) {
        // Literal text.  A byte buffer gets each character's own bytes, room
        // asked for all of them at once; a Rune buffer gets decoded Runes.
        char *p = state->buf_pos;
        while (*f != 0 && *f != '%') {
            if (state->wide) {
                p = put_rune<Rune>(state, p, static_cast<Rune>(next_char(&f)));
            } else {
                // Plain ASCII up to the next '%' goes across in one copy, as
                // far as the room goes.
                if (p != nullptr) {
                    const long room_left = state->buf_end - p;
                    long run = 0;
                    while (run < room_left) {
                        const unsigned char b = static_cast<unsigned char>(f[run]);
                        if (b == 0 || b == '%' || b >= 0x80)
                            break;
                        run++;
                    }
                    if (run > 0) {
                        memcpy(p, f, static_cast<size_t>(run));
                        p += run;
                        f += run;
                        continue;
                    }
                }
                int len = 1;
                if (static_cast<unsigned char>(*f) >= 0x80) {
                    Rune r;
                    len = rune_decode(&r, f);
                }
                p = room(state, p, len);
                if (p != nullptr) {
                    memcpy(p, f, static_cast<size_t>(len));
                    p += len;
                }
                f += len;
            }
            if (p == nullptr)
                return -1;
        }
        synchronise(state, p);
        if (*f == 0)
            return static_cast<int32_t>(static_cast<uint32_t>(state->count) -
                                        static_cast<uint32_t>(start));
        f = static_cast<const char *>(format_dispatch(state, f + 1, 0));
        if (f == nullptr)
            return -1;
    }
}

}  // extern "C"
