// The file primaries: type, size and mode-bit tests on a path's FileInfo,
// and the permission tests, which ask access() directly.
#include <unistd.h>

#include "command.h"
#include "portrt/fileinfo.h"
#include "portrt/memory.h"

namespace {

// What a test needs from a path's record, read before the record is freed.
struct PathFacts {
    uint64_t mode;
    int64_t length;
};

// 1 with *facts filled when the path has a FileInfo, else 0.
int path_facts(const char *path, PathFacts *facts)
{
    FileInfo *info = file_info_by_path(path);
    if (!info)
        return 0;
    facts->mode = info->mode;
    facts->length = info->length;
    mem_free(info);
    return 1;
}

}  // namespace

uint32_t path_has_mode_bits(const char *path, uint32_t mask)
{
    PathFacts facts;
    if (!path_facts(path, &facts))
        return 0;
    return static_cast<uint32_t>(facts.mode) & mask;
}

int path_is_non_directory(const char *path)
{
    PathFacts facts;
    return path_facts(path, &facts) && !(facts.mode & MODE_DIR);
}

uint32_t path_is_directory(const char *path)
{
    return path_has_mode_bits(path, MODE_DIR);
}

int path_access_ok(const char *path, int mode)
{
    return access(path, mode) >= 0;
}

int path_is_nonempty(const char *path)
{
    PathFacts facts;
    return path_facts(path, &facts) && facts.length > 0;
}
