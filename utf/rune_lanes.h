// The conversions between the two widths in bulk, inside the formatting
// engine: well-formed UTF-8 into Runes, and Runes into UTF-8.  Internal to
// the codec and the engine.
//
// Both have a plain form, in any byte order, that decides each character's
// length without a branch; and, where the processor has SSSE3 (chosen when
// the program is loaded, an ifunc; for the decode, AVX2 where there is
// that), a form in lanes that takes several
// characters a step, with shuffles from tables indexed by the mask of where
// sequences end (UTF-8 into Runes) or by the lengths of the encodings (Runes
// into UTF-8).  Neither writes anything past what it converts.
#ifndef PORTRT_UTF_RUNE_LANES_H
#define PORTRT_UTF_RUNE_LANES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "portrt/utf.h"
#include "utf/utf8_run.h"

namespace portrt_utf {

// The chars Runes of the well-formed UTF-8 s[0..bytes) (sequences of one to
// three bytes, as valid_run finds them), stored from dst; returns the end
// of what it stored.  Nothing is read past s + bytes.
inline char *decode_valid_plain(char *dst, const unsigned char *s, size_t bytes, size_t)
{
    const unsigned char *const stop = s + bytes;
    // The three forms of the character at s, and the one its lead asks for,
    // chosen by masks: the lengths are random in most text, so a branch on
    // them would be mispredicted half the time.
    while (stop - s >= 3) {
        const unsigned b0 = s[0], b1 = s[1], b2 = s[2];
        const unsigned two = b0 >= 0xC0, three = b0 >= 0xE0;
        const unsigned m2 = 0u - two, m3 = 0u - three;
        const unsigned r2 = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
        const unsigned r3 = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        const Rune r = static_cast<Rune>((b0 & ~m2) | (r2 & m2 & ~m3) | (r3 & m3));
        memcpy(dst, &r, sizeof r);
        dst += sizeof r;
        s += 1 + two + three;
    }
    // The last two bytes at most: one or two ASCII, or one of two bytes.
    while (s < stop) {
        const unsigned b0 = s[0];
        Rune r = static_cast<Rune>(b0);
        size_t len = 1;
        if (b0 >= 0xC0) {
            r = static_cast<Rune>(((b0 & 0x1Fu) << 6) | (s[1] & 0x3Fu));
            len = 2;
        }
        memcpy(dst, &r, sizeof r);
        dst += sizeof r;
        s += len;
    }
    return dst;
}

// Runes src[0..count) encoded into dst[0..room), up to the first that does
// not fit there; returns the Runes taken and sets *bytes to the bytes
// stored.
inline size_t encode_runes_plain(char *dst, size_t room, const Rune *src, size_t count,
                                 size_t *bytes)
{
    const Rune *s = src;
    char *q = dst;
    // Four bytes are stored whatever the length, and those past a character
    // are overwritten by the next ones.  That takes as many characters as
    // surely fit with three more after them (which write over the last
    // spare bytes); the rest are encoded one by one, each where it fits.
    const size_t sure = count < room / 3 ? count : room / 3;
    const Rune *const fast_end = s + (sure >= 3 ? sure - 3 : 0);
    while (s < fast_end) {
        const uint32_t r = *s++;
        // The three forms as words, first byte lowest, and a choice between
        // them that compilers make without a branch.
        const uint32_t low = 0x80 | (r & 0x3F);
        const uint32_t two = (0xC0 | (r >> 6)) | (low << 8);
        const uint32_t three = (0xE0 | (r >> 12)) | ((0x80 | ((r >> 6) & 0x3F)) << 8) | (low << 16);
        const uint32_t is_two = r >= 0x80, is_three = r >= 0x800;
        uint32_t w = r ^ ((two ^ r) & (0u - is_two));
        w ^= (three ^ w) & (0u - is_three);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memcpy(q, &w, 4);
#else
        q[0] = static_cast<char>(w);
        q[1] = static_cast<char>(w >> 8);
        q[2] = static_cast<char>(w >> 16);
        q[3] = static_cast<char>(w >> 24);
#endif
        q += 1 + is_two + is_three;
    }
    const Rune *const end = src + count;
    char *const limit = dst + room;
    while (s < end) {
        const unsigned r = *s;
        if (r < 0x80) {
            if (q == limit)
                break;
            *q++ = static_cast<char>(r);
        } else if (r < 0x800) {
            if (limit - q < 2)
                break;
            q[0] = static_cast<char>(0xC0 | (r >> 6));
            q[1] = static_cast<char>(0x80 | (r & 0x3F));
            q += 2;
        } else {
            if (limit - q < 3)
                break;
            q[0] = static_cast<char>(0xE0 | (r >> 12));
            q[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
            q[2] = static_cast<char>(0x80 | (r & 0x3F));
            q += 3;
        }
        s++;
    }
    *bytes = static_cast<size_t>(q - dst);
    return static_cast<size_t>(s - src);
}

#if defined(PORTRT_UTF8_WIDE_LANES)
// The widest forms the processor has (chosen when the program is loaded).
char *decode_valid(char *dst, const unsigned char *s, size_t bytes, size_t chars);
size_t encode_runes(char *dst, size_t room, const Rune *src, size_t count, size_t *bytes);
// The SSSE3 forms themselves, and the AVX2 decode (for tests, on machines
// where they can run), and whether they can.
char *decode_valid_ssse3(char *dst, const unsigned char *s, size_t bytes, size_t chars);
size_t encode_runes_ssse3(char *dst, size_t room, const Rune *src, size_t count, size_t *bytes);
bool rune_lanes_available();
char *decode_valid_avx2(char *dst, const unsigned char *s, size_t bytes, size_t chars);
bool wide_rune_lanes_available();
#else
inline char *decode_valid(char *dst, const unsigned char *s, size_t bytes, size_t chars)
{
    return decode_valid_plain(dst, s, bytes, chars);
}

inline size_t encode_runes(char *dst, size_t room, const Rune *src, size_t count, size_t *bytes)
{
    return encode_runes_plain(dst, room, src, count, bytes);
}
#endif

}  // namespace portrt_utf

#endif
