// The clean pass of the wide lanes (utf8_clean_lanes.h) for x86-64
// processors with SSSE3 but no AVX2: the same 32-byte vector as two 16-byte
// registers, each operation done on both halves.  The AVX2 instructions the
// pass uses treat the halves apart anyway (pshufb, palignr), so this form
// computes exactly the same bytes, in twice the instructions; that is still
// far fewer than valid_run's SSE2 loop, which compares byte classes one by
// one.  utf8_wide_lanes.cpp's resolvers choose it where AVX2 is missing.
#include "utf/cpu_lanes.h"
#include "utf/utf8_run.h"

#if defined(PORTRT_UTF8_WIDE_LANES)

#include <tmmintrin.h>

#include <algorithm>

namespace portrt_utf {
namespace {

#define LANES_TARGET target("ssse3,popcnt")
#define LANES_OP __attribute__((LANES_TARGET, always_inline)) inline

struct Lanes32 {
    __m128i lo, hi;
};

LANES_OP Lanes32 lanes_loadu(const Lanes32 *at)
{
    const __m128i *const p = reinterpret_cast<const __m128i *>(at);
    return {_mm_loadu_si128(p), _mm_loadu_si128(p + 1)};
}
LANES_OP Lanes32 lanes_load(const Lanes32 *at)
{
    const __m128i *const p = reinterpret_cast<const __m128i *>(at);
    return {_mm_load_si128(p), _mm_load_si128(p + 1)};
}
LANES_OP void lanes_storeu(Lanes32 *at, Lanes32 v)
{
    __m128i *const p = reinterpret_cast<__m128i *>(at);
    _mm_storeu_si128(p, v.lo);
    _mm_storeu_si128(p + 1, v.hi);
}
LANES_OP Lanes32 lanes_and(Lanes32 a, Lanes32 b)
{
    return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)};
}
LANES_OP Lanes32 lanes_or(Lanes32 a, Lanes32 b)
{
    return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)};
}
LANES_OP Lanes32 lanes_xor(Lanes32 a, Lanes32 b)
{
    return {_mm_xor_si128(a.lo, b.lo), _mm_xor_si128(a.hi, b.hi)};
}
LANES_OP Lanes32 lanes_cmpeq8(Lanes32 a, Lanes32 b)
{
    return {_mm_cmpeq_epi8(a.lo, b.lo), _mm_cmpeq_epi8(a.hi, b.hi)};
}
LANES_OP Lanes32 lanes_cmpgt8(Lanes32 a, Lanes32 b)
{
    return {_mm_cmpgt_epi8(a.lo, b.lo), _mm_cmpgt_epi8(a.hi, b.hi)};
}
// The signed minimum (pminsb is SSE4.1): the unsigned one of the bytes with
// their top bits flipped, flipped back.
LANES_OP Lanes32 lanes_min8(Lanes32 a, Lanes32 b)
{
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
    const auto min = [&](__m128i x, __m128i y) {
        return _mm_xor_si128(_mm_min_epu8(_mm_xor_si128(x, top), _mm_xor_si128(y, top)), top);
    };
    return {min(a.lo, b.lo), min(a.hi, b.hi)};
}
LANES_OP int lanes_movemask(Lanes32 v)
{
    const unsigned lo = static_cast<unsigned>(_mm_movemask_epi8(v.lo));
    const unsigned hi = static_cast<unsigned>(_mm_movemask_epi8(v.hi));
    return static_cast<int>(lo | hi << 16);
}
LANES_OP Lanes32 lanes_set1(char c)
{
    const __m128i v = _mm_set1_epi8(c);
    return {v, v};
}
LANES_OP Lanes32 lanes_zero()
{
    return {_mm_setzero_si128(), _mm_setzero_si128()};
}
LANES_OP Lanes32 lanes_shuffle(Lanes32 table, Lanes32 index)
{
    return {_mm_shuffle_epi8(table.lo, index.lo), _mm_shuffle_epi8(table.hi, index.hi)};
}
LANES_OP Lanes32 lanes_subs_u8(Lanes32 a, Lanes32 b)
{
    return {_mm_subs_epu8(a.lo, b.lo), _mm_subs_epu8(a.hi, b.hi)};
}
// Whether a & b is zero (ptest is SSE4.1).
LANES_OP int lanes_testz(Lanes32 a, Lanes32 b)
{
    const __m128i both = _mm_or_si128(_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_setzero_si128())) == 0xFFFF;
}
template <int N>
LANES_OP Lanes32 lanes_srli16(Lanes32 v)
{
    return {_mm_srli_epi16(v.lo, N), _mm_srli_epi16(v.hi, N)};
}
template <int N>
LANES_OP Lanes32 lanes_alignr(Lanes32 a, Lanes32 b)
{
    return {_mm_alignr_epi8(a.lo, b.lo, N), _mm_alignr_epi8(a.hi, b.hi, N)};
}
// One half of the permute: 0 and 1 a's halves, 2 and 3 b's.
template <int S>
LANES_OP __m128i half_of(Lanes32 a, Lanes32 b)
{
    static_assert(S >= 0 && S <= 3, "no zeroing");
    if constexpr (S == 0)
        return a.lo;
    else if constexpr (S == 1)
        return a.hi;
    else if constexpr (S == 2)
        return b.lo;
    else
        return b.hi;
}
template <int M>
LANES_OP Lanes32 lanes_permute2x128(Lanes32 a, Lanes32 b)
{
    return {half_of<(M & 15)>(a, b), half_of<(M >> 4)>(a, b)};
}
__attribute__((LANES_TARGET)) inline Lanes32 lanes_lookup16(char a0, char a1, char a2, char a3,
                                                            char a4, char a5, char a6, char a7,
                                                            char a8, char a9, char a10, char a11,
                                                            char a12, char a13, char a14, char a15)
{
    const __m128i v =
        _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
    return {v, v};
}

#include "utf/utf8_clean_lanes.h"

}  // namespace

bool ssse3_lanes_available()
{
    return has_ssse3_lanes();
}

size_t wide_chunks_ssse3(char *dst, const unsigned char *s, size_t pos, size_t n, size_t max_chars,
                         size_t *taken, size_t *pending, bool *faulted)
{
    return wide_chunks_here(dst, s, pos, n, max_chars, taken, pending, faulted);
}

size_t ascii_copy_ssse3(char *dst, const unsigned char *s, size_t n)
{
    return take_ascii_copy(dst, s, n);
}

size_t ascii_extent_ssse3(const unsigned char *at, size_t room)
{
    return take_ascii_extent(at, room);
}

size_t text_chunks_ssse3(char *dst, const char *text, size_t n, size_t *chars)
{
    return text_chunks_here(dst, text, n, chars);
}

}  // namespace portrt_utf

#endif
