// The room step and the one-character writer shared by the output
// primitives and the interpreter.  Internal to fmt/.
//
// Positions are byte addresses in both kinds of buffer; a Rune buffer simply
// steps by two.  Writers are templates on the buffer's unit type (char or
// Rune), so byte and Rune output run the same code.
#ifndef PORTRT_FMT_OUTPUT_ENGINE_H
#define PORTRT_FMT_OUTPUT_ENGINE_H

#include <string.h>

#include "portrt/format.h"

namespace portrt_fmt {

// Adds the units between buf_pos and p to count and makes p the new buf_pos.
// count wraps rather than overflows on absurdly long output.
inline void synchronise(FormatState *state, char *p)
{
    const long bytes = p - state->buf_pos;
    const uint32_t units = static_cast<uint32_t>(state->wide ? bytes / 2 : bytes);
    state->count = static_cast<int32_t>(static_cast<uint32_t>(state->count) + units);
    state->buf_pos = p;
}

// Where k bytes can be written: p itself when they fit, otherwise whatever
// format_flush makes available; null when the buffer is closed.  A null p
// (left by a flush callback) never becomes a write address.
inline char *room(FormatState *state, char *p, int k)
{
    if (p != nullptr && state->buf_end - p >= k)
        return p;
    return p != nullptr ? format_flush(state, p, k) : nullptr;
}

// Writes one character at p; returns the position after it, or null when the
// room step fails.  The whole character is asked for at once, so a flush
// never splits it.
template <typename Unit>
char *put_rune(FormatState *state, char *p, Rune r);

template <>
inline char *put_rune<Rune>(FormatState *state, char *p, Rune r)
{
    p = room(state, p, sizeof(Rune));
    if (p == nullptr)
        return nullptr;
    memcpy(p, &r, sizeof(Rune));  // the caller's buffer need not be aligned
    return p + sizeof(Rune);
}

template <>
inline char *put_rune<char>(FormatState *state, char *p, Rune r)
{
    if (r < 0x80) {
        p = room(state, p, 1);
        if (p == nullptr)
            return nullptr;
        *p = static_cast<char>(r);
        return p + 1;
    }
    // The exact length matters only when the room is nearly gone.
    const int need =
        (p != nullptr && state->buf_end - p >= RUNE_MAX_BYTES) ? RUNE_MAX_BYTES : rune_utf8_len(r);
    p = room(state, p, need);
    if (p == nullptr)
        return nullptr;
    return p + rune_encode(p, &r);
}

}  // namespace portrt_fmt

#endif
