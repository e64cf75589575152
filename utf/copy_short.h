// Copies of at most 16 bytes without a call: two overlapping moves of a
// fixed size each (or three single bytes), reading nothing outside
// [src, src + n) and writing nothing outside [dst, dst + n).  The text
// copies of the engine and of the walk past malformed bytes take their
// short pieces so.
#ifndef PORTRT_UTF_COPY_SHORT_H
#define PORTRT_UTF_COPY_SHORT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace portrt_utf {

inline void copy_short(void *to, const void *from, size_t n)
{
    char *const dst = static_cast<char *>(to);
    const char *const src = static_cast<const char *>(from);
    if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, src, 8);
        memcpy(&tail, src + n - 8, 8);
        memcpy(dst, &head, 8);
        memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, src, 4);
        memcpy(&tail, src + n - 4, 4);
        memcpy(dst, &head, 4);
        memcpy(dst + n - 4, &tail, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

}  // namespace portrt_utf

#endif
