/* Error texts beside errno.
 *
 * While errno holds ERROR_SAVED the current error is the saved text; any
 * other errno value is a platform error described by strerror. */
#ifndef PORTRT_ERROR_H
#define PORTRT_ERROR_H

#include <stdint.h>

#include "format.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ERROR_SAVED 0x19283745
#define ERROR_BUFFER_SIZE 128

/* The process-wide buffer, used when error_buffer_hook is null or answers
 * null.  A threading layer may point the hook at a per-thread buffer of
 * ERROR_BUFFER_SIZE bytes. */
extern char error_buffer[ERROR_BUFFER_SIZE];
extern char *(*error_buffer_hook)(void);

/* Formats a message (at most 127 characters survive), saves it and sets
 * errno to ERROR_SAVED. */
void error_string_set(const char *fmt, ...);

/* Copies the current error text into buf[0..n); returns a pointer to the NUL
 * written, or buf when n is 0.  errno is not changed, but a platform error
 * (EINTR reads as "interrupted") overwrites the saved text. */
char *error_string_read(char *buf, uint32_t n);

/* Exchanges the caller's text in buf with the current error text; leaves
 * errno at ERROR_SAVED.  Returns 0. */
int error_string_swap(char *buf, uint32_t n);

/* Copies src into [dst, end) and always terminates it; returns the NUL
 * written, or dst when dst is not below end. */
char *bounded_copy(char *dst, char *end, const char *src);

/* The %r verb: prints the current error text with the conversion's width,
 * precision and justification. */
int verb_error_string(FormatState *state);

#ifdef __cplusplus
}
#endif

#endif
