// The allocator under counting lock hooks: every call into the platform
// allocator is bracketed by memory_lock, and nothing else takes it.
#include <string.h>

#include <gtest/gtest.h>

#include "portrt/lock.h"
#include "portrt/memory.h"

// Under AddressSanitizer an impossible request must come back as null, as it
// does from the platform allocator, instead of ending the test.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

struct Counts {
    int locks;
    int unlocks;
    int wrong_lock;  // calls for another lock, or a non-blocking attempt
    int held;        // locks minus unlocks at the moment of the last call
};
Counts counts;

int counting_lock(Lock *lock, int block, void *)
{
    counts.locks++;
    counts.held++;
    if (lock != &memory_lock || block != 1)
        counts.wrong_lock++;
    return 1;
}

void counting_unlock(Lock *lock, void *)
{
    counts.unlocks++;
    counts.held--;
    if (lock != &memory_lock)
        counts.wrong_lock++;
}

class MemoryTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        counts = Counts{};
        lock_hooks = LockHooks{};
        lock_hooks.on_lock = counting_lock;
        lock_hooks.on_unlock = counting_unlock;
    }
    void TearDown() override { lock_hooks = LockHooks{}; }

    // Checks and resets the counts: each call made exactly `calls`
    // lock/unlock pairs on memory_lock.
    static void expect_pairs(int calls, const char *what)
    {
        EXPECT_EQ(counts.locks, calls) << what;
        EXPECT_EQ(counts.unlocks, calls) << what;
        EXPECT_EQ(counts.wrong_lock, 0) << what;
        EXPECT_EQ(counts.held, 0) << what;
        counts = Counts{};
    }
};

bool all_zero(const void *block, size_t n)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < n; i++)
        if (bytes[i])
            return false;
    return true;
}

TEST_F(MemoryTest, AllocAndFree)
{
    void *block = mem_alloc(0);
    EXPECT_NE(block, nullptr);
    expect_pairs(1, "mem_alloc(0)");
    mem_free(block);
    expect_pairs(1, "mem_free(block)");
    mem_free(nullptr);
    expect_pairs(0, "mem_free(null)");

    block = mem_alloc(100);
    ASSERT_NE(block, nullptr);
    memset(block, 0x5A, 100);
    mem_free(block);
    expect_pairs(2, "mem_alloc(100) + mem_free");
}

TEST_F(MemoryTest, Calloc)
{
    struct Row {
        uint64_t count, size;
        bool null;
        int pairs;
    } rows[] = {
        {0, 8, false, 1},
        {8, 0, false, 1},
        {0, 0, false, 1},
        {2, 3, false, 1},
        {1000, 1000, false, 1},
        // Products beyond 64 bits: null, and the platform allocator is not asked.
        {UINT64_MAX, 2, true, 0},
        {uint64_t(1) << 32, uint64_t(1) << 32, true, 0},
        {UINT64_MAX, UINT64_MAX, true, 0},
    };
    for (const Row &row : rows) {
        const std::string what =
            "mem_calloc(" + std::to_string(row.count) + ", " + std::to_string(row.size) + ")";
        void *block = mem_calloc(row.count, row.size);
        EXPECT_EQ(block == nullptr, row.null) << what;
        expect_pairs(row.pairs, what.c_str());
        if (block) {
            EXPECT_TRUE(all_zero(block, size_t(row.count * row.size))) << what;
            mem_free(block);
            counts = Counts{};
        }
    }
}

// A product that fits in 64 bits but that no allocator can satisfy still
// takes the lock once, and fails with null.
TEST_F(MemoryTest, FailingPlatformAllocationStillBracketed)
{
    EXPECT_EQ(mem_calloc(uint64_t(1) << 62, 2), nullptr);
    expect_pairs(1, "mem_calloc(2^62, 2)");
    EXPECT_EQ(mem_alloc(UINT64_MAX), nullptr);
    expect_pairs(1, "mem_alloc(UINT64_MAX)");
    EXPECT_EQ(mem_alloc_zeroed(UINT64_MAX, 1), nullptr);
    expect_pairs(1, "mem_alloc_zeroed(UINT64_MAX, 1)");
    void *block = mem_alloc(16);
    counts = Counts{};
    EXPECT_EQ(mem_realloc(block, UINT64_MAX), nullptr);
    expect_pairs(1, "mem_realloc(block, UINT64_MAX)");
    mem_free(block);  // a failed realloc leaves the block intact
    expect_pairs(1, "mem_free after a failed realloc");
}

TEST_F(MemoryTest, Realloc)
{
    auto *block = static_cast<unsigned char *>(mem_realloc(nullptr, 16));
    ASSERT_NE(block, nullptr);
    expect_pairs(1, "mem_realloc(null, 16)");
    for (int i = 0; i < 16; i++)
        block[i] = static_cast<unsigned char>(i);
    block = static_cast<unsigned char *>(mem_realloc(block, 1 << 20));
    ASSERT_NE(block, nullptr);
    expect_pairs(1, "mem_realloc(block, 1 MiB)");
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(block[i], i);
    mem_free(block);
    expect_pairs(1, "mem_free");
}

TEST_F(MemoryTest, AllocZeroed)
{
    // Dirty a block of the same size first so the platform allocator is
    // likely to hand the same memory back.
    for (uint64_t size : {1u, 24u, 4096u, 100000u}) {
        void *dirty = mem_alloc(size);
        ASSERT_NE(dirty, nullptr);
        memset(dirty, 0xA5, size);
        mem_free(dirty);
        counts = Counts{};
        void *block = mem_alloc_zeroed(size, 1);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(all_zero(block, size)) << size;
        expect_pairs(1, "mem_alloc_zeroed(n, 1)");
        mem_free(block);
        counts = Counts{};
    }
    void *block = mem_alloc_zeroed(0, 1);
    EXPECT_NE(block, nullptr);
    expect_pairs(1, "mem_alloc_zeroed(0, 1)");
    mem_free(block);
    counts = Counts{};
    block = mem_alloc_zeroed(64, 0);
    EXPECT_NE(block, nullptr);
    expect_pairs(1, "mem_alloc_zeroed(64, 0)");
    mem_free(block);
}

// Without hooks the built-in bookkeeping leaves memory_lock free after
// every call, on every path.
TEST(MemoryNoHooks, BuiltInLockIsLeftFree)
{
    lock_hooks = LockHooks{};
    void *block = mem_alloc(10);
    EXPECT_EQ(memory_lock.is_locked, 0u);
    block = mem_realloc(block, 20);
    EXPECT_EQ(memory_lock.is_locked, 0u);
    mem_free(block);
    EXPECT_EQ(memory_lock.is_locked, 0u);
    block = mem_calloc(3, 3);
    EXPECT_EQ(memory_lock.is_locked, 0u);
    mem_free(block);
}

}  // namespace
