// Placeholder until the file primaries land: every file test is false.
#include "command.h"

uint32_t path_has_mode_bits(const char *, uint32_t) { return 0; }
int path_is_non_directory(const char *) { return 0; }
uint32_t path_is_directory(const char *) { return 0; }
int path_access_ok(const char *, int) { return 0; }
int path_is_nonempty(const char *) { return 0; }
int age_exceeds_span(const char *, const char *) { return 0; }
int modified_before(const char *, const char *) { return 0; }
int modified_after(const char *, const char *) { return 0; }
int fd_is_console(int32_t) { return 0; }
