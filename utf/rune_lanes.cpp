// The SSSE3 forms of the bulk conversions between UTF-8 and Runes, and an
// AVX2 form of the decode, chosen once, when the program is loaded, by an
// ifunc resolver that asks the processor itself; machines without SSSE3 get
// the plain forms.
//
// UTF-8 into Runes, eight bytes a step.  Sixteen ASCII bytes are widened at
// once.  Otherwise the mask of the eight bytes that end a sequence (those
// not followed by a continuation byte) indexes a table of their positions,
// and each Rune is put together from the byte at its end and the two before
// it: the one before counts when the end is a continuation, and the one two
// before when the byte before is one too.  A step takes eight bytes
// whatever their Runes, so no step waits for the lengths of the one before,
// and nothing in it branches on them.  With AVX2, two steps go at once, one
// in each half of the lanes.
//
// Runes into UTF-8, eight Runes a step.  Eight ASCII Runes are packed at
// once.  Otherwise every Rune gets its three bytes in a lane of four, and a
// shuffle from a table indexed by the lengths of four Runes packs their
// bytes together.
//
// Steps store whole lanes, past the last character they convert; they are
// taken only where what follows them surely overwrites those bytes.  Near
// the end the steps store exactly what is theirs (or the plain forms
// finish), so nothing is written past what is converted.
#include "utf/rune_lanes.h"

#include "utf/cpu_lanes.h"

#if defined(PORTRT_UTF8_WIDE_LANES)

#include <immintrin.h>

namespace portrt_utf {
namespace {

// For each mask of eight bytes, the positions of its set bits, lowest
// first, then zeros; and how many there are.
struct EndTables {
    alignas(8) uint8_t positions[256][8];
    uint8_t count[256];
};

constexpr EndTables make_end_tables()
{
    EndTables t{};
    for (unsigned m = 0; m < 256; m++) {
        unsigned k = 0;
        for (unsigned b = 0; b < 8; b++)
            if ((m >> b) & 1)
                t.positions[m][k++] = static_cast<uint8_t>(b);
        t.count[m] = static_cast<uint8_t>(k);
    }
    return t;
}

constexpr EndTables END_TABLES = make_end_tables();

// For four Runes whose lengths are given two bits each (bit 2k: Rune k takes
// two bytes or more, bit 2k+1: three), the shuffle that packs their bytes
// from lanes of four, and the bytes that makes.
struct PackTables {
    alignas(16) uint8_t shuffle[256][16];
    uint8_t length[256];
};

constexpr PackTables make_pack_tables()
{
    PackTables t{};
    for (unsigned m = 0; m < 256; m++) {
        unsigned at = 0;
        for (unsigned k = 0; k < 4; k++) {
            const unsigned len = 1 + ((m >> (2 * k)) & 1) + ((m >> (2 * k + 1)) & 1);
            for (unsigned b = 0; b < len && at < 16; b++)
                t.shuffle[m][at++] = static_cast<uint8_t>(4 * k + b);
        }
        t.length[m] = static_cast<uint8_t>(at);
        for (unsigned i = at; i < 16; i++)
            t.shuffle[m][i] = 0x80;
    }
    return t;
}

constexpr PackTables PACK_TABLES = make_pack_tables();

__attribute__((target("ssse3"))) inline __m128i load8(const uint8_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

// One step of decode_lanes: the Runes of the sequences that end in the
// eight bytes at at (at - 2 still in the text, at + 14 too), stored as
// eight Runes from q; returns how many are theirs.
__attribute__((target("ssse3"), always_inline)) inline unsigned decode_step(char *q,
                                                                            const unsigned char *at)
{
    // The window: from two bytes before the eight to six after them.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at - 2));
    const __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));  // 80 to BF
    // A byte ends a sequence when the one after it is no continuation.
    const unsigned ends = ~(static_cast<unsigned>(_mm_movemask_epi8(cont)) >> 3) & 0xFFu;
    // Per Rune, the shuffle of its end byte (low) and the one before it
    // (high), and of the byte two before its end.
    const __m128i end = _mm_add_epi8(load8(END_TABLES.positions[ends]), _mm_set1_epi8(2));
    const __m128i pair = _mm_unpacklo_epi8(end, _mm_sub_epi8(end, _mm_set1_epi8(1)));
    const __m128i last_two = _mm_shuffle_epi8(v, pair);
    const __m128i first = _mm_shuffle_epi8(v, _mm_sub_epi8(pair, _mm_set1_epi8(2)));
    const __m128i conts = _mm_shuffle_epi8(cont, pair);
    // A continuation at the end takes in the byte before it; a second one
    // before that, the byte before both.
    const __m128i end_is_cont = _mm_srai_epi16(_mm_slli_epi16(conts, 8), 8);
    const __m128i three = _mm_and_si128(_mm_srai_epi16(conts, 8), end_is_cont);
    __m128i r = _mm_and_si128(last_two, _mm_set1_epi16(0x7F));
    r = _mm_or_si128(
        r, _mm_and_si128(_mm_and_si128(_mm_srli_epi16(last_two, 2), _mm_set1_epi16(0x0FC0)),
                         end_is_cont));
    r = _mm_or_si128(r, _mm_and_si128(_mm_slli_epi16(first, 12), three));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), r);
    return END_TABLES.count[ends];
}

// The end of decode_lanes and decode_lanes_avx2 from at, where every
// sequence that ends before at is stored up to q and left Runes remain.
__attribute__((target("ssse3"))) char *decode_finish(char *dst, const unsigned char *s,
                                                     size_t bytes, size_t chars, size_t at, char *q,
                                                     size_t left)
{
    const __m128i zero = _mm_setzero_si128();
    // ASCII goes on sixteen at a time, and sixteen ASCII bytes at the end
    // are the last sixteen Runes: stored once more where some are already.
    while (bytes - at >= 16 && left >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
        if (_mm_movemask_epi8(a) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm_unpacklo_epi8(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 16), _mm_unpackhi_epi8(a, zero));
        at += 16;
        q += 32;
        left -= 16;
    }
    if (bytes - at < 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + bytes - 16));
        if (_mm_movemask_epi8(a) == 0) {
            char *const end = dst + 2 * chars;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(end - 32), _mm_unpacklo_epi8(a, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(end - 16), _mm_unpackhi_epi8(a, zero));
            return end;
        }
    }
    // On from the start of the first sequence not stored.
    at -= unfinished(s, at);
    return decode_valid_plain(q, s + at, bytes - at, left);
}

__attribute__((target("ssse3"))) char *decode_lanes(char *dst, const unsigned char *s, size_t bytes,
                                                    size_t chars)
{
    if (bytes < 32 || chars < 32)
        return decode_valid_plain(dst, s, bytes, chars);
    // The first two sequences at least, so that the steps' windows may
    // start two bytes before them.
    const unsigned first_len = 1u + (s[0] >= 0xC0) + (s[0] >= 0xE0);
    const unsigned head = first_len + 1u + (s[first_len] >= 0xC0) + (s[first_len] >= 0xE0);
    char *q = decode_valid_plain(dst, s, head, 2);
    size_t left = chars - 2;  // Runes still to store
    size_t at = head;         // every sequence that ends before at is stored
    const __m128i zero = _mm_setzero_si128();
    // A step stores eight Runes of which at least two are its own (eight
    // bytes hold the ends of two sequences), so it goes straight into dst
    // while the Runes after it cover the other six.  The steps do not wait
    // for each other: each takes eight bytes, whatever their Runes.
    while (bytes - at >= 24 && left >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
        if (_mm_movemask_epi8(a) == 0) {
            // Sixteen ASCII bytes: sixteen sequences, none from before.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm_unpacklo_epi8(a, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 16), _mm_unpackhi_epi8(a, zero));
            at += 16;
            q += 32;
            left -= 16;
            // And where there is more, 32 at a time.
            while (bytes - at >= 32 && left >= 32) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at + 16));
                if (_mm_movemask_epi8(_mm_or_si128(b, c)) != 0)
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm_unpacklo_epi8(b, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 16), _mm_unpackhi_epi8(b, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 32), _mm_unpacklo_epi8(c, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 48), _mm_unpackhi_epi8(c, zero));
                at += 32;
                q += 64;
                left -= 32;
            }
            continue;
        }
        const unsigned n = decode_step(q, s + at);
        q += 2 * n;
        left -= n;
        const unsigned m = decode_step(q, s + at + 8);
        q += 2 * m;
        left -= m;
        at += 16;
    }
    return decode_finish(dst, s, bytes, chars, at, q, left);
}

// Sixteen ASCII bytes widened into Runes at q.
__attribute__((target("ssse3"), always_inline)) inline void decode_ascii(char *q, __m128i a)
{
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm_unpacklo_epi8(a, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 16), _mm_unpackhi_epi8(a, zero));
}

// Two steps of decode_lanes at once, at and at + 8, one in each half of the
// AVX2 lanes (whose shuffles stay within their halves); returns the Runes
// they store.
__attribute__((target("avx2"), always_inline)) inline unsigned
decode_two_steps(char *q, const unsigned char *at)
{
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at - 2))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 6)), 1);
    const __m256i cont = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), v);  // 80 to BF
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(cont));
    const unsigned ends_a = ~(mask >> 3) & 0xFFu, ends_b = ~(mask >> 19) & 0xFFu;
    const __m256i end = _mm256_add_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(load8(END_TABLES.positions[ends_a])),
                                load8(END_TABLES.positions[ends_b]), 1),
        _mm256_set1_epi8(2));
    const __m256i pair = _mm256_unpacklo_epi8(end, _mm256_sub_epi8(end, _mm256_set1_epi8(1)));
    const __m256i last_two = _mm256_shuffle_epi8(v, pair);
    const __m256i first = _mm256_shuffle_epi8(v, _mm256_sub_epi8(pair, _mm256_set1_epi8(2)));
    const __m256i conts = _mm256_shuffle_epi8(cont, pair);
    const __m256i end_is_cont = _mm256_srai_epi16(_mm256_slli_epi16(conts, 8), 8);
    const __m256i three = _mm256_and_si256(_mm256_srai_epi16(conts, 8), end_is_cont);
    __m256i r = _mm256_and_si256(last_two, _mm256_set1_epi16(0x7F));
    r = _mm256_or_si256(r, _mm256_and_si256(_mm256_and_si256(_mm256_srli_epi16(last_two, 2),
                                                             _mm256_set1_epi16(0x0FC0)),
                                            end_is_cont));
    r = _mm256_or_si256(r, _mm256_and_si256(_mm256_slli_epi16(first, 12), three));
    const unsigned n = END_TABLES.count[ends_a];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm256_castsi256_si128(r));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 2 * n), _mm256_extracti128_si256(r, 1));
    return n + END_TABLES.count[ends_b];
}

// decode_lanes with the two steps of each sixteen bytes in one.
__attribute__((target("avx2"))) char *decode_lanes_avx2(char *dst, const unsigned char *s,
                                                        size_t bytes, size_t chars)
{
    if (bytes < 32 || chars < 32)
        return decode_valid_plain(dst, s, bytes, chars);
    const unsigned first_len = 1u + (s[0] >= 0xC0) + (s[0] >= 0xE0);
    const unsigned head = first_len + 1u + (s[first_len] >= 0xC0) + (s[first_len] >= 0xE0);
    char *q = decode_valid_plain(dst, s, head, 2);
    size_t left = chars - 2;
    size_t at = head;
    while (bytes - at >= 24 && left >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
        if (_mm_movemask_epi8(a) == 0) {
            decode_ascii(q, a);
            at += 16;
            q += 32;
            left -= 16;
            while (bytes - at >= 32 && left >= 32) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at + 16));
                if (_mm_movemask_epi8(_mm_or_si128(b, c)) != 0)
                    break;
                decode_ascii(q, b);
                decode_ascii(q + 32, c);
                at += 32;
                q += 64;
                left -= 32;
            }
            continue;
        }
        const unsigned n = decode_two_steps(q, s + at);
        q += 2 * n;
        left -= n;
        at += 16;
    }
    // The rest is SSE code, which must not meet the upper halves of the
    // AVX registers in use (compilers do not always clear them here).
    _mm256_zeroupper();
    return decode_finish(dst, s, bytes, chars, at, q, left);
}

// The exact copy of n bytes (n <= 32) from a lane buffer.
inline void copy_short(char *dst, const char *src, size_t n)
{
    if (n >= 16) {
        memcpy(dst, src, 16);
        memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        memcpy(dst, src, 8);
        memcpy(dst + n - 8, src + n - 8, 8);
    } else {
        memcpy(dst, src, n);
    }
}

// Eight Runes in lanes of four bytes each, packed: the bytes of the first
// four (lo, len_lo of them) and of the last four, len bytes in all.
struct PackedStep {
    __m128i lo;
    __m128i hi;
    size_t len_lo;
    size_t len;
};

__attribute__((target("ssse3"), always_inline)) inline PackedStep encode_step(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    // All ones where a Rune takes two bytes or more, three.
    const __m128i is2 =
        _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-128)), zero), ones);
    const __m128i is3 = _mm_xor_si128(
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))), zero), ones);
    const __m128i low6 = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i mid6 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0x3F)),
                                      _mm_set1_epi16(0x80));
    const __m128i lead2 = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
    const __m128i lead3 = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
    // First byte: the Rune, its lead of two or its lead of three; the
    // second: its last six bits or its middle six; the third: its last six.
    __m128i b0 = _mm_or_si128(_mm_andnot_si128(is2, v), _mm_and_si128(is2, lead2));
    b0 = _mm_or_si128(_mm_andnot_si128(is3, b0), _mm_and_si128(is3, lead3));
    const __m128i b1 = _mm_or_si128(_mm_andnot_si128(is3, low6), _mm_and_si128(is3, mid6));
    const __m128i first_two = _mm_or_si128(b0, _mm_slli_epi16(b1, 8));
    const __m128i lanes_lo = _mm_unpacklo_epi16(first_two, low6);
    const __m128i lanes_hi = _mm_unpackhi_epi16(first_two, low6);
    const unsigned m2 = static_cast<unsigned>(_mm_movemask_epi8(is2));
    const unsigned m3 = static_cast<unsigned>(_mm_movemask_epi8(is3));
    const unsigned k_lo = (m2 & 0x55u) | ((m3 & 0x55u) << 1);
    const unsigned k_hi = ((m2 >> 8) & 0x55u) | (((m3 >> 8) & 0x55u) << 1);
    PackedStep p;
    p.lo = _mm_shuffle_epi8(
        lanes_lo, _mm_load_si128(reinterpret_cast<const __m128i *>(PACK_TABLES.shuffle[k_lo])));
    p.hi = _mm_shuffle_epi8(
        lanes_hi, _mm_load_si128(reinterpret_cast<const __m128i *>(PACK_TABLES.shuffle[k_hi])));
    p.len_lo = PACK_TABLES.length[k_lo];
    p.len = p.len_lo + PACK_TABLES.length[k_hi];
    return p;
}

// The first n bytes of a step, exactly.
__attribute__((target("ssse3"), always_inline)) inline void
store_exact(char *q, const PackedStep &p, size_t n)
{
    char lanes[32];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), p.lo);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes + p.len_lo), p.hi);
    copy_short(q, lanes, n);
}

__attribute__((target("ssse3"))) size_t encode_lanes(char *dst, size_t room, const Rune *src,
                                                     size_t count, size_t *bytes)
{
    char *q = dst;
    char *const limit = dst + room;
    size_t i = 0;
    while (count - i >= 8) {
        const size_t space = static_cast<size_t>(limit - q);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-128)),
                                              _mm_setzero_si128())) == 0xFFFF) {
            if (space < 8)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(q), _mm_packus_epi16(v, v));
            q += 8;
            i += 8;
            // And where there is more, sixteen at a time.
            while (count - i >= 16 && limit - q >= 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 8));
                const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(-128));
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm_packus_epi16(a, b));
                q += 16;
                i += 16;
            }
            continue;
        }
        const PackedStep p = encode_step(v);
        // A step stores up to twelve bytes past its own; twelve Runes after
        // it that surely fit (36 bytes) write over them.
        if (count - i >= 20 && space >= 60) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(q), p.lo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(q + p.len_lo), p.hi);
        } else {
            if (p.len > space)
                break;
            store_exact(q, p, p.len);
        }
        q += p.len;
        i += 8;
    }
    // The last Runes, fewer than eight, as a step of eight padded with zero
    // Runes (one byte each, at the end).
    const size_t tail = count - i;
    if (tail > 0 && tail < 8) {
        alignas(16) Rune part[8] = {};
        memcpy(part, src + i, tail * sizeof(Rune));
        const PackedStep p = encode_step(_mm_load_si128(reinterpret_cast<const __m128i *>(part)));
        const size_t len = p.len - (8 - tail);
        if (len <= static_cast<size_t>(limit - q)) {
            store_exact(q, p, len);
            q += len;
            i += tail;
        }
    }
    // Where the room ends: one at a time, each where it fits.
    size_t rest = 0;
    i += encode_runes_plain(q, static_cast<size_t>(limit - q), src + i, count - i, &rest);
    *bytes = static_cast<size_t>(q - dst) + rest;
    return i;
}

__attribute__((always_inline, no_sanitize("address", "undefined"))) inline bool has_ssse3()
{
    return has_features(CPUID1_SSSE3);
}

}  // namespace

bool rune_lanes_available()
{
    return has_ssse3();
}

char *decode_valid_ssse3(char *dst, const unsigned char *s, size_t bytes, size_t chars)
{
    return decode_lanes(dst, s, bytes, chars);
}

bool wide_rune_lanes_available()
{
    return has_avx2();
}

char *decode_valid_avx2(char *dst, const unsigned char *s, size_t bytes, size_t chars)
{
    return decode_lanes_avx2(dst, s, bytes, chars);
}

size_t encode_runes_ssse3(char *dst, size_t room, const Rune *src, size_t count, size_t *bytes)
{
    return encode_lanes(dst, room, src, count, bytes);
}

}  // namespace portrt_utf

using DecodeValid = char *(*)(char *, const unsigned char *, size_t, size_t);
using EncodeRunes = size_t (*)(char *, size_t, const Rune *, size_t, size_t *);

// Run while the program's relocations are applied: they ask only the
// processor and touch no memory of their own.
extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) DecodeValid
portrt_utf_resolve_decode_valid()
{
    if (portrt_utf::has_avx2())
        return portrt_utf::decode_valid_avx2;
    return portrt_utf::has_ssse3() ? portrt_utf::decode_valid_ssse3
                                   : portrt_utf::decode_valid_plain;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) EncodeRunes
portrt_utf_resolve_encode_runes()
{
    return portrt_utf::has_ssse3() ? portrt_utf::encode_runes_ssse3
                                   : portrt_utf::encode_runes_plain;
}

namespace portrt_utf {

char *decode_valid(char *dst, const unsigned char *s, size_t bytes, size_t chars)
    __attribute__((ifunc("portrt_utf_resolve_decode_valid")));

size_t encode_runes(char *dst, size_t room, const Rune *src, size_t count, size_t *bytes)
    __attribute__((ifunc("portrt_utf_resolve_encode_runes")));

}  // namespace portrt_utf

#endif
