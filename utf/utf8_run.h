// Runs of well-formed UTF-8, found (and copied) in bulk.  Internal to the
// codec and the formatting engine.
//
// A sequence is well formed when rune_decode takes it whole: a byte below
// 0x80; C2 to DF and one continuation byte; E0 to EF and two continuation
// bytes, E0 followed by A0 or more.  Whatever is well formed decodes and
// re-encodes to itself, so a run of such sequences can be counted as runes
// and copied as bytes without decoding; only the byte where a run ends needs
// the one-at-a-time codec.
//
// The lanes look at sixteen bytes at once (SSE2) or eight (one word, in any
// byte order), and each lane is classified by its top bits: continuation
// (10xxxxxx), lead of two or more (11xxxxxx), lead of three (1110xxxx), or
// no lead of this codec (1111xxxx).  Bytes are well formed when the
// continuation bytes are exactly those one or two bytes after a lead asks
// for, no lead is C0, C1 or F0 and above, and no E0 is followed by a byte
// below A0.  With SSE2 the bulk of a text goes in chunks of 64 bytes, each
// checked against the two bytes before it so that sequences cross chunks
// freely; a block of sixteen, checked from a sequence's start, serves where
// no chunk can (the start of the text, its last bytes, a rune limit near),
// and the first fault in a chunk tells where the malformed sequence starts.
// Where the processor has AVX2, the clean chunks go through the wider lanes
// of utf8_wide_lanes.cpp first (chosen when the program is loaded), from the
// text's first byte and through its last ones when the text is longer than a
// chunk, and the SSE2 loop takes over at the first chunk with a fault.
//
// Where malformed sequences do not end the run (counting past them, or
// copying them as U+FFFD as the one-at-a-time copy would), the chunks from
// the first fault on find every malformed byte from masks of the bytes'
// classes (in AVX2 lanes where the processor has them, byte by byte from the
// well-formed leads one and two bytes before it; and in a chunk without
// continuations, as in ASCII text with stray bytes, every byte of 0x80 or
// more): each is one rune of one byte, and its U+FFFD is stored in place,
// the rest of the chunk after it moved two bytes on.  Sixteen clean chunks in a row hand back to the
// clean loops.  When copying, the last bytes, fewer than a chunk needs, are
// found from the same masks (fault_tail) where the room and the rune limit
// are far; otherwise, and near a room or rune limit, they go one sequence at
// a time past the faults.  Nothing is stored past the last whole sequence
// taken (bytes past it that a store reaches are put back as they were).
// The rune counts, which store nothing, go past the first fault in chunks
// of their own instead (count_chunks, in the wide lanes), to the NUL.
#ifndef PORTRT_UTF_UTF8_RUN_H
#define PORTRT_UTF_UTF8_RUN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "utf/copy_short.h"

#if defined(__SSE2__) && !defined(PORTRT_PORTABLE)
#include <emmintrin.h>
#define PORTRT_UTF8_LANES 1
// Wider lanes (AVX2), where the processor has them, chosen when the program
// is loaded (an ifunc): x86-64 ELF systems, with compilers that have both.
#if defined(__x86_64__) && defined(__ELF__) && defined(__linux__) && defined(__has_attribute)
#if __has_attribute(ifunc) && __has_attribute(target)
#define PORTRT_UTF8_WIDE_LANES 1
#endif
#endif
#endif

namespace portrt_utf {

constexpr bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the well-formed sequence at s, which has n > 0 bytes, or 0
// when there is none: s starts a malformed sequence or one that n cuts.
inline size_t sequence_length(const unsigned char *s, size_t n)
{
    const unsigned char b0 = s[0];
    if (b0 < 0x80)
        return 1;
    if (b0 < 0xC2 || b0 >= 0xF0 || n < 2 || !is_continuation(s[1]))
        return 0;
    if (b0 < 0xE0)
        return 2;
    if (n < 3 || !is_continuation(s[2]) || (b0 == 0xE0 && s[1] < 0xA0))
        return 0;
    return 3;
}

// Well-formed sequences one at a time from s[pos], while pos < soft (a
// sequence may end past soft, never past n) and fewer than max_chars runes
// have been taken; copies them to dst when Copy is set.  Returns the new pos.
template <bool Copy>
inline size_t scan_bytes(char *dst, const unsigned char *s, size_t pos, size_t soft, size_t n,
                         size_t max_chars, size_t *chars)
{
    size_t taken = *chars;
    while (pos < soft && taken < max_chars) {
        const size_t len = sequence_length(s + pos, n - pos);
        if (len == 0)
            break;
        if constexpr (Copy) {
            dst[pos] = static_cast<char>(s[pos]);
            if (len > 1)
                dst[pos + 1] = static_cast<char>(s[pos + 1]);
            if (len > 2)
                dst[pos + 2] = static_cast<char>(s[pos + 2]);
        }
        pos += len;
        taken++;
    }
    *chars = taken;
    return pos;
}

// The number of set top bits in the bytes of w (each byte 0x80 or 0).
constexpr unsigned count_top_bits(uint64_t w)
{
    return static_cast<unsigned>(((w >> 7) * 0x0101010101010101u) >> 56);
}

constexpr uint64_t TOP = 0x8080808080808080u;

// The set bits of x, in a few steps where the processor has no instruction
// for it (the compiler would call a library function).
constexpr unsigned count_bits64(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// The word of the eight bytes at s, s[0] lowest, whatever the machine's byte
// order; compilers make it one load where that is the order.
inline uint64_t load_low_first(const unsigned char *s)
{
    uint64_t w = 0;
    for (int i = 7; i >= 0; i--)
        w = (w << 8) | s[i];
    return w;
}

// Top bit of each byte whose bits `bits` are all clear; bits < 0x80.
constexpr uint64_t bytes_clear(uint64_t w, uint64_t bits)
{
    const uint64_t t = w & bits;
    return ~(t + 0x7F7F7F7F7F7F7F7Fu) & TOP;
}

// How many of the eight bytes of w (s[0] lowest) a run takes, 0 when they
// hold a fault; *chars gets the runes in them.  Sequences are those that
// start in the word: a continuation in byte 0 is a fault.
inline unsigned word_run(uint64_t w, unsigned *chars)
{
    const uint64_t hi = w & TOP;
    const uint64_t b6 = (w << 1) & TOP;
    const uint64_t b5 = (w << 2) & TOP;
    const uint64_t b4 = (w << 3) & TOP;
    const uint64_t cont = hi & ~b6;
    const uint64_t lead = hi & b6;
    const uint64_t lead3 = lead & b5;
    const uint64_t wide_lead = lead3 & b4;                         // F0 to FF
    const uint64_t overlong2 = lead & ~b5 & bytes_clear(w, 0x1E);  // C0, C1
    const uint64_t e0 = lead3 & ~b4 & bytes_clear(w, 0x0F);
    const uint64_t expected = (lead << 8) | (lead3 << 16);
    const uint64_t fault = (cont ^ expected) | wide_lead | overlong2 | ((e0 << 8) & ~b5);
    if (fault != 0)
        return 0;
    // A sequence the word cuts: a lead in byte 7, or a three-byte lead in
    // byte 6 (whose byte 7 is then a continuation).
    unsigned take = 8;
    if (lead >> 63)
        take = 7;
    else if ((lead3 >> 55) & 1)
        take = 6;
    const uint64_t taken_cont = take == 8 ? cont : cont & ((uint64_t{1} << (8 * take)) - 1);
    *chars = take - count_top_bits(taken_cont);
    return take;
}

// The malformed sequences of a chunk of 64 bytes, one bit a byte, byte 0
// lowest.  Each malformed sequence is one byte, as rune_decode takes it, and
// whether a byte is one depends only on its neighbours, not on where the
// decoding began: a lead (C0 to FF) is malformed unless the continuations it
// asks for follow it (C2 to DF one, E0 to EF two, E0's first from A0), and a
// continuation unless such a lead one or two bytes before it takes it.
// `bad` has the malformed bytes, `runes` the bytes that start a rune (those
// not continuations, and the malformed ones), `carry` the first two bytes
// of the next chunk that a well-formed sequence of this one takes, and `cut`
// the bytes of that sequence in this one (0, 1 or 2).
struct ChunkFaults {
    uint64_t bad;
    uint64_t runes;
    uint64_t carry;
    unsigned cut;
};

// ChunkFaults from a chunk's well-formed leads (good, good3 those of three
// bytes: each followed by the continuations it asks for), its bytes of 0x80
// or more (high) and the carry of the chunk before (its continuations that
// a sequence of that chunk takes): the continuations that leads take are
// well formed, and every other byte of 0x80 or more is malformed.  What the
// leads take are continuations, so that is all the chunk's runes do not
// start at.
inline ChunkFaults faults_of_leads(uint64_t good, uint64_t good3, uint64_t high, uint64_t carry)
{
    const uint64_t taken = (good << 1) | (good3 << 2) | carry;
    const uint64_t lead63 = good >> 63, lead62 = (good3 >> 62) & 1;
    return {high & ~(good | taken), ~taken, lead63 | (good3 >> 62),
            static_cast<unsigned>(lead63 | (lead62 << 1))};
}

// ChunkFaults from the classes of the chunk's bytes: continuations, bytes
// of 0x80 or more, bytes that lead nothing (C0, C1, F0 to FF), bytes of E0
// or more, and E0 followed by 80 to 9F; and the carry of the chunk before.
// The two bytes after the chunk are at[64] and at[65].
inline ChunkFaults chunk_faults_from(const unsigned char *at, uint64_t carry, uint64_t cont,
                                     uint64_t high, uint64_t no_lead, uint64_t three,
                                     uint64_t overlong3)
{
    const uint64_t next_cont = is_continuation(at[64]);
    const uint64_t cont1 = (cont >> 1) | (next_cont << 63);
    const uint64_t cont2 =
        (cont >> 2) | (next_cont << 62) | (uint64_t{is_continuation(at[65])} << 63);
    const uint64_t lead = high & ~cont & ~no_lead;
    const uint64_t good2 = lead & ~three & cont1;
    const uint64_t good3 = lead & three & cont1 & cont2 & ~overlong3;
    return faults_of_leads(good2 | good3, good3, high, carry);
}

#if defined(PORTRT_UTF8_LANES)

constexpr unsigned count_bits16(unsigned x)
{
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

// How many of the sixteen bytes of v a run takes, 0 when they hold a fault;
// *chars gets the runes in them.
inline unsigned block_run(__m128i v, unsigned *chars)
{
    const __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));  // 80 to BF
    const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    const __m128i lead = _mm_andnot_si128(cont, high);  // C0 to FF
    const __m128i lead3 = _mm_and_si128(high, _mm_cmpgt_epi8(v, _mm_set1_epi8(-33)));
    const __m128i wide_lead = _mm_and_si128(high, _mm_cmpgt_epi8(v, _mm_set1_epi8(-17)));
    const __m128i overlong2 =
        _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0xC1)));
    const __m128i e0 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0)));
    const __m128i below_a0 = _mm_cmplt_epi8(v, _mm_set1_epi8(-96));  // 80 to 9F
    const __m128i expected = _mm_or_si128(_mm_slli_si128(lead, 1), _mm_slli_si128(lead3, 2));
    const __m128i fault =
        _mm_or_si128(_mm_or_si128(_mm_xor_si128(cont, expected), wide_lead),
                     _mm_or_si128(overlong2, _mm_and_si128(_mm_slli_si128(e0, 1), below_a0)));
    if (_mm_movemask_epi8(fault) != 0)
        return 0;
    const unsigned lead_bits = static_cast<unsigned>(_mm_movemask_epi8(lead));
    const unsigned lead3_bits = static_cast<unsigned>(_mm_movemask_epi8(lead3));
    const unsigned cont_bits = static_cast<unsigned>(_mm_movemask_epi8(cont));
    unsigned take = 16;
    if (lead_bits >> 15)
        take = 15;
    else if ((lead3_bits >> 14) & 1)
        take = 14;
    // Runes: the bytes taken that are not continuations.
    *chars = take - count_bits16(cont_bits & ((1u << take) - 1));
    return take;
}

// The check of the 16 bytes at at against the two before them: all ones
// where a byte is a continuation (cont), where it is a fault (fault), and
// where it follows E0 below A0 (overlong3, also a fault).
struct BlockFaults {
    __m128i cont;
    __m128i fault;
    __m128i overlong3;
};

inline BlockFaults block_faults(const unsigned char *at)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at - 1));
    const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at - 2));
    const __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    // Non-zero where a continuation must come: after a lead (C0 or more),
    // or two after a three-byte lead (E0 or more).
    const __m128i due = _mm_or_si128(_mm_subs_epu8(p1, _mm_set1_epi8(static_cast<char>(0xBF))),
                                     _mm_subs_epu8(p2, _mm_set1_epi8(static_cast<char>(0xDF))));
    // All ones where a continuation is missing or comes unasked.
    const __m128i misplaced = _mm_cmpeq_epi8(_mm_cmpeq_epi8(due, zero), cont);
    const __m128i wide_lead = _mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(0xEF)));
    const __m128i overlong2 =
        _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0xC1)));
    const __m128i overlong3 =
        _mm_and_si128(_mm_cmpeq_epi8(p1, _mm_set1_epi8(static_cast<char>(0xE0))),
                      _mm_cmplt_epi8(v, _mm_set1_epi8(-96)));
    const __m128i fault =
        _mm_or_si128(_mm_or_si128(misplaced, wide_lead), _mm_or_si128(overlong2, overlong3));
    return {cont, fault, overlong3};
}

// Sixty-four bytes at s[pos] checked against the bytes before them (pos >= 2,
// and everything before pos checked already): whether they hold no fault.
// Continuation bytes are counted into *cont.  A sequence may begin before
// pos or end after pos + 64.
inline bool chunk_clean(const unsigned char *s, size_t pos, unsigned *cont_count)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i fault = zero;
    __m128i conts = zero;
    for (int k = 0; k < 64; k += 16) {
        const BlockFaults b = block_faults(s + pos + k);
        fault = _mm_or_si128(fault, b.fault);
        conts = _mm_sub_epi8(conts, b.cont);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(fault, zero)) != 0xFFFF)
        return false;
    const __m128i sums = _mm_sad_epu8(conts, zero);
    *cont_count = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    return true;
}

// The first of the four blocks of a chunk with a fault (as chunk_clean
// checks them) that holds one, the continuation bytes of the blocks before
// it, and the masks of that block's faults and of its bytes that follow E0
// below A0.
inline unsigned first_faulty_block(const unsigned char *s, size_t pos, unsigned *cont_count,
                                   unsigned *fault_bits, unsigned *overlong3_bits)
{
    const __m128i zero = _mm_setzero_si128();
    *cont_count = 0;
    for (unsigned k = 0; k < 4; k++) {
        const BlockFaults b = block_faults(s + pos + 16 * k);
        *fault_bits =
            0xFFFFu ^ static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b.fault, zero)));
        *overlong3_bits = static_cast<unsigned>(_mm_movemask_epi8(b.overlong3));
        if (*fault_bits != 0 || k == 3)
            return k;
        *cont_count += count_bits16(static_cast<unsigned>(_mm_movemask_epi8(b.cont)));
    }
    return 3;
}

// The classes of chunk_faults_from of the sixteen bytes at `at`, shifted
// into place (SSE2).
struct BlockClasses {
    uint64_t cont, high, no_lead, three, overlong3;
};

inline void add_block_classes(BlockClasses &c, const unsigned char *at, int shift)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 1));
    const auto bits = [shift](__m128i m) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << shift;
    };
    c.cont |= bits(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)));  // 80 to BF
    c.high |= bits(v);
    c.no_lead |= bits(_mm_or_si128(
        _mm_cmpgt_epi8(v, _mm_set1_epi8(-17)),  // F0 to FF
        _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8(static_cast<char>(0xC1)))));
    c.three |= bits(_mm_cmpgt_epi8(v, _mm_set1_epi8(-33)));  // E0 to FF
    c.overlong3 |= bits(_mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                      _mm_cmplt_epi8(next, _mm_set1_epi8(-96))));  // 80 to 9F
}

inline ChunkFaults chunk_faults(const unsigned char *at, uint64_t carry)
{
    BlockClasses c{0, 0, 0, 0, 0};
    add_block_classes(c, at, 0);
    add_block_classes(c, at + 16, 16);
    add_block_classes(c, at + 32, 32);
    add_block_classes(c, at + 48, 48);
    return chunk_faults_from(at, carry, c.cont, c.high, c.no_lead, c.three, c.overlong3);
}

// What a chunk needs of the text from its start: its own bytes and the 64
// after them that the copy of its rest after a fault may read, or when
// counting, the two that chunk_faults reads.
template <bool Copy>
constexpr size_t FAULT_CHUNK_TEXT = Copy ? 128 : 66;
// The room a chunk may need: three bytes for each byte when every one is
// malformed, and the bytes past its output that the copy of its rest after
// its last fault may reach (and that are put back as they were): that copy
// ends 67 bytes after the fault's output, at most 64 after the chunk's.
constexpr size_t FAULT_CHUNK_SPILL = 64;
constexpr size_t FAULT_CHUNK_ROOM = 3 * 64 + FAULT_CHUNK_SPILL;

// The clean chunks in a row after which the chunks past faults hand back to
// the clean loops: with one fault in a hundred bytes, about half the chunks
// are clean, and each return to the clean loops costs a few chunks' time.
constexpr unsigned FAULT_CHUNKS_CALM = 16;

// The 64 bytes at s to q (SSE2).
inline void copy64(char *q, const unsigned char *s)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 48), d);
}

// U+FFFD five times over, and a byte more: the output of a run of up to
// five malformed bytes in one store.
alignas(16) inline constexpr unsigned char REPLACEMENTS[16] = {
    0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF};

// The runs of malformed bytes of a chunk, a run of up to five at a time:
// where it starts and its length.  A chunk without one gives its last byte
// and a run of none, so that the first step needs no test: its stores then
// write that byte again and bytes past the output, no more than after a
// run.
struct FaultRun {
    unsigned at;
    unsigned len;
};

constexpr FaultRun next_fault_run(uint64_t bad)
{
    constexpr uint64_t last = uint64_t{1} << 63;
    const unsigned at = static_cast<unsigned>(__builtin_ctzll(bad | last));
    const unsigned len = static_cast<unsigned>(__builtin_ctzll(~(bad >> at) | last));
    return {at, len < 5 ? len : 5};
}

// The output of a chunk of 64 bytes at s (f its faults) to q: the chunk,
// then at each run of malformed bytes U+FFFD for each and the rest of the
// chunk after them, each store of a fixed size; the bytes past the output
// that they reach (FAULT_CHUNK_SPILL at most) are put back as they were.
template <void Copy64(char *, const unsigned char *)>
inline void put_faulty_chunk(char *q, const unsigned char *s, const ChunkFaults &f)
{
    char *const end = q + 64 + 2 * count_bits64(f.bad);
    char spill[FAULT_CHUNK_SPILL];
    memcpy(spill, end, FAULT_CHUNK_SPILL);
    Copy64(q, s);
    unsigned shift = 0;
    uint64_t bad = f.bad;
    do {
        const FaultRun run = next_fault_run(bad);
        char *const r = q + run.at + shift;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r),
                         _mm_load_si128(reinterpret_cast<const __m128i *>(REPLACEMENTS)));
        Copy64(r + 3 * run.len, s + run.at + run.len);
        bad &= ~(((uint64_t{1} << run.len) - 1) << run.at);
        shift += 2 * run.len;
    } while (bad != 0);
    memcpy(end, spill, FAULT_CHUNK_SPILL);
}

// What chunks past faults have taken, for fault_chunks and its wider
// form: the position, the runes and the output's growth, and what the last
// chunk carries into the next.
struct FaultChunkWalk {
    size_t pos;
    size_t taken;
    size_t grown;
    unsigned quiet = 0;  // chunks in a row without a fault
    uint64_t carry = 0;
    unsigned cut = 0;
    char before[2] = {};  // the output's bytes where the last chunk's cut ones went

    // After an ASCII chunk: whether it makes `clean` in a row.
    bool ascii_chunk(unsigned clean)
    {
        taken += 64;
        pos += 64;
        cut = 0;
        return ++quiet == clean;
    }

    // After a chunk with the faults f and `runes` runes, its output placed.
    bool chunk(const ChunkFaults &f, size_t runes, unsigned clean)
    {
        taken += runes;
        pos += 64;
        carry = f.carry;
        cut = f.cut;
        quiet = f.bad == 0 ? quiet + 1 : 0;
        return quiet == clean;
    }

    // The walk's end, at the start of a sequence: one the last chunk cut is
    // not taken, and its bytes in the output are put back.  Returns pos.
    template <bool Copy>
    size_t finish(char *dst, size_t *taken_io, size_t *grown_io)
    {
        if (cut != 0) {
            pos -= cut;
            taken--;  // its lead, counted
            if constexpr (Copy)
                memcpy(dst + grown + pos, before + 2 - cut, cut);
        }
        *taken_io = taken;
        *grown_io = grown;
        return pos;
    }
};

// Chunks of 64 bytes that may hold malformed sequences, from pos, a
// sequence's start (pos >= 2): each malformed sequence counts as one rune
// and, when copying, becomes U+FFFD (three bytes) at dst[pos + *grown],
// *grown growing by two.  The chunks follow each other at a fixed stride,
// so that none waits for the one before it; a sequence that one cuts is
// carried into the next.  Goes on while the text has FAULT_CHUNK_TEXT bytes
// from pos, the room FAULT_CHUNK_ROOM and max_chars 64 runes more, or until
// `clean` chunks in a row hold no fault (then *calm is set, and the two
// bytes before the new pos end whole sequences).  Ends at the start of a
// sequence: one that the last chunk cut is not taken, and its bytes in the
// output are put back as they were.  Returns the new pos.
template <bool Copy>
inline size_t fault_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                           size_t max_chars, size_t *taken_io, size_t *grown_io, unsigned clean,
                           bool *calm)
{
    FaultChunkWalk w{pos, *taken_io, *grown_io};
    *calm = false;
    while (n - w.pos >= FAULT_CHUNK_TEXT<Copy> && max_chars - w.taken >= 64 &&
           (!Copy || room - w.pos - w.grown >= FAULT_CHUNK_ROOM)) {
        const unsigned char *const at = s + w.pos;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
            // ASCII, so no sequence is carried into it or out of it.
            if constexpr (Copy) {
                char *const q = dst + w.grown + w.pos;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q), a);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 16), b);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 32), c);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 48), d);
            }
            if (w.ascii_chunk(clean)) {
                *calm = true;
                break;
            }
            continue;
        }
        const ChunkFaults f = chunk_faults(at, w.carry);
        if (Copy && f.bad == 0) {
            // Whole sequences, the last one perhaps cut (and then put back
            // where the chunks end).
            char *const q = dst + w.grown + w.pos;
            memcpy(w.before, q + 62, 2);
            copy64(q, at);
        } else if constexpr (Copy) {
            char *const q = dst + w.grown + w.pos;
            const size_t faults = count_bits64(f.bad);
            memcpy(w.before, q + 62 + 2 * faults, 2);
            put_faulty_chunk<copy64>(q, at, f);
            w.grown += 2 * faults;
        }
        if (w.chunk(f, count_bits64(f.runes), clean)) {
            *calm = true;
            break;
        }
    }
    return w.finish<Copy>(dst, taken_io, grown_io);
}

// The bytes at the end of s[0..pos) that begin a sequence not finished
// there: 1 after a lead, 2 after a three-byte lead and one continuation.
inline size_t unfinished(const unsigned char *s, size_t pos)
{
    if (s[pos - 1] >= 0xC0)
        return 1;
    return s[pos - 2] >= 0xE0 ? 2 : 0;
}

// The bytes from at (a multiple of sixteen) before the first that is a NUL
// or 0x80 or more, at most room (room > 0): where a text's ASCII ends, found
// as strlen finds a length.  The loads are aligned and each block starts
// before at + room, so none reaches into a page the text does not, and the
// bytes past its end they read are ignored (which is also why the address
// checker is not told of them).  The SSE2 form; ascii_extent takes the
// widest lanes the processor has.
__attribute__((no_sanitize_address)) inline size_t ascii_extent_sse2(const unsigned char *at,
                                                                     size_t room)
{
    const __m128i one = _mm_set1_epi8(1);
    size_t k = 0;
    // A byte that is not above 0 as a signed byte is a NUL or not ASCII:
    // one block at a time to a multiple of 64, then four a test (so in one
    // page) while they all start before room, then one at a time in the
    // four that hold the end or the last ones.
    for (; k < room && (reinterpret_cast<uintptr_t>(at + k) & 63) != 0; k += 16) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(at + k));
        const unsigned odd = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(one, v)));
        if (odd != 0)
            return std::min(k + static_cast<size_t>(__builtin_ctz(odd)), room);
    }
    for (; k + 48 < room; k += 64) {
        const __m128i *const b = reinterpret_cast<const __m128i *>(at + k);
        const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi8(one, _mm_load_si128(b)),
                                                      _mm_cmpgt_epi8(one, _mm_load_si128(b + 1))),
                                         _mm_or_si128(_mm_cmpgt_epi8(one, _mm_load_si128(b + 2)),
                                                      _mm_cmpgt_epi8(one, _mm_load_si128(b + 3))));
        if (_mm_movemask_epi8(odd) != 0)
            break;
    }
    for (; k < room; k += 16) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(at + k));
        const unsigned odd = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(one, v)));
        if (odd != 0)
            return std::min(k + static_cast<size_t>(__builtin_ctz(odd)), room);
    }
    return room;
}

#if defined(PORTRT_UTF8_WIDE_LANES)
size_t ascii_extent(const unsigned char *at, size_t room);
// The AVX2 form (for tests, on machines where it can run).
size_t ascii_extent_avx2(const unsigned char *at, size_t room);
#else
inline size_t ascii_extent(const unsigned char *at, size_t room)
{
    return ascii_extent_sse2(at, room);
}
#endif

#if defined(PORTRT_UTF8_WIDE_LANES)
// The clean chunks of valid_run's loop, taken in the widest lanes the
// processor has, from pos (pos >= 2, the two bytes before it checked, and
// *pending the bytes of an unfinished sequence at its end; or pos == 0, the
// start of the text): stops before the first chunk with a fault, or where
// the loop's conditions end it.  When fewer than 64 bytes (and at least 3)
// are left of a text of 66 bytes or more, and the rune limit is no nearer,
// they are taken too if they hold no fault, up to a sequence that n cuts:
// pos is then n, n - 1 or n - 2 and *pending 0.  Copies when dst is not
// null; *taken and *pending as the loop keeps them; sets *faulted when it
// stops at a chunk with a fault (which the SSE2 check then finds faulty
// too, where pos >= 2 and 64 bytes are left).  Returns the new pos.
// Machines without the lanes take no chunk.
size_t wide_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
                   size_t *taken, size_t *pending, bool *faulted);
// fault_chunks in the widest lanes the processor has; copies when dst is
// not null.
size_t wide_fault_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                         size_t max_chars, size_t *taken, size_t *grown, unsigned clean,
                         bool *calm);
// The AVX2 form itself (for tests, on machines where it can run).
size_t wide_fault_chunks_avx2(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                              size_t max_chars, size_t *taken, size_t *grown, unsigned clean,
                              bool *calm);
// The AVX2 form itself (for tests, on machines where it can run), and
// whether it can.
size_t wide_chunks_avx2(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
                        size_t *taken, size_t *pending, bool *faulted);
bool wide_lanes_available();

// The start of a NUL-ended text taken in the widest lanes the processor has,
// in chunks of 64 bytes within its first n: the bytes before the first
// chunk that holds a NUL or a fault (or that n or the page cuts, see
// below), and when that chunk holds the NUL and no fault before it, its
// bytes up to the NUL; back to the start of a sequence left unfinished
// (or cut by the NUL), so a well-formed run of whole sequences that
// valid_run would take too (and go on from).
// Copied to dst when dst is not null; adds their runes to *chars (when
// chars is not null: with dst, it may be) and returns their length.  The text's length need not be known: a chunk that
// reaches into a page is read only when the text does.  Machines without
// the lanes take nothing (0).
size_t text_chunks(char *dst, const char *text, size_t n, size_t *chars);
size_t text_chunks_avx2(char *dst, const char *text, size_t n, size_t *chars);

// The start of a NUL-ended text that is ASCII, copied to dst in the widest
// lanes the processor has, sixty-four bytes a step within its first n: the
// bytes before the first chunk of 64 that holds a NUL or a byte of 0x80 or
// more (or that n or the page cuts), so a multiple of 64, which the caller
// goes on from.  Nothing past them is written.  Machines without the lanes
// copy nothing (0).
size_t ascii_copy(char *dst, const unsigned char *s, size_t n);
size_t ascii_copy_avx2(char *dst, const unsigned char *s, size_t n);

// The runes of a NUL-ended text from text[pos], the start of a sequence that
// the text reaches, in the widest lanes the processor has: every malformed
// sequence one rune of one byte, as rune_decode takes it, in chunks of 64
// bytes up to the NUL, or to n (a rune that n cuts, as utf8_full_rune
// tells, ends the count there), or to where a page that the text may not
// reach would have to be read.  Adds their runes to *chars and returns
// where it stopped: at the NUL, at n or a rune that n cuts, or at the start
// of a sequence.  Machines without the lanes take nothing (pos).
size_t count_chunks(const char *text, size_t pos, size_t n, size_t *chars);
size_t count_chunks_avx2(const char *text, size_t pos, size_t n, size_t *chars);

// The same clean pass in 16-byte SSSE3 lanes, for processors without AVX2
// (for tests, on machines where it can run, and whether it can).  Hidden:
// the resolvers take their addresses before the program's relocations are
// done.
__attribute__((visibility("hidden"))) size_t wide_chunks_ssse3(char *dst, const unsigned char *s,
                                                               size_t pos, size_t n,
                                                               size_t max_chars, size_t *taken,
                                                               size_t *pending, bool *faulted);
__attribute__((visibility("hidden"))) size_t text_chunks_ssse3(char *dst, const char *text,
                                                               size_t n, size_t *chars);
__attribute__((visibility("hidden"))) size_t ascii_copy_ssse3(char *dst, const unsigned char *s,
                                                              size_t n);
__attribute__((visibility("hidden"))) size_t ascii_extent_ssse3(const unsigned char *at,
                                                                size_t room);
bool ssse3_lanes_available();
#endif

// The k < 128 bytes at from to `to`, reading and writing nothing outside
// them: in overlapping moves of a fixed size.
inline void copy_few(unsigned char *to, const unsigned char *from, size_t k)
{
    if (k >= 64) {
        copy64(reinterpret_cast<char *>(to), from);
        copy64(reinterpret_cast<char *>(to + k - 64), from + k - 64);
    } else if (k >= 16) {
        for (size_t i = 0; i + 16 < k; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k - 16)));
    } else {
        copy_short(to, from, k);
    }
}

// The classes of the tail's bytes, bit i for byte i: bytes of 0x80 or
// more, continuations (80 to BF), leads of two bytes (C2 to DF) and of
// three (E0 to EF), E0 itself, and 80 to 9F (what E0 may not be followed by).
struct TailClasses {
    uint64_t high, cont, lead2, lead3, e0, below_a0;
};

// The bytes of 0x80 or more and the continuations of the 64 at `at` (SSE2).
inline void high_classes(TailClasses &c, const unsigned char *at)
{
    for (int k = 0; k < 4; k++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16 * k));
        c.high |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(v))} << (16 * k);
        c.cont |= uint64_t{static_cast<unsigned>(
                      _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))))}
                  << (16 * k);
    }
}

// The other classes of the 64 at `at`: a range of bytes is moved to start
// at 0x80, where a signed comparison finds it.
inline void lead_classes(TailClasses &c, const unsigned char *at)
{
    for (int k = 0; k < 4; k++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16 * k));
        const auto bits = [k](__m128i m) {
            return uint64_t{static_cast<unsigned>(_mm_movemask_epi8(m))} << (16 * k);
        };
        c.lead2 |= bits(_mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(0x42)),
                                       _mm_set1_epi8(-128 + 0x1E)));  // C2 to DF
        c.lead3 |= bits(_mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(0x60)),
                                       _mm_set1_epi8(-128 + 0x10)));  // E0 to EF
        c.e0 |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))));
        c.below_a0 |= bits(_mm_cmplt_epi8(v, _mm_set1_epi8(-96)));  // 80 to 9F
    }
}

inline TailClasses merge_classes(const TailClasses &a, const TailClasses &b)
{
    return {a.high | b.high,   a.cont | b.cont, a.lead2 | b.lead2,
            a.lead3 | b.lead3, a.e0 | b.e0,     a.below_a0 | b.below_a0};
}

// TailClasses moved down by `by` bits (0 <= by < 64).
inline TailClasses shift_classes(TailClasses c, unsigned by)
{
    return {c.high >> by, c.cont >> by, c.lead2 >> by, c.lead3 >> by, c.e0 >> by, c.below_a0 >> by};
}

// The malformed bytes of 64 by the rule of chunk_faults_from, from their
// classes, those of the 64 after them (`next`, of which only the first two
// bytes matter) and the bytes that a sequence before them takes (*carry),
// which becomes those of the next 64.
inline uint64_t tail_bad(const TailClasses &c, const TailClasses &next, uint64_t *carry)
{
    const uint64_t cont1 = (c.cont >> 1) | (next.cont << 63);
    const uint64_t cont2 = (c.cont >> 2) | (next.cont << 62);
    const uint64_t overlong3 = c.e0 & ((c.below_a0 >> 1) | (next.below_a0 << 63));
    const uint64_t good3 = c.lead3 & cont1 & cont2 & ~overlong3;
    const ChunkFaults f = faults_of_leads((c.lead2 & cont1) | good3, good3, c.high, *carry);
    *carry = f.carry;
    return f.bad;
}

// The last bytes of a text past its faults, fewer than a walk's chunk needs
// (FAULT_CHUNK_TEXT<true>) and at least 3 from pos, a sequence's start with
// nothing carried into it (and n >= 64): each malformed sequence among them
// is copied as U+FFFD (so the room must hold three bytes for each byte
// left, and the rune limit a rune for each), the bytes between copied as
// they are, nothing stored past them.  The classes come from the 64 bytes
// that end the text and, when more are left, the 64 from pos, so nothing
// outside the text is read; what would follow it counts as ASCII.  Ends
// where the text's last two bytes start, or after the sequence that takes
// them: those go one at a time, where a malformed sequence is no longer
// replaced and a cut one ends the run.  What the rule finds for a byte
// depends only on the two bytes either side of it, and before that end no
// well-formed sequence reaches past it, so what would follow the text
// changes nothing before it.  Returns the new pos; *taken and *grown grow
// as the walk's do.
inline size_t fault_tail(char *dst, const unsigned char *s, size_t pos, size_t n, size_t *taken,
                         size_t *grown)
{
    const unsigned char *const t = s + pos;
    const size_t len = n - pos;
    if (len < 3)
        return pos;
    const size_t last = len - 2;
    size_t end = last;
    const size_t across = sequence_length(t + last - 1, 3);
    if (across >= 2)
        end = last - 1 + across;
    else if (last >= 2 && sequence_length(t + last - 2, 4) == 3)
        end = last + 1;
    // Bit i of lo, and of hi for i + 64, stands for t[i].
    TailClasses lo{0, 0, 0, 0, 0, 0}, hi{0, 0, 0, 0, 0, 0};
    const auto classes = [&](void (*of)(TailClasses &, const unsigned char *)) {
        TailClasses a{0, 0, 0, 0, 0, 0}, b{0, 0, 0, 0, 0, 0};
        if (len <= 64) {
            of(a, s + n - 64);
            a = shift_classes(a, static_cast<unsigned>(64 - len));
        } else {
            of(a, t);
            of(b, s + n - 64);
            b = shift_classes(b, static_cast<unsigned>(128 - len));
        }
        lo = merge_classes(lo, a);
        hi = merge_classes(hi, b);
    };
    // First only the bytes of 0x80 or more and the continuations: with no
    // continuation byte, as in ASCII text with stray bytes, each byte of
    // 0x80 or more is malformed.
    classes(high_classes);
    uint64_t within_lo = ~uint64_t{0}, within_hi = 0;
    if (end < 64)
        within_lo = (uint64_t{1} << end) - 1;
    else
        within_hi = (uint64_t{1} << (end - 64)) - 1;
    uint64_t bad_lo = lo.high, bad_hi = hi.high;
    // The runes: the bytes that are not continuations, and the malformed.
    size_t runes = end;
    if ((lo.cont | hi.cont) != 0) {
        classes(lead_classes);
        uint64_t carry = 0;
        const TailClasses none{0, 0, 0, 0, 0, 0};
        bad_lo = tail_bad(lo, hi, &carry);
        bad_hi = tail_bad(hi, none, &carry);
        runes -= count_bits64(lo.cont & ~bad_lo & within_lo) +
                 count_bits64(hi.cont & ~bad_hi & within_hi);
    }
    bad_lo &= within_lo;
    bad_hi &= within_hi;
    *taken += runes;
    unsigned char *const q = reinterpret_cast<unsigned char *>(dst + pos + *grown);
    size_t from = 0, faults = 0;
    for (int half = 0; half < 2; half++) {
        uint64_t bits = half == 0 ? bad_lo : bad_hi;
        while (bits != 0) {
            const size_t f =
                64 * static_cast<size_t>(half) + static_cast<size_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
            copy_few(q + from + 2 * faults, t + from, f - from);
            memcpy(q + f + 2 * faults, "\xEF\xBF\xBD", 3);
            faults++;
            from = f + 1;
        }
    }
    copy_few(q + from + 2 * faults, t + from, end - from);
    *grown += 2 * faults;
    return pos + end;
}

#endif

// The longest run of well-formed sequences at the start of s[0..n) that
// holds at most max_chars runes, copied to dst[0..) when Copy is set (and
// nothing written beyond it); returns its length in bytes and adds its
// runes to *chars.
//
// With Skip (counting only, Copy clear), a malformed sequence that has three
// bytes or more of s[0..n) from its start is no end: it counts as one rune of
// one byte, as rune_decode takes it, and the run goes on after it.
//
// With Replace (copying), such a malformed sequence, where the room has
// three bytes for it, is no end either: it is copied as U+FFFD, as the
// one-at-a-time copy writes it.  The output then ends within room bytes,
// and *grown gets the bytes it has beyond those taken of the text, two for
// each U+FFFD.  Without Replace the room is n.
//
// Wide clear keeps to the SSE2 lanes, so that tests hold them too on
// machines with wider ones.
//
// faulty_start tells that the text's first chunk is known to hold a fault
// (its caller's clean lanes stopped there): when going past faults, the
// walk past them then starts at once, without the clean lanes looking at it
// again.  Only the time taken depends on it.
template <bool Copy, bool Skip = false, bool Wide = true, bool Replace = false>
inline size_t valid_run(char *dst, const char *text, size_t n_text, size_t max_chars, size_t *chars,
                        size_t room = 0, size_t *grown_out = nullptr, bool faulty_start = false)
{
    static_assert(!(Copy && Skip), "a skipped sequence is not copied");
    static_assert(Copy || !Replace, "only a copy replaces");
    constexpr bool Past = Skip || Replace;  // malformed sequences do not end the run
    const unsigned char *const s = reinterpret_cast<const unsigned char *>(text);
    size_t pos = 0;
    size_t taken = 0;
    // Each U+FFFD puts the output two bytes further ahead of the text: s[i]
    // goes to out[i], and the run takes well-formed sequences whole from the
    // first n bytes, those that both the text and the room hold.
    size_t grown = 0;
    char *out = dst;
    size_t n = Replace && room < n_text ? room : n_text;
    // The text after the last U+FFFD written, whose output is its bytes.
    size_t copied_from = 0;
    // The malformed sequence at pos, taken as one rune (and copied as
    // U+FFFD) where it may be; whether it was.
    const auto past_fault = [&]() -> bool {
        if (taken >= max_chars || n_text - pos < 3)
            return false;
        if constexpr (Replace) {
            // Not a sequence that the room alone cuts.
            if (room - pos - grown < 3 || sequence_length(s + pos, n_text - pos) != 0)
                return false;
            memcpy(out + pos, "\xEF\xBF\xBD", 3);
            grown += 2;
            out += 2;
            n = room - grown < n_text ? room - grown : n_text;
            copied_from = pos + 1;
        }
        taken++;
        pos++;
        return true;
    };
#if defined(PORTRT_UTF8_LANES)
    bool ended = false;   // the run has met its end
    bool settled = true;  // the two bytes before pos end whole sequences
    // When going past faults, the wide lanes are left alone after they
    // stopped at a fault within a few chunks, until the SSE2 loop finds a
    // clean stretch again: where faults are dense, trying them first costs
    // more than it saves.
    bool wide_first = true;
    bool known_faulty = Past && faulty_start;  // the chunk at pos 0
    for (;;) {
        bool calm = false;  // chunks past faults met a clean stretch
        // Chunks of sixty-four bytes, each checked against the two bytes
        // before it, so sequences may cross from one to the next; stored
        // only up to their last whole sequence, so nothing is written that
        // the run may not keep.
        // The wide lanes start at the text's first byte too, and take the
        // last bytes of a text longer than a chunk.
        const bool chunk = settled && pos >= 2 && n - pos >= 64 && max_chars - taken >= 64;
        bool wide = false;
#if defined(PORTRT_UTF8_WIDE_LANES)
        if constexpr (Wide)
            wide = wide_first && settled && pos - copied_from != 1 &&
                   (n - pos >= 64
                        ? max_chars - taken >= 64
                        : n - copied_from >= 66 && n - pos >= 3 && max_chars - taken >= n - pos);
#endif
        if (chunk || wide || known_faulty) {
            size_t pending = 0;
            bool faulted = known_faulty;  // the chunk at pos is known to hold a fault
            known_faulty = false;
#if defined(PORTRT_UTF8_WIDE_LANES)
            if constexpr (Wide) {
                if (wide && !faulted) {
                    const size_t from = pos;
                    // From the last U+FFFD on, as a text of its own: the
                    // lanes may store again bytes they take to be copied
                    // as they are.
                    pos = copied_from + wide_chunks(Copy ? out + copied_from : nullptr,
                                                    s + copied_from, pos - copied_from,
                                                    n - copied_from, max_chars, &taken, &pending,
                                                    &faulted);
                    if constexpr (Past)
                        wide_first = !faulted || pos - from >= 256;
                }
            }
#endif
            unsigned clean_chunks = 0;
            // A chunk that the wide lanes found faulty at the text's start
            // goes to the walk past faults at once.
            while ((pos >= 2 || (Past && faulted)) && n - pos >= 64 && max_chars - taken >= 64) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + pos));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + pos + 16));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + pos + 32));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + pos + 48));
                unsigned conts = 0;
                const bool ascii =
                    _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0;
                if (faulted || (!(ascii && pending == 0) && !chunk_clean(s, pos, &conts))) {
                    if constexpr (Past) {
                        // From the start of the sequence the chunk before
                        // cut, chunks that tell each malformed sequence
                        // apart go on past them, while they may.
                        const size_t start = pos - pending;
                        const size_t runes_before = taken - (pending != 0);
                        if (n_text - start >= FAULT_CHUNK_TEXT<Copy> &&
                            max_chars - runes_before >= 64 &&
                            (!Copy || room - start - grown >= FAULT_CHUNK_ROOM)) {
                            taken = runes_before;
                            pending = 0;
#if defined(PORTRT_UTF8_WIDE_LANES)
                            if constexpr (Wide)
                                pos = wide_fault_chunks(Copy ? dst : nullptr, s, start, n_text,
                                                        room, max_chars, &taken, &grown,
                                                        FAULT_CHUNKS_CALM, &calm);
                            else
#endif
                                pos = fault_chunks<Copy>(dst, s, start, n_text, room, max_chars,
                                                         &taken, &grown, FAULT_CHUNKS_CALM, &calm);
                            if constexpr (Replace) {
                                // The last bytes, fewer than the walk takes,
                                // in its chunks too where they may all be
                                // replaced.
                                if (!calm && n_text - pos < FAULT_CHUNK_TEXT<Copy> &&
                                    max_chars - taken >= n_text - pos &&
                                    room - pos - grown >= 3 * (n_text - pos)) {
                                    pos = fault_tail(dst, s, pos, n_text, &taken, &grown);
                                    ended = true;
                                }
                            }
                            out = dst + grown;
                            n = Replace && room - grown < n_text ? room - grown : n_text;
                            if constexpr (Replace)
                                copied_from = pos;
                            settled = calm;
                            wide_first = calm;
                            break;
                        }
                    }
                    // At the text's first bytes, with none before them to
                    // check a chunk against, the blocks find the fault.
                    if (Past && pos < 2)
                        break;
                    // The blocks before the first with a fault are taken
                    // up to their last whole sequence, and the scan goes
                    // on to the fault, where the run ends.
                    unsigned fault_bits, overlong3_bits;
                    const unsigned k =
                        first_faulty_block(s, pos, &conts, &fault_bits, &overlong3_bits);
                    const size_t clean_end = pos + 16 * k;
                    const size_t back = k > 0 ? unfinished(s, clean_end) : pending;
                    taken += size_t{16} * k - conts;
                    if (back != 0)
                        taken--;  // the unfinished sequence's lead, counted already
                    // Where the malformed sequence starts: at the first
                    // fault, unless that is the byte after E0, or a byte
                    // that a lead before it wanted as a continuation.
                    const unsigned f = static_cast<unsigned>(__builtin_ctz(fault_bits));
                    const size_t x = clean_end + f;
                    size_t start = x;
                    if ((overlong3_bits >> f) & 1)
                        start = x - 1;
                    else if (!is_continuation(s[x]) && (s[x - 1] >= 0xC0 || s[x - 2] >= 0xE0))
                        start = s[x - 1] >= 0xC0 ? x - 1 : x - 2;
                    // Everything before it is well formed.
                    for (size_t i = clean_end - back; i < start; i++)
                        taken += !is_continuation(s[i]);
                    if constexpr (Copy)
                        memcpy(out + pos - 2, s + pos - 2, start - pos + 2);
                    pos = start;
                    pending = 0;
                    if (Past && past_fault())
                        settled = false;
                    else
                        ended = true;
                    break;
                }
                const size_t tail = ascii ? 0 : unfinished(s, pos + 64);
                if constexpr (Copy) {
                    // The unfinished bytes of the chunk before go in now
                    // (or whole bytes go in again, unchanged).
                    memcpy(out + pos - 2, s + pos - 2, 2);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + pos), a);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + pos + 16), b);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + pos + 32), c);
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + pos + 48), d);
                    memcpy(out + pos + 56 - tail, s + pos + 56 - tail, 8);
                }
                taken += 64 - conts;
                pos += 64;
                pending = tail;
                if (Past && Wide && !wide_first && ++clean_chunks == 4) {
                    wide_first = true;
                    break;  // on from the next sequence's start, in the wide lanes
                }
            }
            // Back to the start of an unfinished sequence, which the chunk
            // counted as a rune.
            if (pending != 0) {
                pos -= pending;
                taken--;
            }
        }
        if (calm)
            continue;  // on in the clean chunks, wide ones first
        if (ended || n - pos < 16)
            break;
        // A block of sixteen from a sequence's start where a chunk cannot
        // go: at the start of the text (whose bytes before it are not to
        // be read), and near the rune limit or the end.
        const size_t blocks_end = pos + 16;
        bool stopped = false;
        while (n - pos >= 16 && pos < blocks_end) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + pos));
            unsigned block_chars = 16;
            unsigned take = 16;
            if (_mm_movemask_epi8(v) != 0)
                take = block_run(v, &block_chars);
            if (take == 0 || max_chars - taken < block_chars) {
                // The scan finds where the run ends, or goes on past the block.
                const size_t before = pos;
                pos = scan_bytes<Copy>(out, s, pos, pos + 16, n, max_chars, &taken);
                if (pos < before + 16) {
                    if (Past && past_fault()) {
                        settled = false;
                        continue;
                    }
                    stopped = true;
                    break;
                }
                settled = true;
                continue;
            }
            if constexpr (Copy) {
                if (take == 16) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + pos), v);
                } else {
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + pos), v);
                    memcpy(out + pos + take - 8, s + pos + take - 8, 8);
                }
            }
            pos += take;
            taken += block_chars;
            settled = true;
        }
        if (stopped)
            break;
    }
#else
    (void)faulty_start;  // the words walk past faults one sequence at a time
    while (n - pos >= 8) {
        uint64_t raw;
        memcpy(&raw, s + pos, 8);
        unsigned take = 0;
        unsigned word_chars = 8;
        if ((raw & TOP) == 0)
            take = 8;  // ASCII: no need to know the order of the bytes
        else
            take = word_run(load_low_first(s + pos), &word_chars);
        if (take == 0 || max_chars - taken < word_chars) {
            const size_t before = pos;
            pos = scan_bytes<Copy>(out, s, pos, pos + 8, n, max_chars, &taken);
            if (pos < before + 8) {
                if (Past && past_fault())
                    continue;
                break;
            }
            continue;
        }
        if constexpr (Copy) {
            if (take == 8) {
                memcpy(out + pos, &raw, 8);
            } else {
                memcpy(out + pos, s + pos, 4);
                memcpy(out + pos + take - 4, s + pos + take - 4, 4);
            }
        }
        pos += take;
        taken += word_chars;
    }
#endif
    // The last bytes one at a time, past malformed sequences too when
    // going past them, whichever lanes took the bytes before.
    for (;;) {
        pos = scan_bytes<Copy>(out, s, pos, n, n, max_chars, &taken);
        if (!(Past && pos < n_text && past_fault()))
            break;
    }
    *chars += taken;
    if constexpr (Replace)
        *grown_out = grown;
    return pos;
}

// The counts of the codec one rune at a time, kept as the reference of the
// bulk counts.
int utf8_rune_count_reference(const char *s);
int utf8_rune_count_n_reference(const char *s, int64_t n);

}  // namespace portrt_utf

#endif
