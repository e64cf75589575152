// The terminal test: a descriptor is a terminal when it is the console.
#include "terminal.h"

#include "command.h"
#include "portrt/fileinfo.h"
#include "portrt/memory.h"

namespace {

// The fields that name a file (a device by its kind and its whole device
// number); version and kind play no part.
struct FileIdentity {
    uint16_t server_type;
    uint32_t server_dev;
    uint64_t path;
};

// Reads the identity and releases the record; 0 when there is none.
int identity_of(FileInfo *info, FileIdentity *identity)
{
    if (!info)
        return 0;
    identity->server_type = info->server_type;
    identity->server_dev = info->server_dev;
    identity->path = info->id.path;
    mem_free(info);
    return 1;
}

}  // namespace

int fd_is_same_file(int32_t fd, const char *path)
{
    FileIdentity of_fd, of_path;
    if (!identity_of(file_info_by_fd(fd), &of_fd) ||
        !identity_of(file_info_by_path(path), &of_path))
        return 0;
    return of_fd.server_type == of_path.server_type && of_fd.server_dev == of_path.server_dev &&
           of_fd.path == of_path.path;
}

int fd_is_console(int32_t fd)
{
    return fd_is_same_file(fd, CONSOLE_PATH);
}
