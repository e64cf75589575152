// The user and group database lookups of the stat conversion, in an object
// of their own: a program that never wants names (the test command) links
// its own definitions of these two functions instead, and this object, with
// the C library's name-service code behind getpwuid and getgrgid, is then
// left out of the link.
#include "fileinfo/lookup_cache.h"

struct passwd *find_owner_record(uint32_t uid)
{
    return getpwuid(uid);
}

struct group *find_group_record(uint32_t gid)
{
    return getgrgid(gid);
}
