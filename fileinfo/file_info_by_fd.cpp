// A FileInfo for an open descriptor, named after its /dev/fd entry.
#include <sys/stat.h>

#include "fileinfo/file_info_block.h"
#include "portrt/format.h"

// "/dev/fd/" is 8 bytes and the longest int, "-2147483648", 11: 20 bytes
// with the NUL; the buffer is generous on purpose.
constexpr int FD_PATH_SIZE = 100;
static_assert(FD_PATH_SIZE >= 8 + 11 + 1, "room for /dev/fd/INT_MIN");

extern "C" FileInfo *file_info_by_fd(int fd)
{
    struct stat record;
    if (fstat(fd, &record) != 0)
        return nullptr;
    char path[FD_PATH_SIZE];
    format_to_buffer(path, FD_PATH_SIZE, "/dev/fd/%d", fd);
    // fstat describes the open file itself, never a link: one record serves
    // as both.  A device's size request reopens it by the made-up path and
    // leaves the caller's descriptor alone.
    return file_info_block(&record, &record, path);
}
