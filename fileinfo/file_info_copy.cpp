// Copies of a FileInfo into storage the caller owns.
#include "portrt/fileinfo.h"
#include "portrt/memory.h"

namespace {

// The strings lived in the released block, so the copy keeps none of them.
int copy_and_release(FileInfo *info, FileInfo *out)
{
    if (!info)
        return -1;
    *out = *info;
    mem_free(info);
    out->name = nullptr;
    out->owner = nullptr;
    out->group = nullptr;
    out->modifier = nullptr;
    return 0;
}

}  // namespace

extern "C" {

int file_info_copy_by_path(const char *path, FileInfo *out)
{
    return copy_and_release(file_info_by_path(path), out);
}

int file_info_copy_by_fd(int fd, FileInfo *out)
{
    return copy_and_release(file_info_by_fd(fd), out);
}

}  // extern "C"
