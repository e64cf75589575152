/* Hookable locks.
 *
 * Every operation first reads its hook slot in lock_hooks.  A non-null hook
 * does the whole job; a null hook means the built-in bookkeeping step, which
 * is correct for one flow of control and never waits.  A zero record is an
 * unlocked lock.  A threading layer gets real exclusion by assigning the
 * hooks; the runtime provides no setter. */
#ifndef PORTRT_LOCK_H
#define PORTRT_LOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Storage at the front of every lock record that belongs to the hook
 * implementation (room for a platform mutex or condition variable).  The
 * built-in steps never touch it. */
#define LOCK_HOOK_STORAGE_WORDS 8

typedef struct Lock {
    uint64_t hook_storage[LOCK_HOOK_STORAGE_WORDS];
    uint32_t is_locked;
} Lock;

typedef struct QueueLock {
    uint64_t hook_storage[LOCK_HOOK_STORAGE_WORDS];
    uint32_t is_locked;
} QueueLock;

typedef struct ReadWriteLock {
    uint64_t hook_storage[LOCK_HOOK_STORAGE_WORDS];
    uint32_t reader_count;
    uint64_t write_held;
} ReadWriteLock;

typedef struct WaitPoint {
    uint64_t hook_storage[LOCK_HOOK_STORAGE_WORDS];
} WaitPoint;

/* The ten hook slots, in this order.  `block` is 1 when the caller will wait
 * and 0 for a single attempt; `pc` is a code address for the hook's own
 * bookkeeping, read by nothing else. */
typedef struct LockHooks {
    int (*on_lock)(Lock *lock, int block, void *pc);
    void (*on_unlock)(Lock *lock, void *pc);
    int (*on_queue_lock)(QueueLock *lock, int block, void *pc);
    void (*on_queue_unlock)(QueueLock *lock, void *pc);
    int (*on_read_lock)(ReadWriteLock *lock, int block, void *pc);
    void (*on_read_unlock)(ReadWriteLock *lock, void *pc);
    int (*on_write_lock)(ReadWriteLock *lock, int block, void *pc);
    void (*on_write_unlock)(ReadWriteLock *lock, void *pc);
    void (*on_sleep)(WaitPoint *point, void *pc);
    int (*on_wake)(WaitPoint *point, int all, void *pc);
} LockHooks;

/* All slots null at start. */
extern LockHooks lock_hooks;

void lock_acquire(Lock *lock);
int lock_try(Lock *lock);
void lock_release(Lock *lock);

void queue_lock_acquire(QueueLock *lock);
int queue_lock_try(QueueLock *lock);
void queue_lock_release(QueueLock *lock);

void read_lock_acquire(ReadWriteLock *lock);
int read_lock_try(ReadWriteLock *lock);
void read_lock_release(ReadWriteLock *lock);

void write_lock_acquire(ReadWriteLock *lock);
int write_lock_try(ReadWriteLock *lock);
void write_lock_release(ReadWriteLock *lock);

void wait_point_sleep(WaitPoint *point);
int wait_point_wake(WaitPoint *point);
int wait_point_wake_all(WaitPoint *point);

#ifdef __cplusplus
}
#endif

#endif
