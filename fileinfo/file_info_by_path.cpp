// A FileInfo for a named file: lstat, and stat through a symbolic link.
#include <sys/stat.h>

#include "fileinfo/file_info_block.h"

extern "C" FileInfo *file_info_by_path(const char *path)
{
    struct stat link_record;
    if (lstat(path, &link_record) != 0)
        return nullptr;
    struct stat record = link_record;
    // A link that cannot be followed is described by itself; the copy is
    // restored because a failing stat need not leave the record as it was.
    if (S_ISLNK(link_record.st_mode) && stat(path, &record) != 0)
        record = link_record;
    return file_info_block(&link_record, &record, path);
}
