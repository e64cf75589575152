// The command reads no owner or group names, so it links these in place of
// the runtime's lookups: no name is ever found, and the static command
// carries none of the C library's name-service code (which a static program
// would need the shared modules of at run time, and the linker warns about).
// Linked into the command only, not into command_objs, so that the tests
// built on the command's objects keep the runtime's lookups.
#include "fileinfo/lookup_cache.h"

struct passwd *find_owner_record(uint32_t)
{
    return nullptr;
}

struct group *find_group_record(uint32_t)
{
    return nullptr;
}
