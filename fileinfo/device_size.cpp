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

int device_media_size(const char *path, int64_t *size)
{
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
