// The forms of copy_down.  Each step loads its bytes before it stores
// them, and the steps go down from the end, so that a step's loads lie
// below every store made before them: with the destination just past the
// source (modulo a page), those stores are at most a few dozen bytes above
// the loads in their low address bits, never on them.
#include "fmt/copy_down.h"

#include "utf/cpu_lanes.h"

#if defined(PORTRT_UTF8_WIDE_LANES)
#include <immintrin.h>
#endif

namespace portrt_fmt {

namespace {

// Sixteen bytes held as a value, moved with fixed-size memcpy calls (one
// load and one store each where the machine has such registers).
struct Block {
    unsigned char b[16];
};

inline Block load16(const char *at)
{
    Block v;
    memcpy(&v, at, sizeof v);
    return v;
}

inline void store16(char *at, const Block &v)
{
    memcpy(at, &v, sizeof v);
}

}  // namespace

void copy_down_plain(char *dst, const char *src, size_t n)
{
    // The first 64 bytes are loaded now and stored last; the steps take 64
    // bytes each from the end down, the last of them overlapping those.
    const Block h0 = load16(src), h1 = load16(src + 16), h2 = load16(src + 32),
                h3 = load16(src + 48);
    for (size_t i = n; i > 64; i -= 64) {
        const Block a = load16(src + i - 64), b = load16(src + i - 48), c = load16(src + i - 32),
                    d = load16(src + i - 16);
        store16(dst + i - 16, d);
        store16(dst + i - 32, c);
        store16(dst + i - 48, b);
        store16(dst + i - 64, a);
    }
    store16(dst + 48, h3);
    store16(dst + 32, h2);
    store16(dst + 16, h1);
    store16(dst, h0);
}

#if defined(PORTRT_UTF8_WIDE_LANES)

__attribute__((target("avx2"), always_inline)) inline __m256i load32(const char *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

// The steps' stores at multiples of 32 in the destination, so that none is
// split between cache lines; the 64 bytes at each end go in unaligned, the
// top ones first and the bottom ones last.
__attribute__((target("avx2"))) void copy_down_avx2(char *dst, const char *src, size_t n)
{
    const __m256i h0 = load32(src), h1 = load32(src + 32);
    const __m256i t0 = load32(src + n - 64), t1 = load32(src + n - 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + n - 32), t1);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + n - 64), t0);
    for (size_t i = n - (reinterpret_cast<uintptr_t>(dst + n) & 31); i > 64; i -= 64) {
        const __m256i a = load32(src + i - 64), b = load32(src + i - 32);
        _mm256_store_si256(reinterpret_cast<__m256i *>(dst + i - 32), b);
        _mm256_store_si256(reinterpret_cast<__m256i *>(dst + i - 64), a);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32), h1);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), h0);
    _mm256_zeroupper();
}

bool copy_down_avx2_available()
{
    return portrt_utf::has_avx2();
}

#endif

}  // namespace portrt_fmt

#if defined(PORTRT_UTF8_WIDE_LANES)

using CopyDown = void (*)(char *, const char *, size_t);

// Run while the program's relocations are applied: it asks only the
// processor and touches no memory of its own.
extern "C" __attribute__((no_sanitize("address", "undefined"), no_stack_protector)) CopyDown
portrt_fmt_resolve_copy_down()
{
    return portrt_utf::has_avx2() ? portrt_fmt::copy_down_avx2 : portrt_fmt::copy_down_plain;
}

namespace portrt_fmt {

void copy_down(char *dst, const char *src, size_t n)
    __attribute__((ifunc("portrt_fmt_resolve_copy_down")));

}  // namespace portrt_fmt

#endif
