// Locks with and without hooks: the built-in bookkeeping of every lock kind,
// and that a set hook receives the whole job with the right record and flag.
#include <string.h>

#include <gtest/gtest.h>

#include "portrt/lock.h"

namespace {

class LockTest : public ::testing::Test {
  protected:
    void SetUp() override { lock_hooks = LockHooks{}; }
    void TearDown() override { lock_hooks = LockHooks{}; }
};

// Lock and QueueLock share the built-in behaviour; one table drives both.
struct ExclusiveKind {
    const char *name;
    void (*acquire)(void *);
    int (*attempt)(void *);
    void (*release)(void *);
    uint32_t (*is_locked)(void *);
};

const ExclusiveKind exclusive_kinds[] = {
    {"Lock", [](void *l) { lock_acquire(static_cast<Lock *>(l)); },
     [](void *l) { return lock_try(static_cast<Lock *>(l)); },
     [](void *l) { lock_release(static_cast<Lock *>(l)); },
     [](void *l) { return static_cast<Lock *>(l)->is_locked; }},
    {"QueueLock", [](void *l) { queue_lock_acquire(static_cast<QueueLock *>(l)); },
     [](void *l) { return queue_lock_try(static_cast<QueueLock *>(l)); },
     [](void *l) { queue_lock_release(static_cast<QueueLock *>(l)); },
     [](void *l) { return static_cast<QueueLock *>(l)->is_locked; }},
};

static_assert(sizeof(Lock) == sizeof(QueueLock));

TEST_F(LockTest, ExclusiveBuiltInSteps)
{
    for (const ExclusiveKind &kind : exclusive_kinds) {
        SCOPED_TRACE(kind.name);
        alignas(16) unsigned char record[sizeof(Lock)];
        memset(record, 0, sizeof record);
        EXPECT_EQ(kind.attempt(record), 1);
        EXPECT_EQ(kind.is_locked(record), 1u);
        EXPECT_EQ(kind.attempt(record), 0);
        EXPECT_EQ(kind.is_locked(record), 1u);
        kind.release(record);
        EXPECT_EQ(kind.is_locked(record), 0u);
        EXPECT_EQ(kind.attempt(record), 1);
        // Acquire never waits, even on a held lock; one release clears it.
        kind.acquire(record);
        kind.acquire(record);
        EXPECT_EQ(kind.is_locked(record), 1u);
        kind.release(record);
        EXPECT_EQ(kind.is_locked(record), 0u);
        // Releasing a free lock is not detected.
        kind.release(record);
        EXPECT_EQ(kind.is_locked(record), 0u);
        // The hook storage is never touched by the built-in steps.
        for (size_t i = 0; i < sizeof(uint64_t) * LOCK_HOOK_STORAGE_WORDS; i++)
            ASSERT_EQ(record[i], 0) << i;
    }
}

TEST_F(LockTest, ReadWriteBuiltInSteps)
{
    ReadWriteLock lock{};
    EXPECT_EQ(read_lock_try(&lock), 1);
    EXPECT_EQ(read_lock_try(&lock), 1);
    EXPECT_EQ(lock.reader_count, 2u);
    EXPECT_EQ(write_lock_try(&lock), 0);
    EXPECT_EQ(lock.write_held, 0u);
    read_lock_release(&lock);
    EXPECT_EQ(write_lock_try(&lock), 0);
    read_lock_release(&lock);
    EXPECT_EQ(write_lock_try(&lock), 1);
    EXPECT_NE(lock.write_held, 0u);
    EXPECT_EQ(write_lock_try(&lock), 0);
    // While the write hold is taken a read try fails, a read acquire counts.
    EXPECT_EQ(read_lock_try(&lock), 0);
    EXPECT_EQ(lock.reader_count, 0u);
    read_lock_acquire(&lock);
    EXPECT_EQ(lock.reader_count, 1u);
    read_lock_release(&lock);
    write_lock_release(&lock);
    EXPECT_EQ(lock.write_held, 0u);
    // A write acquire ignores readers.
    read_lock_acquire(&lock);
    write_lock_acquire(&lock);
    EXPECT_EQ(lock.write_held, 1u);
    EXPECT_EQ(lock.reader_count, 1u);
    // Unchecked release wraps the count.
    read_lock_release(&lock);
    read_lock_release(&lock);
    EXPECT_EQ(lock.reader_count, UINT32_MAX);
}

TEST_F(LockTest, WaitPointWithoutHooks)
{
    WaitPoint point{};
    wait_point_sleep(&point);
    EXPECT_EQ(wait_point_wake(&point), 0);
    EXPECT_EQ(wait_point_wake_all(&point), 0);
}

// What the hooks saw.
struct Seen {
    int calls;
    const void *record;
    int flag;
    void *pc;
    int result;  // what the acquiring hooks return
};
Seen seen;

template <typename Record>
int flagged_hook(Record *record, int flag, void *pc)
{
    seen.calls++;
    seen.record = record;
    seen.flag = flag;
    seen.pc = pc;
    return seen.result;
}

template <typename Record>
void plain_hook(Record *record, void *pc)
{
    seen.calls++;
    seen.record = record;
    seen.flag = -1;
    seen.pc = pc;
}

// Every operation with its hook set: the hook is called once with the
// record, the block/all flag (-1 where there is none), and its result is
// the operation's result.
struct HookedRow {
    const char *name;
    void (*install)();
    int (*operate)(void *record);  // returns the operation's result, or -1
    int flag;
};

union AnyRecord {
    Lock lock;
    QueueLock queue;
    ReadWriteLock read_write;
    WaitPoint point;
};

const HookedRow hooked_rows[] = {
    {"lock_acquire", [] { lock_hooks.on_lock = flagged_hook<Lock>; },
     [](void *r) {
         lock_acquire(static_cast<Lock *>(r));
         return -1;
     },
     1},
    {"lock_try", [] { lock_hooks.on_lock = flagged_hook<Lock>; },
     [](void *r) { return lock_try(static_cast<Lock *>(r)); }, 0},
    {"lock_release", [] { lock_hooks.on_unlock = plain_hook<Lock>; },
     [](void *r) {
         lock_release(static_cast<Lock *>(r));
         return -1;
     },
     -1},
    {"queue_lock_acquire", [] { lock_hooks.on_queue_lock = flagged_hook<QueueLock>; },
     [](void *r) {
         queue_lock_acquire(static_cast<QueueLock *>(r));
         return -1;
     },
     1},
    {"queue_lock_try", [] { lock_hooks.on_queue_lock = flagged_hook<QueueLock>; },
     [](void *r) { return queue_lock_try(static_cast<QueueLock *>(r)); }, 0},
    {"queue_lock_release", [] { lock_hooks.on_queue_unlock = plain_hook<QueueLock>; },
     [](void *r) {
         queue_lock_release(static_cast<QueueLock *>(r));
         return -1;
     },
     -1},
    {"read_lock_acquire", [] { lock_hooks.on_read_lock = flagged_hook<ReadWriteLock>; },
     [](void *r) {
         read_lock_acquire(static_cast<ReadWriteLock *>(r));
         return -1;
     },
     1},
    {"read_lock_try", [] { lock_hooks.on_read_lock = flagged_hook<ReadWriteLock>; },
     [](void *r) { return read_lock_try(static_cast<ReadWriteLock *>(r)); }, 0},
    {"read_lock_release", [] { lock_hooks.on_read_unlock = plain_hook<ReadWriteLock>; },
     [](void *r) {
         read_lock_release(static_cast<ReadWriteLock *>(r));
         return -1;
     },
     -1},
    {"write_lock_acquire", [] { lock_hooks.on_write_lock = flagged_hook<ReadWriteLock>; },
     [](void *r) {
         write_lock_acquire(static_cast<ReadWriteLock *>(r));
         return -1;
     },
     1},
    {"write_lock_try", [] { lock_hooks.on_write_lock = flagged_hook<ReadWriteLock>; },
     [](void *r) { return write_lock_try(static_cast<ReadWriteLock *>(r)); }, 0},
    {"write_lock_release", [] { lock_hooks.on_write_unlock = plain_hook<ReadWriteLock>; },
     [](void *r) {
         write_lock_release(static_cast<ReadWriteLock *>(r));
         return -1;
     },
     -1},
    {"wait_point_sleep", [] { lock_hooks.on_sleep = plain_hook<WaitPoint>; },
     [](void *r) {
         wait_point_sleep(static_cast<WaitPoint *>(r));
         return -1;
     },
     -1},
    {"wait_point_wake", [] { lock_hooks.on_wake = flagged_hook<WaitPoint>; },
     [](void *r) { return wait_point_wake(static_cast<WaitPoint *>(r)); }, 0},
    {"wait_point_wake_all", [] { lock_hooks.on_wake = flagged_hook<WaitPoint>; },
     [](void *r) { return wait_point_wake_all(static_cast<WaitPoint *>(r)); }, 1},
};

bool returns_result(const HookedRow &row)
{
    return strstr(row.name, "_try") || strstr(row.name, "_wake");
}

TEST_F(LockTest, EveryOperationHandsTheJobToItsHook)
{
    for (const HookedRow &row : hooked_rows) {
        // Results of try and wake hooks pass through unchanged: a refusal,
        // an unusual "true" and a count of woken flows.
        for (int result : {0, 7, 3}) {
            SCOPED_TRACE(std::string(row.name) + " hook result " + std::to_string(result));
            lock_hooks = LockHooks{};
            row.install();
            AnyRecord record;
            memset(&record, 0, sizeof record);
            seen = Seen{0, nullptr, -2, nullptr, result};
            const int got = row.operate(&record);
            EXPECT_EQ(seen.calls, 1);
            EXPECT_EQ(seen.record, &record);
            EXPECT_EQ(seen.flag, row.flag);
            EXPECT_NE(seen.pc, nullptr);
            if (returns_result(row)) {
                EXPECT_EQ(got, result);
            }
            // The built-in step is skipped: the record stays all zero.
            const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&record);
            for (size_t i = 0; i < sizeof record; i++)
                ASSERT_EQ(bytes[i], 0) << i;
        }
    }
}

TEST_F(LockTest, RefusingLockHook)
{
    lock_hooks.on_lock = flagged_hook<Lock>;
    seen = Seen{0, nullptr, -2, nullptr, 0};
    Lock lock{};
    EXPECT_EQ(lock_try(&lock), 0);
    EXPECT_EQ(seen.flag, 0);
    lock_acquire(&lock);  // returns although the hook refused
    EXPECT_EQ(seen.flag, 1);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(lock.is_locked, 0u);
    // With the built-in release a held flag set elsewhere is cleared.
    lock.is_locked = 1;
    lock_release(&lock);
    EXPECT_EQ(lock.is_locked, 0u);
}

TEST_F(LockTest, HookOnOneSideOnly)
{
    Lock lock{};
    lock_hooks.on_unlock = plain_hook<Lock>;
    seen = Seen{};
    lock_acquire(&lock);
    EXPECT_EQ(lock.is_locked, 1u);
    EXPECT_EQ(seen.calls, 0);
    lock_release(&lock);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(lock.is_locked, 1u);
    // And the other way round: hooked acquire, built-in release.
    lock_hooks = LockHooks{};
    lock_hooks.on_lock = flagged_hook<Lock>;
    seen = Seen{0, nullptr, -2, nullptr, 1};
    lock_acquire(&lock);
    EXPECT_EQ(seen.calls, 1);
    lock_release(&lock);
    EXPECT_EQ(lock.is_locked, 0u);
}

// Each call reads its slot afresh: a hook assigned between calls is seen by
// the next call.
TEST_F(LockTest, SlotIsReadOnEveryCall)
{
    WaitPoint point{};
    EXPECT_EQ(wait_point_wake(&point), 0);
    lock_hooks.on_wake = flagged_hook<WaitPoint>;
    seen = Seen{0, nullptr, -2, nullptr, 5};
    EXPECT_EQ(wait_point_wake(&point), 5);
    lock_hooks.on_wake = nullptr;
    EXPECT_EQ(wait_point_wake_all(&point), 0);
    EXPECT_EQ(seen.calls, 1);
}

}  // namespace
