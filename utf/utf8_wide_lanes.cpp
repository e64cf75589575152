// The wide form of the chunk loop of valid_run (wide_chunks), and the same
// loop over a NUL-ended text whose length is not known yet (text_chunks,
// for %s and the rune counts, which find the NUL with the check): 32-byte
// lanes (AVX2), chosen once, when the program is loaded, by an ifunc
// resolver that asks the processor itself, so that nothing runs before main
// and nothing is kept between calls.  Machines without AVX2 but with SSSE3
// get the same loop in pairs of 16-byte lanes (utf8_ssse3_lanes.cpp), the
// rest the forms that take no chunk, and valid_run's SSE2 loop does the
// work.
//
// Each byte is checked against the one before it by three table lookups
// (pshufb) on the nibbles of the pair: the high and low nibble of the byte
// before, the high nibble of this one.  Each table holds, per nibble, the
// faults that nibble may take part in; a fault is there when all three
// agree:
//   a lead (C0 to FF) followed by no continuation,
//   a continuation after an ASCII byte,
//   E0 followed by 80 to 9F,
//   and, as a mark rather than a fault, a continuation after a
//   continuation, which must be exactly where a three-byte lead stands two
//   bytes before.
// Bytes that are no lead of this codec are faults too: F0 to FF by their
// high nibble, C0 and C1 as the byte before whatever follows them (and by
// themselves at a chunk's end).  A chunk is clean exactly when valid_run's
// SSE2 check finds it so.  The top bit of the lookup by a byte's own high
// nibble is set exactly for continuation bytes, so the runes are counted
// from it.
#include "utf/cpu_lanes.h"
#include "utf/utf8_run.h"

#if defined(PORTRT_UTF8_WIDE_LANES)

#include <immintrin.h>

#include <algorithm>

namespace portrt_utf {
namespace {

// The clean pass's vector, 32 bytes in one AVX2 register, and its
// operations (see utf8_clean_lanes.h).
#define LANES_TARGET target("avx2,popcnt")
#define LANES_OP __attribute__((LANES_TARGET, always_inline)) inline

using Lanes32 = __m256i;

LANES_OP __m256i lanes_loadu(const __m256i *at)
{
    return _mm256_loadu_si256(at);
}
LANES_OP __m256i lanes_load(const __m256i *at)
{
    return _mm256_load_si256(at);
}
LANES_OP void lanes_storeu(__m256i *at, __m256i v)
{
    _mm256_storeu_si256(at, v);
}
LANES_OP __m256i lanes_and(__m256i a, __m256i b)
{
    return _mm256_and_si256(a, b);
}
LANES_OP __m256i lanes_or(__m256i a, __m256i b)
{
    return _mm256_or_si256(a, b);
}
LANES_OP __m256i lanes_xor(__m256i a, __m256i b)
{
    return _mm256_xor_si256(a, b);
}
LANES_OP __m256i lanes_cmpeq8(__m256i a, __m256i b)
{
    return _mm256_cmpeq_epi8(a, b);
}
LANES_OP __m256i lanes_cmpgt8(__m256i a, __m256i b)
{
    return _mm256_cmpgt_epi8(a, b);
}
LANES_OP __m256i lanes_min8(__m256i a, __m256i b)
{
    return _mm256_min_epi8(a, b);
}
LANES_OP int lanes_movemask(__m256i v)
{
    return _mm256_movemask_epi8(v);
}
LANES_OP __m256i lanes_set1(char c)
{
    return _mm256_set1_epi8(c);
}
LANES_OP __m256i lanes_zero()
{
    return _mm256_setzero_si256();
}
LANES_OP __m256i lanes_shuffle(__m256i table, __m256i index)
{
    return _mm256_shuffle_epi8(table, index);
}
LANES_OP __m256i lanes_subs_u8(__m256i a, __m256i b)
{
    return _mm256_subs_epu8(a, b);
}
LANES_OP int lanes_testz(__m256i a, __m256i b)
{
    return _mm256_testz_si256(a, b);
}
template <int N>
LANES_OP __m256i lanes_srli16(__m256i v)
{
    return _mm256_srli_epi16(v, N);
}
template <int N>
LANES_OP __m256i lanes_alignr(__m256i a, __m256i b)
{
    return _mm256_alignr_epi8(a, b, N);
}
template <int M>
LANES_OP __m256i lanes_permute2x128(__m256i a, __m256i b)
{
    return _mm256_permute2x128_si256(a, b, M);
}

__attribute__((LANES_TARGET)) inline __m256i lanes_lookup16(char a0, char a1, char a2, char a3,
                                                            char a4, char a5, char a6, char a7,
                                                            char a8, char a9, char a10, char a11,
                                                            char a12, char a13, char a14, char a15)
{
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15,
                            a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

#include "utf/utf8_clean_lanes.h"

// The bytes the classes are told by, in lanes, made once before a loop.
struct LaneBounds {
    __m256i below_c0, above_ef, c1, above_df, e0, below_a0;
};

__attribute__((target("avx2,popcnt"), always_inline)) inline LaneBounds lane_bounds()
{
    LaneBounds k{_mm256_set1_epi8(-64),
                 _mm256_set1_epi8(-17),
                 _mm256_set1_epi8(static_cast<char>(0xC1)),
                 _mm256_set1_epi8(-33),
                 _mm256_set1_epi8(static_cast<char>(0xE0)),
                 _mm256_set1_epi8(-96)};
    // Kept in registers: otherwise the compiler makes them again in each
    // chunk, on the path that the ASCII test leaves.
    __asm__(""
            : "+x"(k.below_c0), "+x"(k.above_ef), "+x"(k.c1), "+x"(k.above_df), "+x"(k.e0),
              "+x"(k.below_a0));
    return k;
}

// The well-formed leads of the 32 bytes at `at`, by the rule of
// chunk_faults_from, byte by byte in lanes: all of them, and those of three
// bytes.  Reads at[0] to at[33].
struct LaneLeads {
    __m256i good, good3;
};

__attribute__((target("avx2,popcnt"), always_inline)) inline LaneLeads
lane_leads(const LaneBounds &k, const unsigned char *at)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 2));
    const __m256i above_df = _mm256_cmpgt_epi8(x, k.above_df);
    const __m256i lead3 = _mm256_andnot_si256(_mm256_cmpgt_epi8(x, k.above_ef), above_df);
    const __m256i overlong3 =
        _mm256_and_si256(_mm256_cmpeq_epi8(x, k.e0), _mm256_cmpgt_epi8(k.below_a0, y));
    const __m256i cont_y = _mm256_cmpgt_epi8(k.below_c0, y);
    const __m256i good3 =
        _mm256_and_si256(cont_y, _mm256_and_si256(_mm256_andnot_si256(overlong3, lead3),
                                                  _mm256_cmpgt_epi8(k.below_c0, z)));
    const __m256i lead2 = _mm256_andnot_si256(above_df, _mm256_cmpgt_epi8(x, k.c1));
    return {_mm256_or_si256(_mm256_and_si256(cont_y, lead2), good3), good3};
}

// The malformed bytes of the 32 at `at` (bits), from their leads and those
// of the 32 before them, and in *taken the continuations that a lead takes.
// A byte of 0x80 or more is malformed unless it is a well-formed lead or a
// continuation that one (one or two before it) takes, and no byte is both.
__attribute__((target("avx2,popcnt"), always_inline)) inline uint32_t
lane_bad(const unsigned char *at, const LaneLeads &cur, const LaneLeads &before, uint32_t *taken)
{
    // The leads one byte and (of three bytes) two bytes before each byte.
    const __m256i one_back =
        _mm256_alignr_epi8(cur.good, _mm256_permute2x128_si256(before.good, cur.good, 0x21), 15);
    const __m256i two_back =
        _mm256_alignr_epi8(cur.good3, _mm256_permute2x128_si256(before.good3, cur.good3, 0x21), 14);
    const __m256i took = _mm256_or_si256(one_back, two_back);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    *taken = static_cast<uint32_t>(_mm256_movemask_epi8(took));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_xor_si256(v, _mm256_xor_si256(took, cur.good))));
}

// The ChunkFaults of the 64 bytes at `at` (reading to at[65]), from the
// leads of the 32 bytes before them, *leads, which become those of the
// chunk's last 32.
__attribute__((target("avx2,popcnt"), always_inline)) inline ChunkFaults
lane_chunk_faults(const LaneBounds &k, const unsigned char *at, LaneLeads *leads)
{
    const LaneLeads l0 = lane_leads(k, at), l1 = lane_leads(k, at + 32);
    uint32_t taken0, taken1;
    const uint64_t bad =
        lane_bad(at, l0, *leads, &taken0) | uint64_t{lane_bad(at + 32, l1, l0, &taken1)} << 32;
    *leads = l1;
    // A well-formed sequence that the chunk cuts: a lead in byte 63, or a
    // three-byte lead in byte 62.
    const uint32_t good = static_cast<uint32_t>(_mm256_movemask_epi8(l1.good));
    const uint32_t good3 = static_cast<uint32_t>(_mm256_movemask_epi8(l1.good3));
    const unsigned lead63 = good >> 31, lead62 = (good3 >> 30) & 1;
    return {bad, ~(taken0 | uint64_t{taken1} << 32), (lead63 | lead62) | ((good3 >> 31) << 1),
            lead63 | (lead62 << 1)};
}

__attribute__((target("avx2,popcnt"), always_inline)) inline void
copy64_wide(char *q, const unsigned char *s)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
}

// fault_chunks in lanes of 32: the same chunks, found and copied alike.
template <bool Copy>
__attribute__((target("avx2,popcnt"))) size_t
take_faulty(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room, size_t max_chars,
            size_t *taken_io, size_t *grown_io, unsigned clean, bool *calm)
{
    FaultChunkWalk w{pos, *taken_io, *grown_io};
    const LaneBounds bounds = lane_bounds();
    // The well-formed leads of the last 32 bytes before the chunk: none
    // before the walk's first, at the start of a sequence, nor in a chunk
    // without continuations that none is carried out of.
    const LaneLeads no_leads{_mm256_setzero_si256(), _mm256_setzero_si256()};
    LaneLeads leads = no_leads;
    *calm = false;
    while (n - w.pos >= FAULT_CHUNK_TEXT<Copy> && max_chars - w.taken >= 64 &&
           (!Copy || room - w.pos - w.grown >= FAULT_CHUNK_ROOM)) {
        const unsigned char *const at = s + w.pos;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
            leads = no_leads;
            // ASCII, so no sequence is carried into it or out of it.
            if constexpr (Copy) {
                char *const q = dst + w.grown + w.pos;
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
            }
            if (w.ascii_chunk(clean)) {
                *calm = true;
                break;
            }
            continue;
        }
        // A chunk without continuations, none carried into it or out of
        // it, has its bytes of 0x80 or more malformed: each chunk of ASCII
        // text with stray bytes in it.
        const uint64_t cont =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bounds.below_c0, a))) |
            uint64_t{
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bounds.below_c0, b)))}
                << 32;
        ChunkFaults f;
        const bool lone = (cont | w.carry) == 0 && !is_continuation(at[64]);
        if (lone) {
            f = {static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                     uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(b))} << 32,
                 ~uint64_t{0}, 0, 0};
            leads = no_leads;
        } else
            f = lane_chunk_faults(bounds, at, &leads);
        if (Copy && lone) {
            // Malformed bytes without continuations about them, as in ASCII
            // text with stray bytes, come one at a time (and the chunk cuts
            // no sequence): a step for each, its stores one short chain of
            // instructions from the mask, in place of the runs below.
            const unsigned faults = static_cast<unsigned>(__builtin_popcountll(f.bad));
            char *const q = dst + w.grown + w.pos;
            char *const end = q + 64 + 2 * faults;
            const __m256i spill0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end));
            const __m256i spill1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
            const __m128i fffd = _mm_load_si128(reinterpret_cast<const __m128i *>(REPLACEMENTS));
            char *r = q;
            uint64_t bad = f.bad;
            do {
                const unsigned i = static_cast<unsigned>(__builtin_ctzll(bad));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(r + i), fffd);
                copy64_wide(r + i + 3, at + i + 1);
                bad &= bad - 1;
                r += 2;
            } while (bad != 0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(end), spill0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(end + 32), spill1);
            w.grown += 2 * faults;
        } else if (Copy && f.bad == 0) {
            // Whole sequences, the last one perhaps cut (and then put back
            // where the chunks end).
            char *const q = dst + w.grown + w.pos;
            memcpy(w.before, q + 62, 2);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
        } else if constexpr (Copy) {
            // As put_faulty_chunk: the chunk, then at each run of
            // malformed bytes U+FFFD for each and the rest after them; the
            // bytes past the output that the stores reach are put back.
            const unsigned faults = static_cast<unsigned>(__builtin_popcountll(f.bad));
            char *const q = dst + w.grown + w.pos;
            char *const end = q + 64 + 2 * faults;
            memcpy(w.before, end - 2, 2);
            const __m256i spill0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end));
            const __m256i spill1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
            // A run of up to five a step: its length is the ones from its
            // start (bit 63 stands in for the end when the whole chunk is
            // one run), and the bits up to its end are cleared.
            const __m128i fffd = _mm_load_si128(reinterpret_cast<const __m128i *>(REPLACEMENTS));
            char *r = q;
            uint64_t bad = f.bad;
            do {
                const unsigned i = static_cast<unsigned>(__builtin_ctzll(bad));
                const unsigned ones =
                    static_cast<unsigned>(__builtin_ctzll(~(bad >> i) | (uint64_t{1} << 63)));
                const unsigned len = ones < 5 ? ones : 5;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(r + i), fffd);
                copy64_wide(r + i + 3 * len, at + i + len);
                bad &= -(uint64_t{2} << (i + len - 1));
                r += 2 * len;
            } while (bad != 0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(end), spill0);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(end + 32), spill1);
            w.grown += 2 * faults;
        }
        if (w.chunk(f, static_cast<size_t>(__builtin_popcountll(f.runes)), clean)) {
            *calm = true;
            break;
        }
    }
    return w.finish<Copy>(dst, taken_io, grown_io);
}

size_t narrow_fault_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                           size_t max_chars, size_t *taken, size_t *grown, unsigned clean,
                           bool *calm)
{
    return dst != nullptr
               ? fault_chunks<true>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm)
               : fault_chunks<false>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm);
}

size_t narrow_ascii_blocks(const unsigned char *at, size_t room)
{
    return ascii_blocks_sse2(at, room);
}

size_t no_text_chunks(char *, const char *, size_t, size_t *)
{
    return 0;
}

size_t no_wide_chunks(char *, const unsigned char *, size_t pos, size_t, size_t, size_t *, size_t *,
                      bool *)
{
    return pos;
}

// Whether the processor has AVX2 (and popcnt) and the system saves the
// AVX registers.
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline bool has_wide_lanes()
{
    return has_avx2() && has_features(CPUID1_POPCNT);
}

}  // namespace

bool wide_lanes_available()
{
    return has_wide_lanes();
}

size_t wide_chunks_avx2(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
                        size_t *taken, size_t *pending, bool *faulted)
{
    return wide_chunks_here(dst, s, pos, n, max_chars, taken, pending, faulted);
}

size_t wide_fault_chunks_avx2(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                              size_t max_chars, size_t *taken, size_t *grown, unsigned clean,
                              bool *calm)
{
    return dst != nullptr
               ? take_faulty<true>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm)
               : take_faulty<false>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm);
}

size_t ascii_blocks_avx2(const unsigned char *at, size_t room)
{
    return take_ascii_blocks(at, room);
}

size_t text_chunks_avx2(char *dst, const char *text, size_t n, size_t *chars)
{
    return text_chunks_here(dst, text, n, chars);
}

}  // namespace portrt_utf

using WideChunks = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t *,
                              size_t *, bool *);
using AsciiBlocks = size_t (*)(const unsigned char *, size_t);
using FaultChunks = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t,
                               size_t *, size_t *, unsigned, bool *);
using TextChunks = size_t (*)(char *, const char *, size_t, size_t *);

// Run while the program's relocations are applied: before the C library
// has set up the thread or the sanitizers their shadow, so they ask only the
// processor and touch no memory of their own.
extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) WideChunks
portrt_utf_resolve_wide_chunks()
{
    return portrt_utf::has_wide_lanes()    ? portrt_utf::wide_chunks_avx2
           : portrt_utf::has_ssse3_lanes() ? portrt_utf::wide_chunks_ssse3
                                           : portrt_utf::no_wide_chunks;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) FaultChunks
portrt_utf_resolve_fault_chunks()
{
    return portrt_utf::has_wide_lanes() ? portrt_utf::wide_fault_chunks_avx2
                                        : portrt_utf::narrow_fault_chunks;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) AsciiBlocks
portrt_utf_resolve_ascii_blocks()
{
    return portrt_utf::has_wide_lanes() ? portrt_utf::ascii_blocks_avx2
                                        : portrt_utf::narrow_ascii_blocks;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) TextChunks
portrt_utf_resolve_text_chunks()
{
    return portrt_utf::has_wide_lanes()    ? portrt_utf::text_chunks_avx2
           : portrt_utf::has_ssse3_lanes() ? portrt_utf::text_chunks_ssse3
                                           : portrt_utf::no_text_chunks;
}

namespace portrt_utf {

size_t text_chunks(char *dst, const char *text, size_t n, size_t *chars)
    __attribute__((ifunc("portrt_utf_resolve_text_chunks")));

size_t wide_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
                   size_t *taken, size_t *pending, bool *faulted)
    __attribute__((ifunc("portrt_utf_resolve_wide_chunks")));

size_t ascii_blocks(const unsigned char *at, size_t room)
    __attribute__((ifunc("portrt_utf_resolve_ascii_blocks")));

size_t wide_fault_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                         size_t max_chars, size_t *taken, size_t *grown, unsigned clean, bool *calm)
    __attribute__((ifunc("portrt_utf_resolve_fault_chunks")));

}  // namespace portrt_utf

#endif
