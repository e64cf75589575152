// The one conversion from platform stat records to a FileInfo, run twice by
// its callers: once to size the strings, once to fill the record.
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>

#include "fileinfo/device_size.h"
#include "fileinfo/lookup_cache.h"
#include "portrt/fileinfo.h"
#include "portrt/format.h"
#include "portrt_config.h"

extern "C" {
int32_t name_lookup_enabled = 1;
}

OwnerCache owner_cache;
GroupCache group_cache;

namespace {

// Scratch for an id in signed decimal: "-2147483648" and its NUL need 12.
constexpr int ID_TEXT_SIZE = 20;
static_assert(ID_TEXT_SIZE >= 12, "room for INT32_MIN in decimal");

// A device is named by its kind ('c' or 'b') and its device number, so that
// the record does not depend on which directory entry reached it.  Where
// device numbers keep clear of bit 16 up, the kind letter goes there, above
// the number, in id.path.  Linux spreads a minor number over bits 0 to 7
// and 20 to 31 (and a major one over 8 to 19 and 32 up), so a letter at bit
// 16 would make c 136:512 (/dev/pts/512) the same device as c 136:0, and
// the whole 64 bits are in use.  There the kind goes in server_dev, apart
// from the number, which is id.path whole; a file that is no device keeps
// server_dev 0, so it never has a device's identity either.
void name_device(FileInfo *out, char kind, dev_t number)
{
#if defined(__linux__)
    out->server_dev = static_cast<uint32_t>(kind);
    out->id.path = static_cast<uint64_t>(number);
#else
    out->id.path =
        (uint64_t{static_cast<unsigned char>(kind)} << 16) | static_cast<uint64_t>(number);
#endif
}

const char OOPS_TEXT[] = "oops";
const char EMPTY_TEXT[] = "";

// The last element of path: the text after the last "/", or the whole path
// when it ends in "/", less one leading "/"; "/" when nothing is left.
const char *name_from_path(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *candidate = (slash && slash[1]) ? slash + 1 : path;
    if (candidate[0] == '/')
        candidate++;
    return candidate[0] ? candidate : "/";
}

// The user and group databases differ only in their record types and
// functions; one lookup rule serves both.
struct OwnerDatabase {
    using Record = struct passwd;
    using Cache = OwnerCache;
    static Record *find(uint32_t id) { return find_owner_record(id); }
    static uint32_t id_of(const Record *r) { return r->pw_uid; }
    static const char *name_of(const Record *r) { return r->pw_name; }
};

struct GroupDatabase {
    using Record = struct group;
    using Cache = GroupCache;
    static Record *find(uint32_t id) { return find_group_record(id); }
    static uint32_t id_of(const Record *r) { return r->gr_gid; }
    static const char *name_of(const Record *r) { return r->gr_name; }
};

// The platform overwrites its record on the next lookup, so a cached
// pointer is trusted only while it still describes the id.
template <typename Database>
bool cache_holds(const typename Database::Cache &cache, uint32_t id)
{
    return cache.record && cache.id == id && Database::id_of(cache.record) == id;
}

// The name for id, looked up when the cache cannot answer and lookups are
// enabled; otherwise id as a signed decimal, written into scratch.
template <typename Database>
const char *text_for_id(typename Database::Cache &cache, uint32_t id, char (&scratch)[ID_TEXT_SIZE])
{
    if (!cache_holds<Database>(cache, id) && name_lookup_enabled) {
        // A failed lookup is stored too, so it is retried next time.
        cache.record = Database::find(id);
        cache.id = id;
    }
    if (cache_holds<Database>(cache, id))
        return Database::name_of(cache.record);
    format_to_buffer(scratch, ID_TEXT_SIZE, "%d", static_cast<int32_t>(id));
    return scratch;
}

// Copies text and its NUL to *cursor when it fits before end, else yields
// "oops" and leaves the cursor alone.
const char *place_text(const char *text, char **cursor, char *end)
{
    const size_t need = strlen(text) + 1;
    if (!cursor || !*cursor || end < *cursor || static_cast<size_t>(end - *cursor) < need)
        return OOPS_TEXT;
    char *copy = *cursor;
    memcpy(copy, text, need);
    *cursor += need;
    return copy;
}

uint64_t generation_of(const struct stat *record)
{
#if PORTRT_HAVE_ST_GEN
    return record->st_gen;
#else
    (void)record;
    return 0;
#endif
}

// Identity, permission bits, times and length of the followed record.
void fill_from_record(FileInfo *out, const struct stat *record)
{
    out->server_type = 'M';
    // The high half of st_dev is dropped and a wide inode overlaps the
    // device half: the record's identity is this one 64-bit number.
    out->id.path =
        (static_cast<uint64_t>(record->st_dev) << 32) | static_cast<uint64_t>(record->st_ino);
    out->id.version = generation_of(record);
    if (out->id.version == 0)
        out->id.version =
            static_cast<uint64_t>(record->st_ctime) + static_cast<uint64_t>(record->st_mtime);
    out->mode = record->st_mode & 0777;
    out->access_time = static_cast<uint64_t>(record->st_atime);
    out->modify_time = static_cast<uint64_t>(record->st_mtime);
    out->length = record->st_size;
}

// The type bits of the followed record; a link is described by its own size.
void fill_type(FileInfo *out, const struct stat *link_record, const struct stat *record)
{
    if (S_ISLNK(link_record->st_mode)) {
        out->mode |= MODE_SYMLINK;
        out->length = link_record->st_size;
        return;
    }
    switch (record->st_mode & S_IFMT) {
    case S_IFSOCK: out->mode |= MODE_SOCKET; break;
    case S_IFIFO: out->mode |= MODE_NAMED_PIPE; break;
    case S_IFCHR:
        out->mode |= MODE_DEVICE;
        name_device(out, 'c', record->st_rdev);
        break;
    case S_IFDIR:
        out->mode |= MODE_DIR;
        out->id.kind = ID_DIR;
        out->length = 0;
        break;
    case S_IFBLK:
        out->mode |= MODE_DEVICE;
        name_device(out, 'b', record->st_rdev);
        break;
    default: break;
    }
}

}  // namespace

extern "C" int file_info_from_stat(const struct stat *link_record, const struct stat *record,
                                   const char *path, FileInfo *out, char **cursor, char *end)
{
    if (out)
        memset(out, 0, sizeof *out);

    // Step 1: the three texts, placed in order as they are chosen, since
    // the owner and group texts may share one scratch buffer.
    char scratch[ID_TEXT_SIZE];
    const char *name = name_from_path(path);
    size_t need = strlen(name) + 1;
    if (out)
        out->name = place_text(name, cursor, end);

    const char *owner =
        text_for_id<OwnerDatabase>(owner_cache, static_cast<uint32_t>(record->st_uid), scratch);
    need += strlen(owner) + 1;
    if (out)
        out->owner = place_text(owner, cursor, end);

    const char *group =
        text_for_id<GroupDatabase>(group_cache, static_cast<uint32_t>(record->st_gid), scratch);
    need += strlen(group) + 1;
    if (!out)
        return static_cast<int>(need);
    out->group = place_text(group, cursor, end);

    // Step 2: the fields.
    out->modifier = EMPTY_TEXT;
    fill_from_record(out, record);
    fill_type(out, link_record, record);

    // Step 3: a device's length is what the device says, not st_size.
    if (S_ISCHR(link_record->st_mode) || S_ISBLK(link_record->st_mode)) {
        int64_t size;
        if (device_media_size(path, S_ISBLK(link_record->st_mode), &size) == 0)
            out->length = size;
    }
    return static_cast<int>(need);
}
