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
// bytes.  From the bytes x and the ones one (y) and two (z) after each;
// lane_leads loads them, reading at[0] to at[33].
struct LaneLeads {
    __m256i good, good3;
};

__attribute__((target("avx2,popcnt"), always_inline)) inline LaneLeads
lane_leads_of(const LaneBounds &k, __m256i x, __m256i y, __m256i z)
{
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

__attribute__((target("avx2,popcnt"), always_inline)) inline LaneLeads
lane_leads(const LaneBounds &k, const unsigned char *at)
{
    return lane_leads_of(k, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 2)));
}

// The top bits of the 64 bytes lo, hi, one bit each, lo's first byte
// lowest.
__attribute__((target("avx2,popcnt"), always_inline)) inline uint64_t mask64(__m256i lo, __m256i hi)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32;
}

// The ChunkFaults of the 64 bytes at `at` (reading to at[65]), from the
// carry of the chunk before, as chunk_faults_from finds them: the leads in
// lanes, the rest in the masks of their bytes.  A byte of 0x80 or more is
// malformed unless it is a well-formed lead or a continuation that one
// (one or two before it) takes, and no byte is both.
__attribute__((target("avx2,popcnt"), always_inline)) inline ChunkFaults
lane_chunk_faults(const LaneBounds &k, const unsigned char *at, uint64_t carry)
{
    const LaneLeads l0 = lane_leads(k, at), l1 = lane_leads(k, at + 32);
    const uint64_t good = mask64(l0.good, l1.good), good3 = mask64(l0.good3, l1.good3);
    const uint64_t high = mask64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32)));
    return faults_of_leads(good, good3, high, carry);
}

__attribute__((target("avx2,popcnt"), always_inline)) inline void
copy64_wide(char *q, const unsigned char *s)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
}

// One malformed byte, at[i] (at[-2] and on may be read when i >= 2): its
// U+FFFD at r + i and the chunk's bytes after it behind that, to at[63]
// (bytes past it may be stored too).  From byte 2 on, in two stores: the 32
// bytes from at + i - 2, their first three made EF BF BD, then the 32 after
// them; stores are what these steps mostly wait for.
__attribute__((target("avx2,popcnt"), always_inline)) inline void
replace_byte(char *r, const unsigned char *at, unsigned i, __m128i fffd)
{
    if (i >= 2) [[likely]] {
        const __m256i first3 =
            _mm256_setr_epi8(-128, -128, -128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m256i v =
            _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + i - 2)),
                               _mm256_castsi128_si256(fffd), first3);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + i), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + i + 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + i + 30)));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r + i), fffd);
        copy64_wide(r + i + 3, at + i + 1);
    }
}

// Bytes of 0x80 (taken by a blend) and then none: from FIRST_OF[15 - k],
// the first k of 32 bytes.
alignas(16) constexpr signed char FIRST_OF[47] = {-128, -128, -128, -128, -128, -128, -128, -128,
                                                  -128, -128, -128, -128, -128, -128, -128};

// As replace_byte, for a run of len <= 5 malformed bytes from at[i] (and
// at[i - 2 * len] may be read when i >= 2 * len): the U+FFFD of each, then
// the bytes after them.
__attribute__((target("avx2,popcnt"), always_inline)) inline void
replace_run(char *r, const unsigned char *at, unsigned i, unsigned len, __m128i fffd)
{
    if (i >= 2 * len) [[likely]] {
        const __m256i first =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(FIRST_OF + 15 - 3 * len));
        const unsigned char *const from = at + i - 2 * len;
        const __m256i v =
            _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)),
                               _mm256_castsi128_si256(fffd), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + i), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + i + 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32)));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r + i), fffd);
        copy64_wide(r + i + 3 * len, at + i + len);
    }
}

// The chunk at `at`, stored at r, with each malformed byte of bad (none
// side by side) U+FFFD and the rest of the chunk after it two bytes on: one
// a step, the shortest chain from the mask to the stores.
__attribute__((target("avx2,popcnt"), always_inline)) inline void
put_lone_faults(char *r, const unsigned char *at, uint64_t bad)
{
    const __m128i fffd = _mm_load_si128(reinterpret_cast<const __m128i *>(REPLACEMENTS));
    do {
        replace_byte(r, at, static_cast<unsigned>(__builtin_ctzll(bad)), fffd);
        bad &= bad - 1;
        r += 2;
    } while (bad != 0);
}

// The 64 bytes of the output past a faulty chunk's end that its stores
// may reach, kept to be put back.
struct Spill {
    __m256i lo, hi;
};

__attribute__((target("avx2,popcnt"), always_inline)) inline Spill keep_spill(const char *end)
{
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(end)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end + 32))};
}

__attribute__((target("avx2,popcnt"), always_inline)) inline void put_back(char *end,
                                                                           const Spill &spill)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(end), spill.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(end + 32), spill.hi);
}

// One chunk of fault_chunks in lanes of 32, at w.pos (w.carry what the
// chunk before carries into it): found, copied when Copy is set, and added
// to w.  Returns
// whether it makes `clean` chunks in a row without a fault.  Far says that
// two chunks more surely follow it, so that what it stores past its output
// is stored again by the next chunk, which is not the last one either: then
// nothing is put back, nor are the output's bytes under a sequence that it
// cuts kept (only the walk's last chunk puts those back).
template <bool Copy, bool Far>
__attribute__((target("avx2,popcnt"), always_inline)) inline bool
take_chunk(char *dst, const unsigned char *s, const LaneBounds &bounds, FaultChunkWalk &w,
           unsigned clean)
{
    const unsigned char *const at = s + w.pos;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
        // ASCII, so no sequence is carried into it or out of it.
        if constexpr (Copy) {
            char *const q = dst + w.grown + w.pos;
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
        }
        return w.ascii_chunk(clean);
    }
    // A chunk without continuations, none carried into it or out of
    // it, has its bytes of 0x80 or more malformed: each chunk of ASCII
    // text with stray bytes in it.  (Continuations, 80 to BF, are the
    // bytes below C0 as signed bytes, and the least of each pair of bytes
    // is one if either is.)
    const bool conts =
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(bounds.below_c0, _mm256_min_epi8(a, b))) != 0;
    ChunkFaults f;
    const bool lone = !conts && w.carry == 0 && !is_continuation(at[64]);
    if (lone)
        f = {static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                 uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(b))} << 32,
             ~uint64_t{0}, 0, 0};
    else
        f = lane_chunk_faults(bounds, at, w.carry);
    if (Copy && lone) {
        // Malformed bytes without continuations about them, as in ASCII
        // text with stray bytes, come one at a time (and the chunk cuts
        // no sequence): a step for each, its stores one short chain of
        // instructions from the mask, in place of the runs below.
        const unsigned faults = static_cast<unsigned>(__builtin_popcountll(f.bad));
        char *const q = dst + w.grown + w.pos;
        char *const end = q + 64 + 2 * faults;
        Spill spill;
        if constexpr (!Far)
            spill = keep_spill(end);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
        put_lone_faults(q, at, f.bad);
        if constexpr (!Far)
            put_back(end, spill);
        w.grown += 2 * faults;
    } else if (Copy && f.bad == 0) {
        // Whole sequences, the last one perhaps cut (and then put back
        // where the chunks end).
        char *const q = dst + w.grown + w.pos;
        if constexpr (!Far)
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
        Spill spill;
        if constexpr (!Far) {
            memcpy(w.before, end - 2, 2);
            spill = keep_spill(end);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), b);
        uint64_t bad = f.bad;
        if ((bad & (bad << 1)) == 0)
            // No two malformed bytes side by side, as where they are few.
            put_lone_faults(q, at, bad);
        else {
            const __m128i fffd = _mm_load_si128(reinterpret_cast<const __m128i *>(REPLACEMENTS));
            char *r = q;
            // A run of up to five a step: its length is the ones from its
            // start (bit 63 stands in for the end when the whole chunk is
            // one run), and the bits up to its end are cleared.
            do {
                const unsigned i = static_cast<unsigned>(__builtin_ctzll(bad));
                const unsigned ones =
                    static_cast<unsigned>(__builtin_ctzll(~(bad >> i) | (uint64_t{1} << 63)));
                const unsigned len = ones < 5 ? ones : 5;
                replace_run(r, at, i, len, fffd);
                bad &= -(uint64_t{2} << (i + len - 1));
                r += 2 * len;
            } while (bad != 0);
        }
        if constexpr (!Far)
            put_back(end, spill);
        w.grown += 2 * faults;
    }
    if constexpr (Far) {
        // As w.chunk, but for the sequence that the chunk cuts, which only
        // the walk's last chunk (never one of these) leaves to the next.
        w.taken += static_cast<size_t>(__builtin_popcountll(f.runes));
        w.pos += 64;
        w.carry = f.carry;
        w.quiet = f.bad == 0 ? w.quiet + 1 : 0;
        return false;
    } else
        return w.chunk(f, static_cast<size_t>(__builtin_popcountll(f.runes)), clean);
}

// fault_chunks in lanes of 32: the same chunks, found and copied alike.
// While two chunks more surely follow (the text, the room and the rune
// limit have them, and too few clean chunks in a row to end the walk), a
// chunk puts back nothing that it stores past its output: the next one
// stores there again.
template <bool Copy>
__attribute__((target("avx2,popcnt"))) size_t
take_faulty(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room, size_t max_chars,
            size_t *taken_io, size_t *grown_io, unsigned clean, bool *calm)
{
    FaultChunkWalk w{pos, *taken_io, *grown_io};
    const LaneBounds bounds = lane_bounds();
    *calm = false;
    // Each chunk takes 64 bytes of text, 64 runes at most and 192 bytes of
    // room at most.
    constexpr size_t most_room = Copy ? 3 * 64 : 0;
    for (;;) {
        // The chunks that surely have two more after them, taken in a row
        // without a test of their own.
        size_t sure = w.quiet + 2 < clean ? clean - 2 - w.quiet : 0;
        sure = std::min(sure, n - w.pos >= FAULT_CHUNK_TEXT<Copy> + 2 * 64
                                  ? (n - w.pos - FAULT_CHUNK_TEXT<Copy> - 2 * 64) / 64 + 1
                                  : 0);
        sure = std::min(
            sure, max_chars - w.taken >= 3 * 64 ? (max_chars - w.taken - 3 * 64) / 64 + 1 : 0);
        if constexpr (Copy)
            sure = std::min(
                sure,
                room - w.pos - w.grown >= FAULT_CHUNK_ROOM + 2 * most_room
                    ? (room - w.pos - w.grown - FAULT_CHUNK_ROOM - 2 * most_room) / most_room + 1
                    : 0);
        if (sure != 0) {
            for (; sure != 0; sure--)
                take_chunk<Copy, true>(dst, s, bounds, w, clean);
            continue;
        }
        if (!(n - w.pos >= FAULT_CHUNK_TEXT<Copy> && max_chars - w.taken >= 64 &&
              (!Copy || room - w.pos - w.grown >= FAULT_CHUNK_ROOM)))
            break;
        if (take_chunk<Copy, false>(dst, s, bounds, w, clean)) {
            *calm = true;
            break;
        }
    }
    return w.finish<Copy>(dst, taken_io, grown_io);
}

// The rest of the page of `at` (readable is that page's end) holds a NUL.
// The loads are aligned and within the page.
__attribute__((target("avx2,popcnt"), no_sanitize_address)) inline bool
nul_before(const unsigned char *at, uintptr_t readable)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i *const b = reinterpret_cast<const __m256i *>(readable - 128);
    // (No lambda for the loads: it would be a function of its own, whose
    // loads the address checker is told of.)
    uint32_t z[4];
    for (int i = 0; i < 4; i++)
        z[i] = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(b + i), zero)));
    const uint64_t lo = z[0] | uint64_t{z[1]} << 32;
    const uint64_t hi = z[2] | uint64_t{z[3]} << 32;
    const size_t d = static_cast<size_t>(reinterpret_cast<uintptr_t>(at) - (readable - 128));
    return d >= 64 ? (hi >> (d - 64)) != 0 : (lo >> d) != 0 || hi != 0;
}

// The runes of a NUL-ended text from s[pos] (the start of a sequence, which
// the text reaches), malformed sequences counted one each, in chunks of 64
// bytes up to its NUL or to n (at most n bytes are counted, and a rune that
// n cuts ends the count, as in utf8_rune_count_n).  A byte starts a rune
// unless it is a continuation that a well-formed lead one or two bytes
// before it takes (chunk_faults_from), so a chunk's runes are 64 less those
// continuations, and only the leads of its last two bytes are carried into
// the next: nothing else is kept from chunk to chunk, and nothing stored.  A chunk without continuations (none after it
// either), as in ASCII with stray bytes, has 64 runes whatever its bytes of
// 0x80 or more are, and is tested for that alone.  A chunk is read only
// when the text reaches its page, or the rest of the page before holds no
// NUL (so the text goes on into it); bytes past the NUL in that page are
// read and ignored, which is why the address checker is not told of them.
// Ends at the NUL, at n, at a rune that n cuts, or at the start of a
// sequence (one the last chunk cut is given back) where the lanes cannot
// go on; adds the runes before that to *chars and returns it.
__attribute__((target("avx2,popcnt"), no_sanitize_address)) size_t
take_count(const unsigned char *s, size_t pos, size_t n, size_t *chars)
{
    const LaneBounds k = lane_bounds();
    const __m256i zero = _mm256_setzero_si256();
    size_t count = 0;
    uint64_t carry = 0;
    unsigned cut = 0;
    // The continuations of the chunk at `at` that well-formed leads take,
    // those before it (carry) too; *next gets the carry of the next.
    const auto taken_at = [&](const unsigned char *at, __m256i a, __m256i b, uint64_t *next)
        __attribute__((target("avx2,popcnt"), always_inline))
    {
        const LaneLeads l0 = lane_leads_of(k, a, load32_past_nul(at + 1), load32_past_nul(at + 2));
        const LaneLeads l1 =
            lane_leads_of(k, b, load32_past_nul(at + 33), load32_past_nul(at + 34));
        const uint64_t good = mask64(l0.good, l1.good), good3 = mask64(l0.good3, l1.good3);
        const ChunkFaults f = faults_of_leads(good, good3, 0, carry);
        *next = f.carry;
        cut = f.cut;
        return ~f.runes;
    };
    // The runes of the chunk at pos before bit z of it (the NUL, or where n
    // ends the count): no lead before that takes a byte past it.
    const auto end_at = [&](unsigned z, uint64_t taken) {
        count += z - static_cast<size_t>(__builtin_popcountll(taken & ((uint64_t{1} << z) - 1)));
        pos += z;
        cut = 0;
    };
    // Whether the chunk at `at` (its bytes a, b) has no continuation nor
    // NUL, nor a continuation after it: continuations are the bytes below
    // C0 as signed bytes, and the least of each pair of bytes is one if
    // either is; NULs likewise the least as unsigned bytes.
    const auto quiet = [&](const unsigned char *at, __m256i a, __m256i b)
        __attribute__((target("avx2,popcnt"), always_inline))
    {
        const __m256i least = _mm256_min_epi8(_mm256_min_epi8(a, b), load32_past_nul(at + 33));
        const __m256i odd = _mm256_or_si256(_mm256_cmpgt_epi8(k.below_c0, least),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), zero));
        return _mm256_testz_si256(odd, odd) != 0;
    };
    // The end of the pages that the text is known to reach.
    uintptr_t readable = (reinterpret_cast<uintptr_t>(s + pos) | 4095) + 1;
    for (;;) {
        // The chunks that the page and n have 66 bytes for, the quiet
        // ones tested for that alone.
        const size_t stop =
            std::min(n, static_cast<size_t>(readable - reinterpret_cast<uintptr_t>(s)));
        // The last chunk start that they have, plus one (0 for none).
        const size_t ends_at = stop >= 66 ? stop - 65 : 0;
        for (; pos < ends_at; pos += 64) {
            const unsigned char *const at = s + pos;
            const __m256i a = load32_past_nul(at);
            const __m256i b = load32_past_nul(at + 32);
            if (!quiet(at, a, b)) [[likely]] {
                uint64_t next;
                const uint64_t taken = taken_at(at, a, b, &next);
                const uint64_t nuls =
                    mask64(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero));
                if (nuls != 0) {
                    end_at(static_cast<unsigned>(__builtin_ctzll(nuls)), taken);
                    *chars += count;
                    return pos;
                }
                count += 64 - static_cast<size_t>(__builtin_popcountll(taken));
                carry = next;
                continue;
            }
            // And the quiet ones after it, in a loop of their own.
            const size_t from = pos;
            do
                pos += 64;
            while (pos < ends_at &&
                   quiet(s + pos, load32_past_nul(s + pos), load32_past_nul(s + pos + 32)));
            count += pos - from;
            carry = 0;
            cut = 0;
            pos -= 64;  // the loop's step
        }
        const unsigned char *const at = s + pos;
        const size_t left = n - pos;
        if (readable - reinterpret_cast<uintptr_t>(at) >= 66) {
            // Fewer than 66 bytes before n: the count ends in this chunk,
            // at the NUL, at the first rune that n cuts (a byte of 0x80 or
            // more last, or one of E0 or more next to last, as
            // utf8_full_rune tells), or at n.
            if (left == 0)
                break;
            const __m256i a = load32_past_nul(at);
            const __m256i b = load32_past_nul(at + 32);
            uint64_t next;
            const uint64_t taken = taken_at(at, a, b, &next);
            uint64_t cuts = 0;
            if (left <= 64 && at[left - 1] >= 0x80)
                cuts |= uint64_t{1} << (left - 1);
            if (left >= 2 && at[left - 2] >= 0xE0)
                cuts |= uint64_t{1} << (left - 2);
            const uint64_t past = left < 64 ? ~uint64_t{0} << left : 0;
            const uint64_t ends = mask64(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)) |
                                  (cuts & ~taken) | past;
            if (ends != 0) {
                end_at(static_cast<unsigned>(__builtin_ctzll(ends)), taken);
                break;
            }
            // 64 or 65 left, and no rune cut: the last byte, if any, next.
            count += 64 - static_cast<size_t>(__builtin_popcountll(taken));
            carry = next;
            pos += 64;
            continue;
        }
        // On into the next page only where the text and n go on there.
        if (left < 66 || nul_before(at, readable))
            break;  // the last bytes, one sequence at a time
        readable += 4096;
    }
    if (cut != 0) {
        pos -= cut;
        count--;  // its lead, counted
    }
    *chars += count;
    return pos;
}

size_t narrow_fault_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                           size_t max_chars, size_t *taken, size_t *grown, unsigned clean,
                           bool *calm)
{
    return dst != nullptr
               ? fault_chunks<true>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm)
               : fault_chunks<false>(dst, s, pos, n, room, max_chars, taken, grown, clean, calm);
}

size_t narrow_ascii_extent(const unsigned char *at, size_t room)
{
    return ascii_extent_sse2(at, room);
}

size_t no_text_chunks(char *, const char *, size_t, size_t *)
{
    return 0;
}

size_t no_ascii_copy(char *, const unsigned char *, size_t)
{
    return 0;
}

size_t no_count_chunks(const char *, size_t pos, size_t, size_t *)
{
    return pos;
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

size_t ascii_copy_avx2(char *dst, const unsigned char *s, size_t n)
{
    return take_ascii_copy(dst, s, n);
}

size_t count_chunks_avx2(const char *text, size_t pos, size_t n, size_t *chars)
{
    return take_count(reinterpret_cast<const unsigned char *>(text), pos, n, chars);
}

size_t ascii_extent_avx2(const unsigned char *at, size_t room)
{
    return take_ascii_extent(at, room);
}

size_t text_chunks_avx2(char *dst, const char *text, size_t n, size_t *chars)
{
    return text_chunks_here(dst, text, n, chars);
}

}  // namespace portrt_utf

using WideChunks = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t *,
                              size_t *, bool *);
using AsciiExtent = size_t (*)(const unsigned char *, size_t);
using FaultChunks = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t,
                               size_t *, size_t *, unsigned, bool *);
using TextChunks = size_t (*)(char *, const char *, size_t, size_t *);
using AsciiCopy = size_t (*)(char *, const unsigned char *, size_t);

using CountChunks = size_t (*)(const char *, size_t, size_t, size_t *);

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

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) AsciiExtent
portrt_utf_resolve_ascii_extent()
{
    return portrt_utf::has_wide_lanes() ? portrt_utf::ascii_extent_avx2
                                        : portrt_utf::narrow_ascii_extent;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) AsciiCopy
portrt_utf_resolve_ascii_copy()
{
    return portrt_utf::has_wide_lanes()    ? portrt_utf::ascii_copy_avx2
           : portrt_utf::has_ssse3_lanes() ? portrt_utf::ascii_copy_ssse3
                                           : portrt_utf::no_ascii_copy;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) TextChunks
portrt_utf_resolve_text_chunks()
{
    return portrt_utf::has_wide_lanes()    ? portrt_utf::text_chunks_avx2
           : portrt_utf::has_ssse3_lanes() ? portrt_utf::text_chunks_ssse3
                                           : portrt_utf::no_text_chunks;
}

extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) CountChunks
portrt_utf_resolve_count_chunks()
{
    return portrt_utf::has_wide_lanes() ? portrt_utf::count_chunks_avx2
                                        : portrt_utf::no_count_chunks;
}

namespace portrt_utf {

size_t count_chunks(const char *text, size_t pos, size_t n, size_t *chars)
    __attribute__((ifunc("portrt_utf_resolve_count_chunks")));

size_t text_chunks(char *dst, const char *text, size_t n, size_t *chars)
    __attribute__((ifunc("portrt_utf_resolve_text_chunks")));

size_t ascii_copy(char *dst, const unsigned char *s, size_t n)
    __attribute__((ifunc("portrt_utf_resolve_ascii_copy")));

size_t wide_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
                   size_t *taken, size_t *pending, bool *faulted)
    __attribute__((ifunc("portrt_utf_resolve_wide_chunks")));

size_t ascii_extent(const unsigned char *at, size_t room)
    __attribute__((ifunc("portrt_utf_resolve_ascii_extent")));

size_t wide_fault_chunks(char *dst, const unsigned char *s, size_t pos, size_t n, size_t room,
                         size_t max_chars, size_t *taken, size_t *grown, unsigned clean, bool *calm)
    __attribute__((ifunc("portrt_utf_resolve_fault_chunks")));

}  // namespace portrt_utf

#endif
