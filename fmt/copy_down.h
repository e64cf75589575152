// Long copies whose destination lies a little past the source within a
// page.  glibc's memcpy copies blocks of about 3 KiB to 512 KiB with a
// string move (rep movsb) on processors that do that well, and on AMD EPYC
// that move runs 14 to 25 times slower when the destination's address is 1
// to 31 bytes past the source's modulo 4096 (and up to 1.5 times slower
// at up to 127): its loads seem to wait for the stores it has just made to
// the same low twelve address bits (4 KiB aliasing).  Whether two buffers
// of a format lie so is up to where malloc puts them, so such copies go
// from the end down instead (copy_down), each step's loads below all the
// stores made before them.
#ifndef PORTRT_FMT_COPY_DOWN_H
#define PORTRT_FMT_COPY_DOWN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "utf/utf8_run.h"

namespace portrt_fmt {

// The copies that take copy_down: longer than this (shorter ones do not
// meet the slow move), with the destination 1 to COPY_DOWN_BAND - 1
// bytes past the source, modulo a page.  Its AVX2 form is as fast as
// memcpy at its best, and its plain one not far from it.
constexpr size_t COPY_DOWN_MIN = 2048;
constexpr uintptr_t COPY_DOWN_BAND = 128;

// Whether a copy of n bytes from src to dst is one copy_down takes.
inline bool copies_down(const void *dst, const void *src, size_t n)
{
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src);
    return n > COPY_DOWN_MIN && ((ahead - 1) & 4095) < COPY_DOWN_BAND - 1;
}

// n >= 64 bytes from src to dst (which do not overlap), the last first,
// in fixed moves of 16 bytes, which the compiler keeps in registers: the
// form for every machine.
void copy_down_plain(char *dst, const char *src, size_t n);

#if defined(PORTRT_UTF8_WIDE_LANES)
// The same in lanes of 32 (AVX2) where the processor has them, chosen when
// the program is loaded; the AVX2 form itself, for tests on machines that
// have it.
void copy_down(char *dst, const char *src, size_t n);
void copy_down_avx2(char *dst, const char *src, size_t n);
bool copy_down_avx2_available();
#else
inline void copy_down(char *dst, const char *src, size_t n)
{
    copy_down_plain(dst, src, n);
}
#endif

// memcpy(dst, src, n), but from the end down where the destination lies
// just past the source (see above).
inline void copy_long(char *dst, const char *src, size_t n)
{
    if (copies_down(dst, src, n))
        copy_down(dst, src, n);
    else
        memcpy(dst, src, n);
}

}  // namespace portrt_fmt

#endif
