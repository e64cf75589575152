// Hookable locks.  Each operation reads its hook slot once: a set hook does
// the whole job, a null one means the built-in bookkeeping step, which is
// plain loads and stores and correct for a single flow of control only.
#include "portrt/lock.h"

extern "C" {

LockHooks lock_hooks;

// The code address handed to hooks is the operation caller's return address;
// nothing in the runtime interprets it.
#define CALLER_PC __builtin_return_address(0)

void lock_acquire(Lock *lock)
{
    if (auto hook = lock_hooks.on_lock) {
        hook(lock, 1, CALLER_PC);
        return;
    }
    lock->is_locked = 1;
}

int lock_try(Lock *lock)
{
    if (auto hook = lock_hooks.on_lock)
        return hook(lock, 0, CALLER_PC);
    if (lock->is_locked)
        return 0;
    lock->is_locked = 1;
    return 1;
}

void lock_release(Lock *lock)
{
    if (auto hook = lock_hooks.on_unlock) {
        hook(lock, CALLER_PC);
        return;
    }
    lock->is_locked = 0;
}

void queue_lock_acquire(QueueLock *lock)
{
    if (auto hook = lock_hooks.on_queue_lock) {
        hook(lock, 1, CALLER_PC);
        return;
    }
    lock->is_locked = 1;
}

int queue_lock_try(QueueLock *lock)
{
    if (auto hook = lock_hooks.on_queue_lock)
        return hook(lock, 0, CALLER_PC);
    if (lock->is_locked)
        return 0;
    lock->is_locked = 1;
    return 1;
}

void queue_lock_release(QueueLock *lock)
{
    if (auto hook = lock_hooks.on_queue_unlock) {
        hook(lock, CALLER_PC);
        return;
    }
    lock->is_locked = 0;
}

void read_lock_acquire(ReadWriteLock *lock)
{
    if (auto hook = lock_hooks.on_read_lock) {
        hook(lock, 1, CALLER_PC);
        return;
    }
    lock->reader_count += 1;
}

int read_lock_try(ReadWriteLock *lock)
{
    if (auto hook = lock_hooks.on_read_lock)
        return hook(lock, 0, CALLER_PC);
    if (lock->write_held)
        return 0;
    lock->reader_count += 1;
    return 1;
}

void read_lock_release(ReadWriteLock *lock)
{
    if (auto hook = lock_hooks.on_read_unlock) {
        hook(lock, CALLER_PC);
        return;
    }
    lock->reader_count -= 1;
}

void write_lock_acquire(ReadWriteLock *lock)
{
    if (auto hook = lock_hooks.on_write_lock) {
        hook(lock, 1, CALLER_PC);
        return;
    }
    lock->write_held = 1;
}

int write_lock_try(ReadWriteLock *lock)
{
    if (auto hook = lock_hooks.on_write_lock)
        return hook(lock, 0, CALLER_PC);
    if (lock->write_held || lock->reader_count)
        return 0;
    lock->write_held = 1;
    return 1;
}

void write_lock_release(ReadWriteLock *lock)
{
    if (auto hook = lock_hooks.on_write_unlock) {
        hook(lock, CALLER_PC);
        return;
    }
    lock->write_held = 0;
}

void wait_point_sleep(WaitPoint *point)
{
    if (auto hook = lock_hooks.on_sleep)
        hook(point, CALLER_PC);
}

int wait_point_wake(WaitPoint *point)
{
    if (auto hook = lock_hooks.on_wake)
        return hook(point, 0, CALLER_PC);
    return 0;
}

int wait_point_wake_all(WaitPoint *point)
{
    if (auto hook = lock_hooks.on_wake)
        return hook(point, 1, CALLER_PC);
    return 0;
}

}  // extern "C"
