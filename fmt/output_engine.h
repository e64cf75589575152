// The room step and the one-character writer shared by the output
// primitives and the interpreter, and the interpreter's loop itself, which
// the entry points inline.  Internal to fmt/.
//
// Positions are byte addresses in both kinds of buffer; a Rune buffer simply
// steps by two.  Writers are templates on the buffer's unit type (char or
// Rune), so byte and Rune output run the same code.
#ifndef PORTRT_FMT_OUTPUT_ENGINE_H
#define PORTRT_FMT_OUTPUT_ENGINE_H

#include <assert.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>

#include "fmt/copy_down.h"
#include "fmt/verb_table.h"
#include "portrt/format.h"
#include "utf/copy_short.h"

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
// [src, src + n) is read or [dst, dst + n) written.  Long texts take
// copy_long, which steers clear of the C library's slow form.
inline void copy_bytes(char *dst, const char *src, size_t n)
{
    if (n > 16)
        copy_long(dst, src, n);
    else
        portrt_utf::copy_short(dst, src, n);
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

// The spaces that pad n characters to width: width - n, or none.  Without a
// branch, which texts and values of random lengths would mispredict.
inline int64_t padding(int64_t width, int64_t n)
{
    return std::max<int64_t>(width - n, 0);
}

// n copies of byte c at the start of a field [field, field + len), or at its
// end when at_end is set, before the rest of the field is written: the
// stores may then spill onto any part of the field.  Which stores is chosen
// by least, a length the field is not shorter than that comes from the
// format (a width, a precision), so that one format takes one path
// whatever its values; only n and len vary, and no branch depends on them
// while the field is at most 16 bytes long.  n <= len, and least <= len:
// the stores for a field of least bytes reach that far.
inline void fill_field(char *field, int64_t len, int64_t n, bool at_end, char c, int64_t least)
{
    assert(n >= 0 && n <= len && least <= len);
    const uint64_t word = static_cast<unsigned char>(c) * 0x0101010101010101u;
    if (least >= 8) {
        if (len <= 16) {
            memcpy(field, &word, 8);
            memcpy(field + len - 8, &word, 8);
            return;
        }
    } else if (least >= 4) {
        if (n <= 8) {
            const int64_t m = n > 4 ? n : 4;
            char *const at = at_end ? field + len - m : field;
            memcpy(at, &word, 4);
            memcpy(at + m - 4, &word, 4);
            return;
        }
    } else if (least >= 1) {
        if (n <= 3) {
            const int64_t m = n > 1 ? n : 1;
            char *const at = at_end ? field + len - m : field;
            at[0] = c;
            at[m / 2] = c;
            at[m - 1] = c;
            return;
        }
    } else if (n == 0) {
        return;
    }
    fill_bytes(at_end ? field + len - n : field, c, static_cast<size_t>(n));
}

// Accounts for a field of n bytes at p, the position in a byte buffer,
// before its text is written: nothing of the state is then needed while the
// text goes in, and the stores into the text (through char pointers, which
// may alias anything) make the compiler load nothing again.
inline void advance(FormatState *state, char *p, int64_t n)
{
    state->buf_pos = p + n;
    state->count =
        static_cast<int32_t>(static_cast<uint32_t>(state->count) + static_cast<uint32_t>(n));
}

// A text of at most 16 bytes held in registers: read once (two overlapping
// words of a fixed size, or three bytes), looked at, and written later, so
// that the padding of its field can go in first.  Nothing outside the text
// is read or written.
struct ShortText {
    uint64_t head;
    uint64_t tail;
    size_t n;

    // Reads n <= 16 bytes at src; whether they are all ASCII.
    bool load(const char *src, size_t len)
    {
        n = len;
        if (n >= 8) {
            memcpy(&head, src, 8);
            memcpy(&tail, src + n - 8, 8);
        } else if (n >= 4) {
            uint32_t h, t;
            memcpy(&h, src, 4);
            memcpy(&t, src + n - 4, 4);
            head = h;
            tail = t;
        } else {
            head = 0;
            tail = 0;
            if (n > 0) {
                head = static_cast<unsigned char>(src[0]) |
                       static_cast<uint64_t>(static_cast<unsigned char>(src[n / 2])) << 8;
                tail = static_cast<unsigned char>(src[n - 1]);
            }
        }
        return ((head | tail) & 0x8080808080808080u) == 0;
    }

    void store(char *dst) const
    {
        if (n >= 8) {
            memcpy(dst, &head, 8);
            memcpy(dst + n - 8, &tail, 8);
        } else if (n >= 4) {
            const uint32_t h = static_cast<uint32_t>(head);
            const uint32_t t = static_cast<uint32_t>(tail);
            memcpy(dst, &h, 4);
            memcpy(dst + n - 4, &t, 4);
        } else if (n > 0) {
            dst[0] = static_cast<char>(head);
            dst[n / 2] = static_cast<char>(head >> 8);
            dst[n - 1] = static_cast<char>(tail);
        }
    }
};

// ASCII text of len bytes, every byte a character of its own, as a field:
// what format_put_chars(state, text, len, len) writes, with the same result.
// Into a byte buffer with room for the whole field it is written at once,
// with one room check; anything else (a Rune buffer, a field that meets the
// end of the buffer or a flush) takes format_put_chars itself, so every
// flush and every cut-off falls where it always did.  The field with a
// width or a precision is put_padded_ascii's.
int put_padded_ascii(FormatState *state, const char *text, int len);

// The one-character-at-a-time forms of format_put_chars and
// format_put_runes, with the same results: the reference the bulk copies
// are held against.
int put_chars_reference(FormatState *state, const char *text, int nchars, int nbytes);
int put_runes_reference(FormatState *state, const Rune *runes, int n);
int put_string_reference(FormatState *state, const char *text);
int put_rune_string_reference(FormatState *state, const Rune *runes);

// The text of format_put_string: nbytes bytes of a NUL-ended text, or of
// its first bytes up to a precision when limited is set, with the state's
// width, precision and FF_LEFT; what format_put_chars writes for it with the
// count of utf8_rune_count (utf8_rune_count_n when limited), but read once
// where no padding comes before the text.
int put_text(FormatState *state, const char *text, int nbytes, bool limited);

// put_text of a whole NUL-ended text (no precision) whose length is not yet
// known, read once where no padding comes before it.
int put_text_unmeasured(FormatState *state, const char *text);

inline int put_ascii_field(FormatState *state, const char *text, int len)
{
    char *p = state->buf_pos;
    if (!(state->flags & (FF_WIDTH | FF_PREC)) && !state->wide && p != nullptr &&
        state->buf_end - p >= len) {
        advance(state, p, len);
        copy_bytes(p, text, static_cast<size_t>(len));
        return 0;
    }
    return put_padded_ascii(state, text, len);
}

// The interpreter: copies literal text and hands each conversion,
// character by character, to the verb handlers.  format_run
// runs it out of line; format_to_buffer has it inlined, so that a short
// format runs in the entry point's own frame.

// One character of format text.  UTF-8 formats decode (a malformed byte is
// U+FFFD); Rune formats are read unit by unit.
inline int32_t next_format_char(const char **pos)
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

inline int32_t next_format_char(const Rune **pos)
{
    return *(*pos)++;
}

// A width or precision: the first number of a conversion is the width,
// any later one the precision.
inline void store_number(FormatState *state, uint64_t *flags, int32_t value)
{
    if (*flags & FF_WIDTH) {
        *flags |= FF_PREC;
        state->precision = value;
    } else {
        *flags |= FF_WIDTH;
        state->width = value;
    }
}

// What a character of a conversion is to the interpreter itself.  Every
// character it does not handle (flags and size modifiers included) is a
// verb, looked up in the tables.
enum CharKind : uint8_t { KIND_VERB, KIND_END, KIND_DIGIT, KIND_ZERO, KIND_POINT, KIND_STAR };

struct CharKinds {
    CharKind of[128];
};

constexpr CharKinds classify_format_characters()
{
    CharKinds classes{};
    for (int c = '1'; c <= '9'; c++)
        classes.of[c] = KIND_DIGIT;
    constexpr struct {
        int c;
        CharKind kind;
    } rows[] = {{0, KIND_END}, {'0', KIND_ZERO}, {'.', KIND_POINT}, {'*', KIND_STAR}};
    for (const auto &row : rows)
        classes.of[row.c] = row.kind;
    return classes;
}

inline constexpr CharKinds CHAR_KINDS = classify_format_characters();

// Reads one conversion and runs its verb; returns the position after the
// verb, or null.  The flags are gathered in the state itself, and the verb
// is stored there before it is looked up: so nothing of the conversion
// lives in registers across a call (the lookup's slow path, a handler),
// and the loop, inlined into the entry points, keeps few registers of its
// own.
template <typename Unit>
[[gnu::always_inline]] inline const Unit *dispatch(FormatState *state, const Unit *pos)
{
    state->flags = 0;
    state->width = 0;
    state->precision = 0;
    for (;;) {
        const int32_t c = next_format_char(&pos);
        const CharKind kind = c < 128 ? CHAR_KINDS.of[c] : KIND_VERB;
        if (kind == KIND_VERB) {
            state->verb = c;
            const VerbHandler handler = find_handler(c);
            if (handler == verb_flag) {
                // The built-in flag handler is applied here rather than
                // called: a flag, and a verb installed to be one, costs its
                // lookup only.  An ASCII flag that comes again straight
                // after ("ll", "hh") is not looked up again: each repeat
                // sets what with_flag sets for a flag already set.  Nothing
                // ran in this thread in between, so a second lookup could
                // only differ by seeing another thread's installation,
                // which it need not see yet anyway.  (A flag beyond ASCII
                // sets no bits, and is looked up each time.)
                const int32_t flag = state->verb;
                uint64_t flags = with_flag(state->flags, flag);
                if (flag < 128 && *pos == static_cast<Unit>(flag)) {
                    const uint64_t again = repeated_flag_bits(flag);
                    do {
                        flags |= again;
                        pos++;
                    } while (*pos == static_cast<Unit>(flag));
                }
                state->flags = flags;
                continue;
            }
            // A handler may install verbs: nothing read before it is reused.
            const int result = handler(state);
            if (result < 0)
                return nullptr;
            if (result == 0)
                return pos;
            continue;
        }
        if (kind == KIND_DIGIT || (kind == KIND_ZERO && (state->flags & FF_WIDTH))) {
            // Wraps silently, as unsigned 32-bit arithmetic does.
            uint32_t value = static_cast<uint32_t>(c - '0');
            while (*pos >= '0' && *pos <= '9')
                value = value * 10 + static_cast<uint32_t>(*pos++ - '0');
            store_number(state, &state->flags, static_cast<int32_t>(value));
            continue;
        }
        switch (kind) {
        case KIND_ZERO: state->flags |= FF_ZERO; continue;
        case KIND_POINT: state->flags |= FF_WIDTH | FF_PREC; continue;
        case KIND_STAR: {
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
            store_number(state, &state->flags, value);
            continue;
        }
        default:  // the format ends inside the conversion
            state->verb = c;
            return nullptr;
        }
    }
}

// Copies the literal text at f, which does not start with '%' or NUL, and
// returns where it ends, or null when a write fails: the part that
// copy_literal leaves.
const char *put_literal(FormatState *state, const char *f);

// The literal text at f, as put_literal copies it.  Into a byte buffer the
// bytes of plain ASCII go across one by one here, as far as the room goes,
// which is all a short literal between two conversions needs; anything
// else goes on to put_literal.
[[gnu::always_inline]] inline const char *copy_literal(FormatState *state, const char *f)
{
    char *const p = state->buf_pos;
    if (!state->wide && p != nullptr) {
        char *const end = state->buf_end;
        const int32_t count = state->count;
        char *q = p;
        unsigned char c = static_cast<unsigned char>(*f);
        while (q < end && static_cast<unsigned char>(c - 1) < 0x7F && c != '%') {
            *q++ = static_cast<char>(c);
            c = static_cast<unsigned char>(*++f);
        }
        state->buf_pos = q;
        state->count =
            static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(q - p));
        if (c == '%' || c == 0)
            return f;
    }
    return put_literal(state, f);
}

// The units the format produced, or -1 on failure.
[[gnu::always_inline]] inline int run_format(FormatState *state, const char *f)
{
    const int32_t start = state->count;
    for (;;) {
        if (*f != '%') {
            if (*f == 0)
                return static_cast<int32_t>(static_cast<uint32_t>(state->count) -
                                            static_cast<uint32_t>(start));
            f = copy_literal(state, f);
            if (f == nullptr)
                return -1;
            continue;
        }
        f = dispatch(state, f + 1);
        if (f == nullptr)
            return -1;
    }
}

}  // namespace portrt_fmt

#endif
