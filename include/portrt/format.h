/* The formatting engine: a printf-like interpreter whose verbs and flags are
 * rows of verb tables, writing into caller buffers of UTF-8 bytes or of
 * 16-bit Runes.  Formatting never allocates. */
#ifndef PORTRT_FORMAT_H
#define PORTRT_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

#include "lock.h"
#include "utf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of FormatState.flags. */
#define FF_WIDTH 0x1u
#define FF_LEFT 0x2u
#define FF_PREC 0x4u
#define FF_ALT 0x8u
#define FF_SPACE 0x10u
#define FF_PLUS 0x20u
#define FF_QUOTE 0x40u
#define FF_ZERO 0x80u
#define FF_UNSIGNED 0x100u
#define FF_SHORT 0x200u
#define FF_LONG 0x400u
#define FF_LONGLONG 0x800u
#define FF_COMMA 0x1000u
#define FF_CHAR 0x2000u
#define FF_LONGDOUBLE 0x4000u

typedef struct FormatState FormatState;

/* A verb handler returns a negative value on error (the formatting call
 * fails), 0 when the conversion is complete, and a positive value when
 * the character was a flag and parsing goes on. */
typedef int (*VerbHandler)(FormatState *state);

struct FormatState {
    uint8_t wide;                        /* 0: UTF-8 bytes; non-zero: 16-bit Runes */
    char *buf_start;                     /* first unit of the buffer */
    char *buf_pos;                       /* next free unit, as of the last synchronisation */
    char *buf_end;                       /* write limit; equal to buf_pos once closed */
    int (*flush_fn)(FormatState *state); /* makes room; null: cut off */
    void *flush_arg;                     /* private to flush_fn */
    int32_t count;                       /* units written so far, flushed or not */
    va_list args;                        /* the caller's arguments, consumed in order */
    int32_t verb;                        /* the Rune of the conversion being handled */
    int32_t width;                       /* valid while FF_WIDTH is set */
    int32_t precision;                   /* valid while FF_PREC is set */
    uint64_t flags;
    const char *decimal_point; /* default "." */
    const char *thousands_sep; /* default "," */
    const char *grouping;      /* default "\3" */
};

typedef struct VerbEntry {
    int32_t verb; /* a Rune, 1 to 0xFFFF */
    VerbHandler handler_fn;
} VerbEntry;

#define MAX_INSTALLED_VERBS 64

extern const VerbEntry builtin_verbs[];
extern VerbEntry installed_verbs[MAX_INSTALLED_VERBS];
extern int32_t installed_verb_count;
extern Lock verb_table_lock;

/* Output primitives for verb handlers. */

/* Synchronises position into buf_pos and count, asks flush_fn for room and
 * returns where to go on writing, or null when `need` bytes cannot be had
 * (the buffer is then closed). */
char *format_flush(FormatState *state, char *position, int need);
/* n spaces into a byte buffer (format_pad) or a Rune buffer
 * (format_pad_runes); 0, or -1 when they do not fit.  n <= 0 writes nothing. */
int format_pad(FormatState *state, int n);
int format_pad_runes(FormatState *state, int n);
/* The first nchars characters of the UTF-8 text[0..nbytes), or the first n
 * Runes, into either kind of buffer, with the state's width, precision (a
 * character count) and FF_LEFT applied; 0, or -1 when a write fails.  An
 * invalid byte prints as U+FFFD; an incomplete sequence at the end of the
 * text prints nothing.  A character is never split. */
int format_put_chars(FormatState *state, const char *text, int nchars, int nbytes);
int format_put_runes(FormatState *state, const Rune *runes, int n);
/* A NUL-terminated UTF-8 string (a precision counts bytes, never cutting a
 * character) or a zero-ended Rune string (a precision counts Runes); a null
 * pointer prints "<nil>". */
int format_put_string(FormatState *state, const char *text);
int format_put_rune_string(FormatState *state, const Rune *runes);

/* The interpreter. */

/* Units produced by this call, or -1 on failure. */
int format_run(FormatState *state, const char *format);
/* Parses one conversion just after a '%' and runs its verb; returns the
 * position after the verb, or null.  With rune_format set, position points
 * to 16-bit Rune units. */
const void *format_dispatch(FormatState *state, const void *position, int rune_format);
int verb_install(int32_t verb, VerbHandler handler);
void verb_table_enter(void);
void verb_table_leave(void);

/* Built-in verb handlers. */
int verb_flag(FormatState *state);
int verb_bad(FormatState *state);
int verb_char(FormatState *state);
int verb_rune(FormatState *state);
int verb_string(FormatState *state);
int verb_rune_string(FormatState *state);
int verb_percent(FormatState *state);
int verb_count(FormatState *state);
int verb_integer(FormatState *state);
/* e f g E F G */
int __efgfmt(FormatState *state);

/* Digit grouping: 1 when a separator goes before the digit about to be
 * placed.  counter starts at 0; cursor walks the grouping descriptor. */
int group_step(int32_t *counter, const char **cursor);
void locale_init(FormatState *state, const char *decimal_point, const char *thousands_sep,
                 const char *grouping);

/* Entry points: always NUL-terminate, cut at a character boundary. */

/* Bytes written before the NUL, or -1 when size <= 0. */
int32_t format_to_buffer(char *buffer, int32_t size, const char *format, ...);
int32_t vformat_to_buffer(char *buffer, int32_t size, const char *format, va_list args);
/* Writes into [buffer, end); returns the NUL written, or null when end is
 * not above buffer. */
char *vformat_to_range(char *buffer, char *end, const char *format, va_list args);

#ifdef __cplusplus
}
#endif

#endif
