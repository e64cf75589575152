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

// The default locale, as locale_init sets it.
inline constexpr char DEFAULT_DECIMAL_POINT[] = ".";
inline constexpr char DEFAULT_THOUSANDS_SEP[] = ",";
inline constexpr char DEFAULT_GROUPING[] = "\3";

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

// Copies n bytes for a field: short texts (most fields) in two overlapping
// moves of a fixed size each instead of a call; nothing outside
// [src, src + n) is read or [dst, dst + n) written.
inline void copy_bytes(char *dst, const char *src, size_t n)
{
    if (n > 16) {
        memcpy(dst, src, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, src, 8);
        memcpy(&tail, src + n - 8, 8);
        memcpy(dst, &head, 8);
        memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, src, 4);
        memcpy(&tail, src + n - 4, 4);
        memcpy(dst, &head, 4);
        memcpy(dst + n - 4, &tail, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// n copies of byte c, the same way.
inline void fill_bytes(char *dst, char c, size_t n)
{
    const uint64_t word = static_cast<unsigned char>(c) * 0x0101010101010101u;
    if (n > 16) {
        memset(dst, c, n);
    } else if (n >= 8) {
        memcpy(dst, &word, 8);
        memcpy(dst + n - 8, &word, 8);
    } else if (n >= 4) {
        memcpy(dst, &word, 4);
        memcpy(dst + n - 4, &word, 4);
    } else if (n > 0) {
        dst[0] = c;
        dst[n / 2] = c;
        dst[n - 1] = c;
    }
}

inline void fill_spaces(char *dst, size_t n)
{
    fill_bytes(dst, ' ', n);
}

// ASCII text of len bytes, every byte a character of its own, as a field:
// what format_put_chars(state, text, len, len) writes, with the same result.
// Into a byte buffer with room for the whole field it is written at once,
// with one room check; anything else (a Rune buffer, a field that meets the
// end of the buffer or a flush) takes format_put_chars itself, so every
// flush and every cut-off falls where it always did.  The field with a
// width or a precision is put_padded_ascii's.
int put_padded_ascii(FormatState *state, const char *text, int len);

inline int put_ascii_field(FormatState *state, const char *text, int len)
{
    char *p = state->buf_pos;
    if (!(state->flags & (FF_WIDTH | FF_PREC)) && !state->wide && p != nullptr &&
        state->buf_end - p >= len) {
        // The state is read before the text is written: a write through a
        // char pointer could alias it, and would make the compiler load it
        // again.
        const uint32_t count = static_cast<uint32_t>(state->count);
        copy_bytes(p, text, static_cast<size_t>(len));
        state->buf_pos = p + len;
        state->count = static_cast<int32_t>(count + static_cast<uint32_t>(len));
        return 0;
    }
    return put_padded_ascii(state, text, len);
}

}  // namespace portrt_fmt

#endif
