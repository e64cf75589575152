// Media size of an opened device: DIOCGMEDIASIZE where the platform has it,
// BLKGETSIZE64 on Linux, and no answer anywhere else.
#include "fileinfo/device_size.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#include "portrt_config.h"

#if PORTRT_HAVE_DIOCGMEDIASIZE
#include <sys/disk.h>
#elif PORTRT_HAVE_BLKGETSIZE64
#include <linux/fs.h>
#endif

// Asks an open descriptor for its size; 0 when it does not answer.
static int64_t media_size_of(int fd)
{
#if PORTRT_HAVE_DIOCGMEDIASIZE
    off_t size = 0;
    if (ioctl(fd, DIOCGMEDIASIZE, &size) == 0)
        return size;
#elif PORTRT_HAVE_BLKGETSIZE64
    uint64_t size = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) == 0)
        return static_cast<int64_t>(size);
#else
    (void)fd;
#endif
    return 0;
}

// Whether the platform's size request can answer for this kind of device.
// BLKGETSIZE64 answers only for block devices; opening a character device
// just to see the request fail is not harmless (opening a serial line raises
// its modem control lines), so such a device is not opened at all.
static bool size_request_applies(bool is_block)
{
#if PORTRT_HAVE_DIOCGMEDIASIZE
    (void)is_block;
    return true;
#elif PORTRT_HAVE_BLKGETSIZE64
    return is_block;
#else
    (void)is_block;
    return false;
#endif
}

int device_media_size(const char *path, bool is_block, int64_t *size)
{
    if (!size_request_applies(is_block)) {
        *size = 0;
        return 0;
    }
    // A serial line without carrier blocks a plain open forever, and a
    // terminal opened by a session leader would become its controlling
    // terminal: neither may happen just because its size was asked for.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    *size = media_size_of(fd);
    close(fd);
    return 0;
}
