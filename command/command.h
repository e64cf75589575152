// The condition evaluator's internal interface: the argument cursor, the
// grammar levels and the tests that the primaries call.
#ifndef PORTRT_COMMAND_H
#define PORTRT_COMMAND_H

#include <stdint.h>

// The one process-wide argument cursor.  Indices below arg_count may be read;
// arg_position is the next one to read.
struct ArgCursor {
    int32_t arg_count;
    char **arg_vector;
    int32_t arg_position;
};

extern ArgCursor arg_cursor;

// Non-zero while the grammar reads a right side whose value is already
// decided: syntax is still checked, but no test runs and no file is examined.
extern int grammar_skipping;

// The next argument, or null when none is left and optional is non-zero (the
// position then moves past the end); a missing required argument is a
// syntax error.
const char *cursor_take(int optional);
// 1 when the next argument is a whole integer (stored in *out and taken);
// otherwise 0, with the value stored if an argument was there.
int cursor_take_int(int32_t *out);
// strtol base 0 narrowed to 32 bits; 1 when the whole text converted.
int parse_whole_int(const char *text, int32_t *out);

int parse_or();
int parse_and();
int parse_not();
int parse_primary();

[[noreturn]] void syntax_error(const char *message, const char *operand);

// File primaries.
uint32_t path_has_mode_bits(const char *path, uint32_t mask);
int path_is_non_directory(const char *path);
uint32_t path_is_directory(const char *path);
int path_access_ok(const char *path, int mode);
int path_is_nonempty(const char *path);

// File age comparisons; the right operand comes first.
int age_exceeds_span(const char *span, const char *path);
int modified_before(const char *reference, const char *path);
int modified_after(const char *reference, const char *path);

// Terminal test.
int fd_is_console(int32_t fd);

#endif
