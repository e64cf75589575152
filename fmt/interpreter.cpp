// The format interpreter: copies literal text and hands each conversion
// specification, character by character, to the verb handlers.
#include <stdarg.h>

#include <algorithm>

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
void store_number(FormatState *state, uint64_t *flags, int32_t value)
{
    if (*flags & FF_WIDTH) {
        *flags |= FF_PREC;
        state->precision = value;
    } else {
        *flags |= FF_WIDTH;
        state->width = value;
    }
}

// What a character of a specification is to the interpreter itself.  Every
// character it does not handle (flags and size modifiers included) is a
// verb, looked up in the tables.
enum CharClass : uint8_t { VERB, END, DIGIT, ZERO, POINT, STAR };

struct CharClasses {
    CharClass of[128];
};

constexpr CharClasses classify_characters()
{
    CharClasses classes{};
    for (int c = '1'; c <= '9'; c++)
        classes.of[c] = DIGIT;
    constexpr struct {
        int c;
        CharClass kind;
    } rows[] = {{0, END}, {'0', ZERO}, {'.', POINT}, {'*', STAR}};
    for (const auto &row : rows)
        classes.of[row.c] = row.kind;
    return classes;
}

constexpr CharClasses CHAR_CLASSES = classify_characters();

// Reads one specification and runs its verb.  Inlined into format_run,
// whose loop then stays in one frame from one specification to the next.
// The flags are kept in a local variable while the specification is read
// and stored into the state before every handler runs (and read back after
// one that asks to go on, since it may change them).
template <typename Unit>
[[gnu::always_inline]] inline const Unit *dispatch(FormatState *state, const Unit *pos)
{
    uint64_t flags = 0;
    state->width = 0;
    state->precision = 0;
    // A flag that comes twice in a row ("ll", "hh") is looked up once.
    // Nothing ran in this thread between the two, so the second read could
    // only differ by seeing another thread's installation, which it need not
    // see yet anyway.
    int32_t last_flag = -1;
    for (;;) {
        const int32_t c = next_char(&pos);
        state->verb = c;
        const CharClass kind = c < 128 ? CHAR_CLASSES.of[c] : VERB;
        if (kind == VERB) {
            // The built-in flag handler is applied here rather than called:
            // a flag, and a verb installed to be one, costs its lookup only.
            if (c == last_flag) {
                flags = portrt_fmt::with_flag(flags, c);
                continue;
            }
            const VerbHandler handler = portrt_fmt::find_handler(c);
            if (handler == verb_flag) {
                flags = portrt_fmt::with_flag(flags, c);
                last_flag = c;
                continue;
            }
            // A handler may install verbs: nothing read before it is reused.
            last_flag = -1;
            state->flags = flags;
            const int result = handler(state);
            if (result < 0)
                return nullptr;
            if (result == 0)
                return pos;
            flags = state->flags;
            continue;
        }
        if (kind == DIGIT || (kind == ZERO && (flags & FF_WIDTH))) {
            // Wraps silently, as unsigned 32-bit arithmetic does.
            uint32_t value = static_cast<uint32_t>(c - '0');
            while (*pos >= '0' && *pos <= '9')
                value = value * 10 + static_cast<uint32_t>(*pos++ - '0');
            store_number(state, &flags, static_cast<int32_t>(value));
            continue;
        }
        switch (kind) {
        case ZERO: flags |= FF_ZERO; continue;
        case POINT: flags |= FF_WIDTH | FF_PREC; continue;
        case STAR: {
            int32_t value = va_arg(state->args, int);
            if (value < 0) {
                if (flags & FF_PREC) {  // a negative precision is none
                    flags &= ~static_cast<uint64_t>(FF_PREC);
                    state->precision = 0;
                    continue;
                }
                flags |= FF_LEFT;
                value = value == INT32_MIN ? INT32_MAX : -value;
            }
            store_number(state, &flags, value);
            continue;
        }
        default:  // the format ends inside the specification
            state->flags = flags;
            return nullptr;
        }
    }
}

// The end of the literal text at f: the next '%' or the terminating NUL.
// Short runs, the usual kind between two specifications, are looked at
// here; a long one goes to the C library's search.
const char *literal_end(const char *f)
{
    for (int i = 0; i < 16; i++, f++)
        if (*f == '%' || *f == 0)
            return f;
    return f + strcspn(f, "%");
}

// Copies the literal text at f, which does not start with '%' or NUL, and
// returns where it ends, or null when a write fails.  Into a byte buffer the
// first bytes of plain ASCII go across one by one, which is all a short
// literal between two specifications needs; then a byte buffer with room for
// the rest takes it at once.  Otherwise each character is written with room
// asked for all of its bytes at once, so a flush never splits one: a byte
// buffer gets the character's own bytes (copied, not re-encoded), a Rune
// buffer the decoded Rune.
// Kept out of line: format_run's loop, which inlines dispatch, then needs
// few registers to save.
[[gnu::noinline]] const char *put_literal(FormatState *state, const char *f)
{
    char *p = state->buf_pos;
    if (!state->wide && p != nullptr) {
        char *const limit = p + std::min<long>(state->buf_end - p, 8);
        unsigned char c;
        while (p < limit && (c = static_cast<unsigned char>(*f)) != '%' && c != 0 && c < 0x80) {
            *p++ = static_cast<char>(c);
            f++;
        }
        synchronise(state, p);
        if (*f == '%' || *f == 0)
            return f;
    }
    const char *const end = literal_end(f);
    if (!state->wide && p != nullptr && state->buf_end - p >= end - f) {
        portrt_fmt::copy_bytes(p, f, static_cast<size_t>(end - f));
        synchronise(state, p + (end - f));
        return end;
    }
    while (f < end) {
        if (state->wide) {
            p = put_rune<Rune>(state, p, static_cast<Rune>(next_char(&f)));
        } else {
            // Plain ASCII goes across in one copy, as far as the room goes.
            if (p != nullptr) {
                const long room_left = state->buf_end - p;
                long run = 0;
                while (run < room_left && f + run < end &&
                       static_cast<unsigned char>(f[run]) < 0x80)
                    run++;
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
            return nullptr;
    }
    synchronise(state, p);
    return end;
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
        if (*f != '%') {
            if (*f != 0)
                f = put_literal(state, f);
            if (f == nullptr)
                return -1;
            if (*f == 0)
                return static_cast<int32_t>(static_cast<uint32_t>(state->count) -
                                            static_cast<uint32_t>(start));
        }
        f = dispatch(state, f + 1);
        if (f == nullptr)
            return -1;
    }
}

}  // extern "C"
