// Measuring and filling a FileInfo in one allocated block.
#ifndef PORTRT_FILEINFO_FILE_INFO_BLOCK_H
#define PORTRT_FILEINFO_FILE_INFO_BLOCK_H

#include <sys/stat.h>

#include "portrt/fileinfo.h"

// Runs the sizing pass, allocates the record with its string area directly
// after it (strings in the order name, owner, group) and runs the filling
// pass.  Null when memory runs out.  Released as a whole with mem_free.
FileInfo *file_info_block(const struct stat *link_record, const struct stat *record,
                          const char *path);

#endif
