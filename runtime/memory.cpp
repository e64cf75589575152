// Allocation wrappers: every call into the platform allocator is made with
// memory_lock held, and nothing else is done under it.
#include "portrt/memory.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

Lock memory_lock;

void *mem_alloc(uint64_t size)
{
    if (size == 0)
        size = 1;
    lock_acquire(&memory_lock);
    void *block = malloc(size);
    lock_release(&memory_lock);
    return block;
}

void mem_free(void *block)
{
    if (!block)
        return;
    lock_acquire(&memory_lock);
    free(block);
    lock_release(&memory_lock);
}

void *mem_calloc(uint64_t count, uint64_t size)
{
    uint64_t total;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    if (total == 0)
        total = 1;
    lock_acquire(&memory_lock);
    void *block = calloc(total, 1);
    lock_release(&memory_lock);
    return block;
}

void *mem_realloc(void *block, uint64_t size)
{
    lock_acquire(&memory_lock);
    void *resized = realloc(block, size);
    lock_release(&memory_lock);
    return resized;
}

void *mem_alloc_zeroed(uint64_t size, int clear)
{
    void *block = mem_alloc(size);
    // The new block belongs to the caller alone, so the fill needs no lock.
    if (clear && block)
        memset(block, 0, size);
    return block;
}

}  // extern "C"
