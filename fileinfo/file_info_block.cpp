// One allocation per FileInfo: the record, then its strings.
#include "fileinfo/file_info_block.h"

#include "portrt/memory.h"

// Converts twice from the same arguments: once to count string bytes, once to write the strings
// behind the record.
FileInfo *file_info_block(const struct stat *link_record, const struct stat *record,
                          const char *path)
{
    const int need = file_info_from_stat(link_record, record, path, nullptr, nullptr, nullptr);
    auto *info = static_cast<FileInfo *>(
        mem_alloc_zeroed(sizeof(FileInfo) + static_cast<uint64_t>(need), 1));
    if (!info)
        return nullptr;
    char *cursor = reinterpret_cast<char *>(info + 1);
    char *end = cursor + need;
    // Should a text have grown since sizing, end turns it into "oops" instead of an overrun.
    file_info_from_stat(link_record, record, path, info, &cursor, end);
    return info;
}
