// Ending a process with a status string, the exit-hook table and its
// registration, and write_all.
#include <stdlib.h>
#include <unistd.h>

#include "portrt/process.h"

extern "C" {

ExitHookSlot exit_hook_table[EXIT_HOOK_SLOTS];
Lock exit_hook_lock;

int exit_code_for_status(const char *)
{
    return 1;
}

void exit_with_status(const char *status)
{
    // Each slot records its registering process, so a child made by fork
    // after a registration runs none of its parent's hooks.  The slot is
    // freed before its hook runs: a hook that exits again is not rerun.
    // No lock is taken, so hooks may register or remove hooks themselves.
    const pid_t self = getpid();
    for (int slot = EXIT_HOOK_SLOTS - 1; slot >= 0; slot--) {
        ExitHookSlot *entry = &exit_hook_table[slot];
        ExitHook hook = entry->hook;
        if (hook && entry->owner_pid == self) {
            entry->hook = nullptr;
            hook();
        }
    }
    if (!status || !status[0])
        exit(0);
    exit(exit_code_for_status(status));
}

int exit_hook_add(ExitHook hook)
{
    int added = 0;
    lock_acquire(&exit_hook_lock);
    for (ExitHookSlot &entry : exit_hook_table) {
        if (!entry.hook) {
            // The owner is stored before the function, so a reader that sees
            // the hook also sees whose it is.
            entry.owner_pid = getpid();
            __atomic_store_n(&entry.hook, hook, __ATOMIC_RELEASE);
            added = 1;
            break;
        }
    }
    lock_release(&exit_hook_lock);
    return added;
}

void exit_hook_remove(ExitHook hook)
{
    const pid_t self = getpid();
    lock_acquire(&exit_hook_lock);
    for (ExitHookSlot &entry : exit_hook_table)
        if (entry.hook == hook && entry.owner_pid == self)
            entry.hook = nullptr;
    lock_release(&exit_hook_lock);
}

int64_t write_all(int fd, const void *buffer, int64_t n)
{
    if (n <= 0)
        return 0;
    const char *bytes = static_cast<const char *>(buffer);
    int64_t written = 0;
    while (written < n) {
        ssize_t got = write(fd, bytes + written, static_cast<size_t>(n - written));
        if (got <= 0)
            return written ? written : got;
        written += got;
    }
    return written;
}

}  // extern "C"
