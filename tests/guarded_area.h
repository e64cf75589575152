// Memory for tests of code that reads ahead: n bytes (rounded up to whole
// pages) that the process may read and write, followed by a page it may
// not, so that a read past the last byte faults.
#ifndef PORTRT_TESTS_GUARDED_AREA_H
#define PORTRT_TESTS_GUARDED_AREA_H

#include <stddef.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

struct GuardedArea {
    size_t size;
    unsigned char *area;

    explicit GuardedArea(size_t n)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size = (n + page - 1) / page * page;
        void *map =
            mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        area = static_cast<unsigned char *>(map);
        EXPECT_EQ(mprotect(area + size, page, PROT_NONE), 0);
    }
    ~GuardedArea() { munmap(area, size + static_cast<size_t>(sysconf(_SC_PAGESIZE))); }
    GuardedArea(const GuardedArea &) = delete;
    GuardedArea &operator=(const GuardedArea &) = delete;

    // Where n bytes end at the guard.
    unsigned char *last(size_t n) { return area + size - n; }
};

#endif
