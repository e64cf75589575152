// The text verbs %c %C %s %S %% and %n, and the string writers behind them.
#include <stdarg.h>
#include <string.h>

#include <algorithm>

#include "fmt/output_engine.h"
#include "utf/utf8_run.h"

using portrt_fmt::advance;
using portrt_fmt::put_ascii_field;

namespace {

constexpr char NIL_TEXT[] = "<nil>";

// What measure returns for a text it leaves to put_text_unmeasured.
constexpr size_t UNMEASURED = SIZE_MAX;

#if defined(PORTRT_UTF8_LANES)

#if defined(PORTRT_UTF8_WIDE_LANES)
constexpr bool QUICK_TEXT = true;
#else
constexpr bool QUICK_TEXT = false;
#endif

// The length of text up to its NUL, at most limit (> 0) bytes, and whether
// those bytes are all ASCII, in one pass.  The loads are of aligned blocks,
// so none crosses into a page the text does not reach; the bytes they read
// past the NUL or the limit are ignored (which is also why the address
// checker is not told of them: a strlen of the C library reads the same
// way).  No helper function or lambda may do the loads: it would be
// checked.  After a first block of sixteen that is ASCII and holds no NUL,
// ascii_extent finds where the ASCII ends in the widest lanes the processor
// has: at the NUL for ASCII text, the usual kind.  Where a byte of 0x80 or
// more comes first, the NUL is looked for alone, sixteen bytes at a time
// and sixty-four once aligned to that.
//
// Where put_text_unmeasured has the wide lanes to measure a text as it
// copies it, quick (Quick::OTHER) leaves a text to it (UNMEASURED) once it
// is found not to be ASCII before its NUL: that text is then read once, not
// measured first and checked as it is copied after.  ASCII text is faster
// measured and then copied plainly, but only up to a few KiB: a longer one
// is faster read once too, and Quick::LONG (where no precision or padding
// before the text asks for the whole length) leaves it to
// put_text_unmeasured too
// (UNMEASURED) once LONG_PREFIX bytes of it are found ASCII, *prefix of
// them, which the caller copies plainly.
enum class Quick { NO, OTHER, LONG };

constexpr size_t LONG_PREFIX = 2048;

__attribute__((no_sanitize_address)) size_t measure(const char *text, size_t limit, bool *ascii,
                                                    Quick quick = Quick::NO,
                                                    size_t *prefix = nullptr)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(text);
    const size_t skew = address & 15;
    const uintptr_t first = address - skew;
    uintptr_t at = first;
    const __m128i zero = _mm_setzero_si128();
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(at));
    unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) >> skew;
    unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(v)) >> skew;
    size_t base = 0;          // the byte of the text that bit 0 of the masks stands for
    size_t seen = 16 - skew;  // bytes of the text looked at so far
    unsigned high_before = 0;
    for (;;) {
        if (zeros != 0 || seen >= limit) {
            size_t len = zeros != 0 ? base + static_cast<size_t>(__builtin_ctz(zeros)) : seen;
            if (len > limit)
                len = limit;
            const unsigned mask = (1u << (len - base)) - 1;
            *ascii = high_before == 0 && (highs & mask) == 0;
            return len;
        }
        high_before |= highs;
        if (QUICK_TEXT && quick != Quick::NO && high_before != 0) {
            *ascii = false;
            return UNMEASURED;
        }
        at += 16;
        if (high_before == 0 && at == first + 16 && limit - seen > 64) {
            // A first block of ASCII: where that ends, in the widest lanes.
            const size_t room = limit - seen;
            const size_t look =
                QUICK_TEXT && quick == Quick::LONG && room > LONG_PREFIX ? LONG_PREFIX : room;
            const size_t end =
                seen + portrt_utf::ascii_extent(reinterpret_cast<const unsigned char *>(at), look);
            if (end == seen + look && look < room) {
                *prefix = end;  // ASCII, and goes on
                *ascii = true;
                return UNMEASURED;
            }
            if (end == limit || text[end] == 0) {
                *ascii = true;
                return end;
            }
            // A byte of 0x80 or more at end: the NUL is looked for from its
            // block on.
            if (QUICK_TEXT && quick != Quick::NO) {
                *ascii = false;
                return UNMEASURED;
            }
            at = (address + end) & ~uintptr_t{15};
            seen = at - address;
            high_before = 1;
        }
        // Four blocks at a time from a multiple of sixty-four on, for the
        // NUL only, once the text is known not to be ASCII.
        if ((at & 63) == 0) {
            while (high_before != 0 && limit - seen > 64) {
                const __m128i least = _mm_min_epu8(
                    _mm_min_epu8(_mm_load_si128(reinterpret_cast<const __m128i *>(at)),
                                 _mm_load_si128(reinterpret_cast<const __m128i *>(at + 16))),
                    _mm_min_epu8(_mm_load_si128(reinterpret_cast<const __m128i *>(at + 32)),
                                 _mm_load_si128(reinterpret_cast<const __m128i *>(at + 48))));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0)
                    break;
                at += 64;
                seen += 64;
            }
        }
        base = seen;
        v = _mm_load_si128(reinterpret_cast<const __m128i *>(at));
        zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        highs = static_cast<unsigned>(_mm_movemask_epi8(v));
        seen += 16;
    }
}

// The Runes before the zero Rune, at most limit: eight at a time from an
// aligned block on, read as measure reads (an odd address, which no Rune
// array of the compiler's has, takes the plain loop).
__attribute__((no_sanitize_address)) size_t rune_length(const Rune *runes, size_t limit)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(runes);
    if ((address & 1) != 0) {
        size_t n = 0;
        while (n < limit && runes[n] != 0)
            n++;
        return n;
    }
    const size_t skew = address & 15;
    uintptr_t at = address - skew;
    const __m128i zero = _mm_setzero_si128();
    unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(
                         _mm_load_si128(reinterpret_cast<const __m128i *>(at)), zero))) >>
                     skew;
    size_t base = 0;                // the Rune that bits 0 and 1 of zeros stand for
    size_t seen = (16 - skew) / 2;  // Runes looked at so far
    while (zeros == 0 && seen < limit) {
        at += 16;
        // Four blocks at a time from a multiple of sixty-four on, while
        // they are all before the limit; the block with the zero Rune is
        // then found one at a time.
        if ((at & 63) == 0) {
            while (limit - seen >= 32) {
                const __m128i *const b = reinterpret_cast<const __m128i *>(at);
                const __m128i zeros4 =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(b), zero),
                                              _mm_cmpeq_epi16(_mm_load_si128(b + 1), zero)),
                                 _mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(b + 2), zero),
                                              _mm_cmpeq_epi16(_mm_load_si128(b + 3), zero)));
                if (_mm_movemask_epi8(zeros4) != 0)
                    break;
                at += 64;
                seen += 32;
            }
        }
        base = seen;
        zeros = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(at)), zero)));
        seen += 8;
    }
    const size_t n = zeros != 0 ? base + static_cast<size_t>(__builtin_ctz(zeros)) / 2 : seen;
    return n < limit ? n : limit;
}

#else

size_t rune_length(const Rune *runes, size_t limit)
{
    size_t n = 0;
    while (n < limit && runes[n] != 0)
        n++;
    return n;
}

// Whether n bytes of text are all ASCII: eight at a time, the last eight
// (or four) overlapping those before, so a short text takes one or two
// reads and nothing outside it is read.
bool is_ascii(const char *text, size_t n)
{
    uint64_t seen = 0;
    if (n >= 8) {
        uint64_t word;
        for (size_t i = 0; i + 8 < n; i += 8) {
            memcpy(&word, text + i, 8);
            seen |= word;
        }
        memcpy(&word, text + n - 8, 8);
        seen |= word;
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, text, 4);
        memcpy(&tail, text + n - 4, 4);
        seen = head | tail;
    } else if (n > 0) {
        seen = static_cast<unsigned char>(text[0]) | static_cast<unsigned char>(text[n / 2]) |
               static_cast<unsigned char>(text[n - 1]);
    }
    return (seen & 0x8080808080808080u) == 0;
}

enum class Quick { NO, OTHER, LONG };

size_t measure(const char *text, size_t limit, bool *ascii, Quick = Quick::NO, size_t * = nullptr)
{
    const size_t len = limit == SIZE_MAX ? strlen(text) : strnlen(text, limit);
    *ascii = is_ascii(text, len);
    return len;
}

#endif

}  // namespace

extern "C" {

int format_put_string(FormatState *state, const char *text)
{
    if (text == nullptr)
        return put_ascii_field(state, NIL_TEXT, 5);
    // The precision counts bytes; the string is read no further than it.
    const bool precision_set = (state->flags & FF_PREC) != 0;
    size_t limit = SIZE_MAX;
    if (precision_set)
        limit = state->precision > 0 ? static_cast<size_t>(state->precision) : 0;
    const uint64_t flags = state->flags;
    char *const p = state->buf_pos;
    // Padding may go before the text (a precision alone sets FF_WIDTH, with
    // a width of 0).
    const bool pad_before = (flags & (FF_WIDTH | FF_LEFT)) == FF_WIDTH && state->width > 0;
#if defined(PORTRT_UTF8_WIDE_LANES)
    if (QUICK_TEXT && precision_set && limit > LONG_PREFIX && !pad_before && !state->wide &&
        p != nullptr) {
        // A long precision without padding before the text: its ASCII
        // start is copied as it is looked at, and the rest goes on as a
        // text of its own, with what is left of the precision (and of the
        // field after it).
        const size_t room = static_cast<size_t>(state->buf_end - p);
        const size_t start = portrt_utf::ascii_copy(
            p, reinterpret_cast<const unsigned char *>(text), std::min(limit, room));
        if (start != 0) {
            advance(state, p, static_cast<int64_t>(start));
            const int32_t precision = state->precision;
            const int32_t width = state->width;
            state->precision = static_cast<int32_t>(limit - start);
            if (flags & FF_WIDTH)
                state->width = static_cast<int32_t>(
                    std::max<int64_t>(int64_t{width} - static_cast<int64_t>(start), INT32_MIN));
            const int result = format_put_string(state, text + start);
            state->precision = precision;
            state->width = width;
            return result;
        }
    }
#endif
    // The padding before a text needs its length first; after it (or
    // without any), a long one need not be measured whole.
    const Quick quick = precision_set ? Quick::NO : pad_before ? Quick::OTHER : Quick::LONG;
    bool ascii = true;
    size_t prefix = 0;
    const size_t len = limit == 0 ? 0 : measure(text, limit, &ascii, quick, &prefix);
    if (len == UNMEASURED) {
        // A long ASCII start goes in plainly where it fits, the rest in
        // one pass: without a precision or padding before, the text's
        // output is that of its two parts, which no sequence crosses, and
        // the padding after it that of the rest in a field narrower by the
        // start's characters (as many as its bytes).
        if (prefix != 0 && !state->wide && p != nullptr &&
            state->buf_end - p >= static_cast<int64_t>(prefix)) {
            advance(state, p, static_cast<int64_t>(prefix));
            portrt_fmt::copy_bytes(p, text, prefix);
            const int32_t width = state->width;
            if (flags & FF_WIDTH)
                state->width = static_cast<int32_t>(
                    std::max<int64_t>(int64_t{width} - static_cast<int64_t>(prefix), INT32_MIN));
            const int result = portrt_fmt::put_text_unmeasured(state, text + prefix);
            state->width = width;
            return result;
        }
        return portrt_fmt::put_text_unmeasured(state, text);
    }
    const int nbytes = static_cast<int>(len);
    // ASCII text, the usual kind, has as many characters as bytes.  A short
    // one in a field with a width, into a byte buffer with room for the
    // field, is looked at and copied with the same loads, after the
    // padding; without a width the plain copy has fewer branches to go
    // through.
    portrt_fmt::ShortText short_text;
    if ((flags & FF_WIDTH) && nbytes <= 16 && ascii && !state->wide && p != nullptr) {
        short_text.load(text, static_cast<size_t>(nbytes));
        const int64_t width = state->width;
        const int64_t pad = portrt_fmt::padding(width, nbytes);
        if (state->buf_end - p >= pad + nbytes) {
            const bool left = (flags & FF_LEFT) != 0;
            advance(state, p, pad + nbytes);
            portrt_fmt::fill_field(p, pad + nbytes, pad, left, ' ', width);
            short_text.store(left ? p : p + pad);
            return 0;
        }
    }
    // ASCII text goes through the plain field; any other is checked,
    // counted and copied in one pass.
    if (ascii)
        return put_ascii_field(state, text, nbytes);
    return portrt_fmt::put_text(state, text, nbytes, precision_set);
}

int format_put_rune_string(FormatState *state, const Rune *runes)
{
    if (runes == nullptr)
        return format_put_chars(state, NIL_TEXT, 5, 5);
    size_t limit = SIZE_MAX;
    if (state->flags & FF_PREC)
        limit = state->precision > 0 ? static_cast<size_t>(state->precision) : 0;
    const int n = limit == 0 ? 0 : static_cast<int>(rune_length(runes, limit));
    return format_put_runes(state, runes, n);
}

// %c: one byte.  A byte of 0x80 or more is an unfinished sequence and prints
// nothing, though the width still pads as for one character.
int verb_char(FormatState *state)
{
    const char byte = static_cast<char>(va_arg(state->args, int));
    state->precision = 1;
    if (static_cast<unsigned char>(byte) < 0x80)
        return put_ascii_field(state, &byte, 1);
    return format_put_chars(state, &byte, 1, 1);
}

// %C: one Rune; the precision stays, so "%.0C" prints only padding.
int verb_rune(FormatState *state)
{
    const Rune rune = static_cast<Rune>(va_arg(state->args, int));
    if (rune < 0x80) {
        const char byte = static_cast<char>(rune);
        return put_ascii_field(state, &byte, 1);
    }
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
    if (rune < 0x80) {
        const char byte = static_cast<char>(rune);
        return put_ascii_field(state, &byte, 1);
    }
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

namespace portrt_fmt {

// format_put_string and format_put_rune_string as the text verbs state
// them: measured one rune at a time and copied one character at a time.
int put_string_reference(FormatState *state, const char *text)
{
    if (text == nullptr)
        return put_chars_reference(state, NIL_TEXT, 5, 5);
    const bool precision_set = (state->flags & FF_PREC) != 0;
    int nbytes = 0;
    if (!precision_set)
        nbytes = static_cast<int>(strlen(text));
    else if (state->precision > 0)
        nbytes = static_cast<int>(strnlen(text, static_cast<size_t>(state->precision)));
    const int nchars = precision_set ? portrt_utf::utf8_rune_count_n_reference(text, nbytes)
                                     : portrt_utf::utf8_rune_count_reference(text);
    return put_chars_reference(state, text, nchars, nbytes);
}

int put_rune_string_reference(FormatState *state, const Rune *runes)
{
    if (runes == nullptr)
        return put_chars_reference(state, NIL_TEXT, 5, 5);
    int n = 0;
    while ((!(state->flags & FF_PREC) || n < state->precision) && runes[n] != 0)
        n++;
    return put_runes_reference(state, runes, n);
}

}  // namespace portrt_fmt
