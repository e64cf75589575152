// The one-entry owner and group caches of the stat conversion, and the
// lookups that fill them.  Internal: tests reach the caches to start from
// empty ones.
#ifndef PORTRT_FILEINFO_LOOKUP_CACHE_H
#define PORTRT_FILEINFO_LOOKUP_CACHE_H

#include <grp.h>
#include <pwd.h>
#include <stdint.h>

// The result of the last lookup (null included) and the id it was made for.
struct OwnerCache {
    struct passwd *record;
    uint32_t id;
};

struct GroupCache {
    struct group *record;
    uint32_t id;
};

extern OwnerCache owner_cache;
extern GroupCache group_cache;

// getpwuid and getgrgid, for the conversion (fileinfo/name_lookup.cpp).  A
// program may link its own definitions before the runtime's library to
// keep the C library's lookups out of it, as the test command does.
struct passwd *find_owner_record(uint32_t uid);
struct group *find_group_record(uint32_t gid);

#endif
