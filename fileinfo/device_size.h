// The platform's answer to "how many bytes does this device hold".
#ifndef PORTRT_FILEINFO_DEVICE_SIZE_H
#define PORTRT_FILEINFO_DEVICE_SIZE_H

#include <stdint.h>

// Opens path without blocking and without acquiring a controlling terminal,
// asks for the media size and closes it again.  -1 when the open fails
// (*size untouched); otherwise 0 with *size the size in bytes, or 0 when the
// device does not answer the request (a character device, a terminal).  A
// device that the platform's request cannot answer for (a character device
// on Linux) is not opened: *size is 0 at once.
int device_media_size(const char *path, bool is_block, int64_t *size);

#endif
