// What the processor offers beyond the SSE2 every x86-64 has, asked of it
// directly.  For ifunc resolvers, which run while the program is loaded:
// before relocations are done and before sanitizers have their shadow, so
// everything here is inlined into the resolver and nothing is instrumented.
// Internal to the codec.
#ifndef PORTRT_UTF_CPU_LANES_H
#define PORTRT_UTF_CPU_LANES_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

namespace portrt_utf {

// The cpuid instruction, its registers as values: cpuid.h's helpers take
// pointers, which sanitizers check against a shadow that is not there yet
// when a resolver runs.
struct CpuidRegs {
    unsigned a, b, c, d;
};

__attribute__((always_inline, no_sanitize("address", "undefined"))) inline CpuidRegs
cpuid(unsigned leaf)
{
    CpuidRegs r;
    __asm__("cpuid" : "=a"(r.a), "=b"(r.b), "=c"(r.c), "=d"(r.d) : "a"(leaf), "c"(0u));
    return r;
}

constexpr unsigned CPUID1_SSSE3 = 1u << 9;
constexpr unsigned CPUID1_POPCNT = 1u << 23;

// Whether every feature bit of `bits` is set in leaf 1's ecx.
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline bool
has_features(unsigned bits)
{
    return (cpuid(1).c & bits) == bits;
}

// AVX2, and a system that saves the AVX registers (XCR0 bits 1 and 2).
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline bool has_avx2()
{
    if (cpuid(0).a < 7)
        return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if (!has_features(osxsave | avx))
        return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u)
        return false;
    return (cpuid(7).b & (1u << 5)) != 0;
}

// SSSE3 and popcnt, which every x86-64 processor with AVX2 has too.
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline bool has_ssse3_lanes()
{
    return has_features(CPUID1_SSSE3 | CPUID1_POPCNT);
}

}  // namespace portrt_utf

#endif
#endif
