/* Allocation through the platform allocator, each call made while
 * memory_lock is held.  Requests for zero bytes become requests for one byte,
 * so a successful allocation is never null.  Blocks carry no header of their
 * own and are released with mem_free. */
#ifndef PORTRT_MEMORY_H
#define PORTRT_MEMORY_H

#include <stdint.h>

#include "lock.h"

#ifdef __cplusplus
extern "C" {
#endif

extern Lock memory_lock;

void *mem_alloc(uint64_t size);
void mem_free(void *block);
/* Zero-filled count * size bytes; null when the product overflows 64 bits. */
void *mem_calloc(uint64_t count, uint64_t size);
/* realloc with the size passed through unchanged (0 included). */
void *mem_realloc(void *block, uint64_t size);
/* mem_alloc, then a zero fill (outside the lock) when clear is non-zero. */
void *mem_alloc_zeroed(uint64_t size, int clear);

#ifdef __cplusplus
}
#endif

#endif
