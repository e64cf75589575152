/* FileInfo: the runtime's one description of a file, made from stat results.
 *
 * A FileInfo from file_info_by_path or file_info_by_fd is one block holding
 * the record and its strings; the caller releases it with mem_free. */
#ifndef PORTRT_FILEINFO_H
#define PORTRT_FILEINFO_H

#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ID_DIR 0x80

typedef struct FileId {
    uint64_t path;    /* unique number of the file within its service */
    uint64_t version; /* changes when the file is replaced or modified */
    uint8_t kind;     /* ID_DIR for a directory, else 0 */
} FileId;

#define MODE_DIR 0x80000000u
#define MODE_APPEND 0x40000000u
#define MODE_EXCLUSIVE 0x20000000u
#define MODE_TEMPORARY 0x04000000u
#define MODE_SYMLINK 0x02000000u
#define MODE_DEVICE 0x00800000u
#define MODE_NAMED_PIPE 0x00200000u
#define MODE_SOCKET 0x00100000u

typedef struct FileInfo {
    uint16_t server_type; /* 'M' in every record built here */
    uint32_t server_dev;  /* 0; on Linux a device's kind, 'c' or 'b' */
    FileId id;
    uint64_t mode;        /* permission bits | MODE_* bits */
    uint64_t access_time; /* seconds */
    uint64_t modify_time; /* seconds */
    int64_t length;
    const char *name;     /* last element of the path */
    const char *owner;    /* user name, or the uid in decimal */
    const char *group;    /* group name, or the gid in decimal */
    const char *modifier; /* always "" */
} FileInfo;

/* When 0, the conversion never looks up user or group names. */
extern int32_t name_lookup_enabled;

/* Builds a FileInfo from an lstat record (link_record) and the record of the
 * file it leads to (record).  With out null this is the sizing pass; with
 * out set, the strings are placed at *cursor, never at or past end, and a
 * string that does not fit points to the constant "oops".  Both passes
 * return the bytes the three strings need, NULs included. */
int file_info_from_stat(const struct stat *link_record, const struct stat *record, const char *path,
                        FileInfo *out, char **cursor, char *end);

/* A new FileInfo for path (lstat, and stat through a symbolic link), or null
 * when the path cannot be examined or memory runs out. */
FileInfo *file_info_by_path(const char *path);

/* A new FileInfo for an open descriptor, named after "/dev/fd/N", or null. */
FileInfo *file_info_by_fd(int fd);

/* Copy the record into caller storage; the four string fields become null.
 * 0 copied, -1 (out untouched) when there is no FileInfo. */
int file_info_copy_by_path(const char *path, FileInfo *out);
int file_info_copy_by_fd(int fd, FileInfo *out);

#ifdef __cplusplus
}
#endif

#endif
