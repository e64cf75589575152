// The one-entry owner and group caches of the stat conversion.  Internal:
// tests reach them to start from empty caches.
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

#endif
