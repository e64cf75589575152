// The identity comparison behind the terminal test.
#ifndef PORTRT_COMMAND_TERMINAL_H
#define PORTRT_COMMAND_TERMINAL_H

#include <stdint.h>

// The device the terminal test compares descriptors with.
inline constexpr const char CONSOLE_PATH[] = "/dev/cons";

// 1 when descriptor fd and path name the same file: equal server_type,
// server_dev and id.path.  0 when either has no FileInfo.
int fd_is_same_file(int32_t fd, const char *path);

#endif
