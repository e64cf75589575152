/* Process entry, exit with a status string, exit hooks and write_all.
 *
 * The runtime supplies main(), which hands argc and argv unchanged to the
 * program's command_main().  A process ends through exit_with_status(): a
 * null or empty status exits with 0, any other text with 1.  Before exiting
 * it runs the calling process's exit hooks, highest slot first. */
#ifndef PORTRT_PROCESS_H
#define PORTRT_PROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include "lock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defined by the program that links the runtime; should not return (if it
 * does, main ends with the status "main"). */
int command_main(int argc, char **argv);

#if defined(__cplusplus)
[[noreturn]]
#elif defined(__GNUC__)
__attribute__((noreturn))
#endif
void exit_with_status(const char *status);

/* 1 for every text: the one place where a failure text becomes a number. */
int exit_code_for_status(const char *status);

/* Writes all n bytes unless a write returns 0 or fails; returns the bytes
 * written, or the failing write's result when nothing was written.  n <= 0
 * returns 0 without a write.  Interrupted writes are not retried. */
int64_t write_all(int fd, const void *buffer, int64_t n);

typedef void (*ExitHook)(void);

typedef struct ExitHookSlot {
    ExitHook hook;     /* null marks a free slot */
    int32_t owner_pid; /* the process that registered the hook */
} ExitHookSlot;

#define EXIT_HOOK_SLOTS 33

extern ExitHookSlot exit_hook_table[EXIT_HOOK_SLOTS];
extern Lock exit_hook_lock;

/* Registers hook in the lowest free slot for the calling process: 1, or 0
 * when the table is full.  The same hook may be registered several times. */
int exit_hook_add(ExitHook hook);

/* Clears every slot of the calling process that holds hook. */
void exit_hook_remove(ExitHook hook);

#ifdef __cplusplus
}
#endif

#endif
