// UTF-8 encoding and decoding of 16-bit runes.
//
// Decoding never fails: a byte that does not start a well-formed one- to
// three-byte sequence decodes to REPLACEMENT_RUNE and is consumed alone, so a
// caller always advances and resynchronises at the next byte.
#include <string.h>

#include "portrt/utf.h"
#include "utf/utf8_run.h"

using portrt_utf::is_continuation;

extern "C" {

int rune_decode(Rune *out, const char *s)
{
    const unsigned char b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        *out = b0;
        return 1;
    }
    // A NUL is not a continuation byte, so each later byte is read only when
    // the one before it was not the end of the string.
    const unsigned char b1 = static_cast<unsigned char>(s[1]);
    if (!is_continuation(b1) || b0 < 0xC0 || b0 >= 0xF0) {
        *out = REPLACEMENT_RUNE;
        return 1;
    }
    if (b0 <= 0xDF) {
        const unsigned r = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
        if (r < 0x80) {  // overlong forms led by C0 and C1
            *out = REPLACEMENT_RUNE;
            return 1;
        }
        *out = static_cast<Rune>(r);
        return 2;
    }
    const unsigned char b2 = static_cast<unsigned char>(s[2]);
    if (!is_continuation(b2)) {
        *out = REPLACEMENT_RUNE;
        return 1;
    }
    const unsigned r = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    if (r < 0x800) {  // overlong: E0 followed by a byte below A0
        *out = REPLACEMENT_RUNE;
        return 1;
    }
    *out = static_cast<Rune>(r);
    return 3;
}

int rune_encode(char *out, const Rune *r)
{
    const unsigned v = *r;
    if (v <= 0x7F) {
        out[0] = static_cast<char>(v);
        return 1;
    }
    if (v <= 0x7FF) {
        out[0] = static_cast<char>(0xC0 | (v >> 6));
        out[1] = static_cast<char>(0x80 | (v & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (v >> 12));
    out[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (v & 0x3F));
    return 3;
}

int rune_utf8_len(Rune r)
{
    return r < 0x80 ? 1 : r < 0x800 ? 2 : 3;
}

int runes_utf8_len(const Rune *rs, uint32_t n)
{
    int total = 0;
    for (uint32_t i = 0; i < n; i++)
        total += rune_utf8_len(rs[i]);
    return total;
}

int utf8_full_rune(const char *s, int n)
{
    if (n <= 0)
        return 0;
    const unsigned char b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return 1;
    if (n == 1)
        return 0;
    // Only the lead decides; whether the rest is valid is rune_decode's call.
    if (b0 < 0xE0)
        return 1;
    return n >= 3;
}

int utf8_rune_count(const char *s)
{
    // Well-formed runs are counted in bulk; each byte where one ends is a
    // malformed sequence, which rune_decode takes as one rune of one byte.
    size_t count = 0;
    size_t pos = 0;
#if defined(PORTRT_UTF8_WIDE_LANES)
    // The first chunks counted as the NUL is looked for.
    pos = portrt_utf::text_chunks(nullptr, s, SIZE_MAX, &count);
    // Past the first fault, chunks that count malformed sequences too.
    if (s[pos] != 0)
        pos = portrt_utf::count_chunks(s, pos, SIZE_MAX, &count);
#endif
    const size_t n = pos + strlen(s + pos);
    for (;;) {
        pos += portrt_utf::valid_run<false, true>(nullptr, s + pos, n - pos, SIZE_MAX, &count);
        if (pos >= n)
            break;
        Rune r;
        pos += static_cast<size_t>(rune_decode(&r, s + pos));
        count++;
    }
    return static_cast<int>(count);
}

int utf8_rune_count_n(const char *s, int64_t n)
{
    if (n <= 0)
        return 0;
    const size_t limit = static_cast<uint64_t>(n) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(n);
    size_t count = 0;
    size_t pos = 0;
#if defined(PORTRT_UTF8_WIDE_LANES)
    pos = portrt_utf::text_chunks(nullptr, s, limit, &count);
    if (pos < limit && s[pos] != 0)
        pos = portrt_utf::count_chunks(s, pos, limit, &count);
#endif
    const size_t len = pos + strnlen(s + pos, limit - pos);
    for (;;) {
        pos += portrt_utf::valid_run<false, true>(nullptr, s + pos, len - pos, SIZE_MAX, &count);
        if (pos >= len)
            break;
        // The completeness test looks at the limit, not at the NUL: a
        // sequence the NUL cuts is still malformed bytes, counted one by one.
        const size_t left = limit - pos;
        if (!utf8_full_rune(s + pos,
                            left < RUNE_MAX_BYTES ? static_cast<int>(left) : RUNE_MAX_BYTES))
            break;
        Rune r;
        pos += static_cast<size_t>(rune_decode(&r, s + pos));
        count++;
    }
    return static_cast<int>(count);
}

}  // extern "C"

namespace portrt_utf {

// The counts one rune at a time, as the codec's rules state them: what the
// bulk counts above are held against.
int utf8_rune_count_reference(const char *s)
{
    int count = 0;
    while (*s != 0) {
        if (static_cast<unsigned char>(*s) < 0x80) {
            s++;
        } else {
            Rune r;
            s += rune_decode(&r, s);
        }
        count++;
    }
    return count;
}

int utf8_rune_count_n_reference(const char *s, int64_t n)
{
    if (n <= 0)
        return 0;
    // The bytes left are counted down rather than compared with s + n: a
    // limit far beyond the text (INT64_MAX, say) would point past the end of
    // a 32-bit address space and wrap.
    int count = 0;
    int64_t left = n;
    while (left > 0 && *s != 0) {
        int step = 1;
        if (static_cast<unsigned char>(*s) >= 0x80) {
            if (!utf8_full_rune(s, left < RUNE_MAX_BYTES ? static_cast<int>(left) : RUNE_MAX_BYTES))
                break;
            Rune r;
            step = rune_decode(&r, s);
        }
        s += step;
        left -= step;
        count++;
    }
    return count;
}

}  // namespace portrt_utf
