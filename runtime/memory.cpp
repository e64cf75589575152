// Allocation wrappers: every call into the platform allocator is made with
// memory_lock held, and nothing else is done under it.
#include "portrt/memory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A size beyond size_t (on a 32-bit machine) is a request the platform
// allocator cannot be given: it fails like one the allocator refused, with
// the lock taken all the same.
bool fits(uint64_t size)
{
    return size <= SIZE_MAX;
}

}  // namespace

extern "C" {

Lock memory_lock;

void *mem_alloc(uint64_t size)
{
    if (size == 0)
        size = 1;
    lock_acquire(&memory_lock);
    void *block = fits(size) ? malloc(static_cast<size_t>(size)) : nullptr;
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
    void *block = fits(total) ? calloc(static_cast<size_t>(total), 1) : nullptr;
    lock_release(&memory_lock);
    return block;
}

void *mem_realloc(void *block, uint64_t size)
{
    lock_acquire(&memory_lock);
    void *resized = fits(size) ? realloc(block, static_cast<size_t>(size)) : nullptr;
    lock_release(&memory_lock);
    return resized;
}

void *mem_alloc_zeroed(uint64_t size, int clear)
{
    void *block = mem_alloc(size);
    // The new block belongs to the caller alone, so the fill needs no lock.
    if (clear && block)
        memset(block, 0, static_cast<size_t>(size));
    return block;
}

}  // extern "C"
