// The output primitives of the formatting engine: the room step, space
// padding and the counted copy of UTF-8 text or of Runes with width,
// precision and justification, into byte and Rune buffers alike; and the
// padded field of ASCII text that the verbs write at once where it fits.
#include <algorithm>
#include <type_traits>

#include "fmt/output_engine.h"
#include "utf/rune_lanes.h"
#include "utf/utf8_run.h"

using portrt_fmt::put_rune;
using portrt_fmt::room;
using portrt_fmt::synchronise;

namespace {

template <typename Unit>
int pad_units(FormatState *state, int64_t n)
{
    char *p = state->buf_pos;
    int64_t i = 0;
    // The spaces that fit go in at once; the rest meet the room step.
    if (p != nullptr && n > 0) {
        if constexpr (std::is_same_v<Unit, char>) {
            i = std::clamp<int64_t>(state->buf_end - p, 0, n);
            memset(p, ' ', static_cast<size_t>(i));
            p += i;
        } else {
            i = std::clamp<int64_t>((state->buf_end - p) / 2, 0, n);
            constexpr Rune space = ' ';
            for (int64_t k = 0; k < i; k++)
                memcpy(p + 2 * k, &space, sizeof space);
            p += 2 * i;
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
    // The first chunk at s is known to hold a fault (the clean lanes
    // stopped there): the bulk copy may walk past faults at once.
    bool faulty = false;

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

// The field: padding (before or after), then up to nchars characters,
// one character at a time: the reference of the bulk copies below.  The
// padding comes from nchars after the precision clamp, not from what the
// copy actually managed.
template <typename Unit, typename Source>
int put_field_reference(FormatState *state, int nchars, Source source)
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

// The bulk copies: as many characters as the room and max allow, in one
// go, from source to p; each returns the characters it took and leaves
// source and p after them.  Each stops before a character that the
// one-at-a-time step must take: a malformed or cut-off sequence, or one
// that does not fit (whose room step may flush), so that every flush falls
// where the one-at-a-time copy would make it.

// UTF-8 into bytes: well-formed runs are copied as they are, and the
// malformed sequences between them that the general step would take as
// U+FFFD (those with three bytes of text and of room) are copied as it
// writes them.
inline size_t bulk(char *&p, Utf8Source &source, size_t max, size_t room, char)
{
    size_t taken = 0;
    size_t grown = 0;
    const size_t n = static_cast<size_t>(source.end - source.s);
    const size_t bytes = portrt_utf::valid_run<true, false, true, true>(
        p, source.s, n, max, &taken, room, &grown, source.faulty);
    source.faulty = false;
    p += bytes + grown;
    source.s += bytes;
    return taken;
}

// UTF-8 into Runes: the well-formed run that fits is found first, then
// decoded knowing it is well formed, in the widest lanes the processor has.
inline size_t bulk(char *&p, Utf8Source &source, size_t max, size_t room, Rune)
{
    size_t chars = 0;
    const size_t bytes =
        portrt_utf::valid_run<false>(nullptr, source.s, static_cast<size_t>(source.end - source.s),
                                     std::min(max, room / sizeof(Rune)), &chars);
    p = portrt_utf::decode_valid(p, reinterpret_cast<const unsigned char *>(source.s), bytes,
                                 chars);
    source.s += bytes;
    return chars;
}

// Runes into Runes: one move (copy_long: a Rune buffer just past its text
// in a page would make memcpy slow).
inline size_t bulk(char *&p, RuneSource &source, size_t max, size_t room, Rune)
{
    const size_t k =
        std::min({max, static_cast<size_t>(source.end - source.s), room / sizeof(Rune)});
    portrt_fmt::copy_long(p, reinterpret_cast<const char *>(source.s), k * sizeof(Rune));
    p += k * sizeof(Rune);
    source.s += k;
    return k;
}

// Runes into bytes: encoded in the widest lanes the processor has, up to
// the first that does not fit.
inline size_t bulk(char *&p, RuneSource &source, size_t max, size_t room, char)
{
    size_t bytes = 0;
    const size_t done = portrt_utf::encode_runes(
        p, room, source.s, std::min(max, static_cast<size_t>(source.end - source.s)), &bytes);
    p += bytes;
    source.s += done;
    return done;
}

// Up to max characters from source at the state's position, in bulk where
// they fit and one at a time where they do not; synchronises.  *copied gets
// the characters written.  0, or -1 when a write fails.
template <typename Unit, typename Source>
int copy_chars(FormatState *state, Source &source, size_t max, size_t *copied)
{
    char *p = state->buf_pos;
    size_t i = 0;
    while (i < max) {
        if (p != nullptr && state->buf_end > p) {
            i += bulk(p, source, max - i, static_cast<size_t>(state->buf_end - p), Unit{});
            if (i >= max)
                break;
        }
        if constexpr (std::is_same_v<Unit, char> && std::is_same_v<Source, Utf8Source>) {
            // A malformed sequence with room for its U+FFFD and three bytes
            // of text from its start (so not one the end cuts): one byte
            // taken, the replacement written, as the general step does.
            const size_t left = static_cast<size_t>(source.end - source.s);
            if (p != nullptr && state->buf_end - p >= 3 && left >= 3 &&
                portrt_utf::sequence_length(reinterpret_cast<const unsigned char *>(source.s),
                                            left) == 0) {
                memcpy(p, "\xEF\xBF\xBD", 3);
                p += 3;
                source.s++;
                i++;
                continue;
            }
        }
        Rune r;
        if (!source.next(&r))
            break;
        p = put_rune<Unit>(state, p, r);
        if (p == nullptr)
            return -1;
        i++;
    }
    synchronise(state, p);
    *copied = i;
    return 0;
}

// The field as put_field_reference writes it, the text copied in bulk.
template <typename Unit, typename Source>
int put_field(FormatState *state, int nchars, Source source)
{
    if ((state->flags & FF_PREC) && state->precision < nchars)
        nchars = state->precision;
    if (nchars < 0)
        nchars = 0;
    const int64_t width = (state->flags & FF_WIDTH) ? state->width : 0;
    const int64_t pad = width - nchars;
    const bool left = (state->flags & FF_LEFT) != 0;

    if (!left && pad > 0 && pad_units<Unit>(state, pad) < 0)
        return -1;
    size_t copied;
    if (copy_chars<Unit>(state, source, static_cast<size_t>(nchars), &copied) < 0)
        return -1;
    if (left && pad > 0 && pad_units<Unit>(state, pad) < 0)
        return -1;
    return 0;
}

// A NUL-ended text of nbytes bytes (before the NUL, or before a precision
// limit when measured) with no padding before it: copied first and counted
// as it goes, so that the text is read once.  The count the padding after it
// needs is what the copy took, plus, without a limit, the runes
// utf8_rune_count finds in the bytes the copy leaves (a sequence cut by the
// NUL).  With a limit, utf8_rune_count_n counts exactly what the copy takes.
//
// The first `start` bytes may have been copied already, as a well-formed run
// of `taken` runes (put_text_unmeasured), and the chunk after them found to
// hold a fault (faulty).
template <typename Unit>
int put_text_then_pad(FormatState *state, const char *text, int nbytes, bool limited,
                      size_t start = 0, size_t taken = 0, bool faulty = false)
{
    Utf8Source source{text + start, text + nbytes, faulty};
    size_t copied;
    if (copy_chars<Unit>(state, source, SIZE_MAX, &copied) < 0)
        return -1;
    const uint64_t flags = state->flags;
    if (!(flags & FF_WIDTH))
        return 0;
    int64_t nchars = static_cast<int64_t>(copied + taken);
    if (!limited && source.s < source.end)
        nchars += utf8_rune_count(source.s);
    if ((flags & FF_PREC) && state->precision < nchars)
        nchars = state->precision;
    if (nchars < 0)
        nchars = 0;
    const int64_t pad = static_cast<int64_t>(state->width) - nchars;
    return pad > 0 ? pad_units<Unit>(state, pad) : 0;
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

int put_chars_reference(FormatState *state, const char *text, int nchars, int nbytes)
{
    const Utf8Source source{text, text + (nbytes > 0 ? nbytes : 0)};
    return state->wide ? put_field_reference<Rune>(state, nchars, source)
                       : put_field_reference<char>(state, nchars, source);
}

int put_runes_reference(FormatState *state, const Rune *runes, int n)
{
    const RuneSource source{runes, runes + (n > 0 ? n : 0)};
    return state->wide ? put_field_reference<Rune>(state, n, source)
                       : put_field_reference<char>(state, n, source);
}

int put_text(FormatState *state, const char *text, int nbytes, bool limited)
{
    const uint64_t flags = state->flags;
    // A character takes at most three bytes, and a sequence that the end
    // cuts at most two, so a width of at most (nbytes - 2) / 3 never pads.
    if ((flags & (FF_WIDTH | FF_LEFT)) == FF_WIDTH && state->width > (nbytes - 2) / 3) {
        // The padding goes first, so the count comes first.
        const int nchars = limited ? utf8_rune_count_n(text, nbytes) : utf8_rune_count(text);
        return format_put_chars(state, text, nchars, nbytes);
    }
    return state->wide ? put_text_then_pad<Rune>(state, text, nbytes, limited)
                       : put_text_then_pad<char>(state, text, nbytes, limited);
}

int put_text_unmeasured(FormatState *state, const char *text)
{
    size_t start = 0;
    size_t taken = 0;
    bool lanes = false;  // the lanes looked at the text
    const uint64_t flags = state->flags;
#if defined(PORTRT_UTF8_WIDE_LANES)
    // Without padding before the text, its first chunks go straight into
    // the buffer, checked and counted as they are read, the NUL looked for
    // with them; the rest (from the chunk with the NUL, or with a fault)
    // is measured then and goes the usual way.
    char *const p = state->buf_pos;
    if (!state->wide && p != nullptr && (!(flags & FF_WIDTH) || (flags & FF_LEFT)) &&
        state->buf_end > p) {
        // The runes are counted only for the padding after the text.
        start = portrt_utf::text_chunks(p, text, static_cast<size_t>(state->buf_end - p),
                                        (flags & FF_WIDTH) ? &taken : nullptr);
        if (start != 0)
            synchronise(state, p + start);
        lanes = true;
    }
#endif
    // Where the lanes took the text to its NUL, nothing is left to measure;
    // where they stopped before it, mostly at a chunk with a fault, the copy
    // goes on from there past the faults.
    if (start != 0 && text[start] == 0) {
        if (!(flags & FF_WIDTH))
            return 0;  // all of it taken, nothing to pad
        return put_text_then_pad<char>(state, text, static_cast<int>(start), false, start, taken);
    }
    const size_t nbytes = start + strlen(text + start);
    if (!lanes)
        return put_text(state, text, static_cast<int>(nbytes), false);
    // The lanes leave no padding before the text, so put_text would come
    // here too.
    return put_text_then_pad<char>(state, text, static_cast<int>(nbytes), false, start, taken,
                                   nbytes != start);
}

}  // namespace portrt_fmt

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
