// The output primitives of the formatting engine: the room step, space
// padding and the counted copy of UTF-8 text or of Runes with width,
// precision and justification, into byte and Rune buffers alike; and the
// padded field of ASCII text that the verbs write at once where it fits.
#include <algorithm>
#include <type_traits>

#include "fmt/output_engine.h"

using portrt_fmt::put_rune;
using portrt_fmt::room;
using portrt_fmt::synchronise;

namespace {

template <typename Unit>
int pad_units(FormatState *state, int64_t n)
{
    char *p = state->buf_pos;
    int64_t i = 0;
    if constexpr (std::is_same_v<Unit, char>) {
        // The spaces that fit go in at once; the rest meet the room step.
        if (p != nullptr && n > 0) {
            i = std::clamp<int64_t>(state->buf_end - p, 0, n);
            memset(p, ' ', static_cast<size_t>(i));
            p += i;
        }
    }
    for (; i < n; i++) {
        p = put_rune<Unit>(state, p, ' ');
        if (p == nullptr)
            return -1;
    }
    synchronise(state, p);
    return 0;
}

// Reads the characters of UTF-8 text up to its end.  Within the last two
// bytes an unfinished sequence ends the text, so the copy never reads past
// text + nbytes.
struct Utf8Source {
    const char *s;
    const char *end;

    bool next(Rune *r)
    {
        if (s >= end)
            return false;
        const unsigned char b = static_cast<unsigned char>(*s);
        if (b < 0x80) {
            *r = b;
            s++;
            return true;
        }
        const long left = end - s;
        if (left <= 2 && !utf8_full_rune(s, static_cast<int>(left)))
            return false;
        s += rune_decode(r, s);
        return true;
    }
};

struct RuneSource {
    const Rune *s;
    const Rune *end;

    bool next(Rune *r)
    {
        if (s >= end)
            return false;
        *r = *s++;
        return true;
    }
};

// The field: padding (before or after), then up to nchars characters.  The
// padding comes from nchars after the precision clamp, not from what the
// copy actually managed.
template <typename Unit, typename Source>
int put_field(FormatState *state, int nchars, Source source)
{
    if ((state->flags & FF_PREC) && state->precision < nchars)
        nchars = state->precision;
    if (nchars < 0)  // a precision that wrapped negative in the parser
        nchars = 0;
    const int64_t width = (state->flags & FF_WIDTH) ? state->width : 0;
    const int64_t pad = width - nchars;
    const bool left = (state->flags & FF_LEFT) != 0;

    if (!left && pad > 0 && pad_units<Unit>(state, pad) < 0)
        return -1;
    char *p = state->buf_pos;
    Rune r;
    int i = 0;
    while (i < nchars) {
        if constexpr (std::is_same_v<Unit, char> && std::is_same_v<Source, Utf8Source>) {
            // A run of ASCII into a byte buffer is copied at once, as far as
            // the room goes; everything else takes the general step.
            if (p != nullptr) {
                const long limit =
                    std::min<long>({nchars - i, source.end - source.s, state->buf_end - p});
                long run = 0;
                while (run < limit && static_cast<unsigned char>(source.s[run]) < 0x80)
                    run++;
                if (run > 0) {
                    memcpy(p, source.s, static_cast<size_t>(run));
                    p += run;
                    source.s += run;
                    i += static_cast<int>(run);
                    continue;
                }
            }
        }
        if (!source.next(&r))
            break;
        p = put_rune<Unit>(state, p, r);
        if (p == nullptr)
            return -1;
        i++;
    }
    synchronise(state, p);
    if (left && pad > 0 && pad_units<Unit>(state, pad) < 0)
        return -1;
    return 0;
}

}  // namespace

extern "C" {

char *format_flush(FormatState *state, char *position, int need)
{
    if (position == nullptr)
        return nullptr;
    synchronise(state, position);
    if (state->flush_fn == nullptr || state->flush_fn(state) == 0) {
        state->buf_end = state->buf_pos;
        return nullptr;
    }
    // A callback that leaves no buffer at all keeps its buf_end: there is
    // nothing to close.
    if (state->buf_pos == nullptr)
        return nullptr;
    if (state->buf_end - state->buf_pos < need) {
        state->buf_end = state->buf_pos;
        return nullptr;
    }
    return state->buf_pos;
}

int format_pad(FormatState *state, int n)
{
    return pad_units<char>(state, n);
}

int format_pad_runes(FormatState *state, int n)
{
    return pad_units<Rune>(state, n);
}

int format_put_chars(FormatState *state, const char *text, int nchars, int nbytes)
{
    const Utf8Source source{text, text + (nbytes > 0 ? nbytes : 0)};
    return state->wide ? put_field<Rune>(state, nchars, source)
                       : put_field<char>(state, nchars, source);
}

int format_put_runes(FormatState *state, const Rune *runes, int n)
{
    const RuneSource source{runes, runes + (n > 0 ? n : 0)};
    return state->wide ? put_field<Rune>(state, n, source) : put_field<char>(state, n, source);
}

}  // extern "C"

namespace portrt_fmt {

// The whole field, spaces and text, after one room check; the general copy
// when it does not fit or the buffer holds Runes.
int put_padded_ascii(FormatState *state, const char *text, int len)
{
    char *p = state->buf_pos;
    if (!state->wide && p != nullptr) {
        const uint64_t flags = state->flags;
        int64_t n = len;
        if ((flags & FF_PREC) && state->precision < n)
            n = state->precision;
        if (n < 0)
            n = 0;
        const int64_t width = (flags & FF_WIDTH) ? state->width : 0;
        const int64_t pad = padding(width, n);
        if (state->buf_end - p >= pad + n) {
            const bool left = (flags & FF_LEFT) != 0;
            advance(state, p, pad + n);
            fill_field(p, pad + n, pad, left, ' ', width);
            copy_bytes(left ? p : p + pad, text, static_cast<size_t>(n));
            return 0;
        }
    }
    return format_put_chars(state, text, len, len);
}

}  // namespace portrt_fmt
