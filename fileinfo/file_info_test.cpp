// FileInfo from stat records, by path and by descriptor, over real fixtures
// of every kind of file the conversion distinguishes.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileinfo/lookup_cache.h"
#include "portrt/fileinfo.h"
#include "portrt/memory.h"
#include "portrt_config.h"
#include "tests/file_fixtures.h"

// Only the Linux-only check below watches opens; other systems lack the
// header.
#if PORTRT_HAVE_BLKGETSIZE64 && !PORTRT_HAVE_DIOCGMEDIASIZE
#include <sys/inotify.h>
#endif

namespace {

// Checks the conversion from stat records to a FileInfo, both by direct calls with adjusted
// records and through the by-path, by-descriptor and copy functions on real files. One directory
// of fixtures is built before the first test and removed after the last, so a test that changes a
// fixture has to put it back. Many expected values come straight from stat, lstat and the user and
// group databases. The lookup switch and the two name caches are process-wide: the switch is
// turned on around each test, while a test that depends on the caches empties them itself.
std::string fixture_dir;

// Usable only after SetUpTestSuite has filled fixture_dir; before that the result would be a path
// directly under the root.
std::string fixture(const char *name)
{
    return fixture_dir + "/" + name;
}

// Starts from empty caches, so a test sees the lookups it causes.
void forget_names()
{
    owner_cache = OwnerCache{};
    group_cache = GroupCache{};
}

// The owner and group texts the conversion should choose, from the C
// library directly.
std::string expected_owner(uid_t uid)
{
    // This may overwrite the C library's shared passwd record, the one owner_cache can point at,
    // so the call itself can change what a cached pointer describes.
    const struct passwd *pw = getpwuid(uid);
    // Returning a std::string copies the name before a later lookup can overwrite it. Without an
    // entry, id 4294967295 becomes "-1", as in the conversion.
    return pw ? pw->pw_name : std::to_string(static_cast<int32_t>(uid));
}

std::string expected_group(gid_t gid)
{
    const struct group *gr = getgrgid(gid);
    return gr ? gr->gr_name : std::to_string(static_cast<int32_t>(gid));
}

// Describes a link itself, which is where the conversion takes a link's length from.
struct stat lstat_of(const std::string &path)
{
    struct stat record;
    EXPECT_EQ(lstat(path.c_str(), &record), 0) << path;
    return record;
}

// Follows links, so it reports a test failure for a dangling one; use lstat_of there.
struct stat stat_of(const std::string &path)
{
    struct stat record;
    EXPECT_EQ(stat(path.c_str(), &record), 0) << path;
    return record;
}

// Mirrors the conversion's formula: device 2 and inode 5 give 0x200000005. It does not hold for
// device nodes, whose id.path is built from st_rdev.
uint64_t identity_of(const struct stat &record)
{
    return (static_cast<uint64_t>(record.st_dev) << 32) | record.st_ino;
}

// What names a device: its kind and its number, apart on Linux, where
// device numbers use every bit; elsewhere the kind letter above bit 16.
struct DeviceIdentity {
    uint32_t server_dev;
    uint64_t path;
    bool operator==(const DeviceIdentity &) const = default;
};

DeviceIdentity device_identity(char kind, dev_t number)
{
#if defined(__linux__)
    return {static_cast<uint32_t>(kind), static_cast<uint64_t>(number)};
#else
    return {0, (uint64_t{static_cast<unsigned char>(kind)} << 16) | number};
#endif
}

DeviceIdentity identity_in(const FileInfo *info)
{
    return {info->server_dev, info->id.path};
}

// Every string lies in the block, after the record, in the order name,
// owner, group, with nothing between them.
void expect_strings_in_block(const FileInfo *info)
{
    // This is the address where file_info_block starts its cursor. The checks below compare
    // pointers, not texts, so an "oops" constant outside the block fails them as well.
    const char *area = reinterpret_cast<const char *>(info + 1);
    EXPECT_EQ(info->name, area);
    EXPECT_EQ(info->owner, info->name + strlen(info->name) + 1);
    EXPECT_EQ(info->group, info->owner + strlen(info->owner) + 1);
    // The modifier points at a constant outside the block, so only its text is compared.
    EXPECT_STREQ(info->modifier, "");
}

class FileInfoTest : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        fixture_dir = make_fixture_dir("fileinfo-test");
        // A failed ASSERT leaves this function, so no fixture is created under an empty directory
        // name, which would mean the root.
        ASSERT_FALSE(fixture_dir.empty());
        socket_fd = make_file_kinds(fixture_dir, "some bytes\n");
        make_file(fixture("unnamed-owner"), "");
        // An id with no passwd or group entry; only root may give it away.
        have_unnamed_owner = chown(fixture("unnamed-owner").c_str(), 54321, 54321) == 0 &&
                             !getpwuid(54321) && !getgrgid(54321);
    }

    static void TearDownTestSuite()
    {
        close(socket_fd);
        remove_fixture_dir(fixture_dir);
    }

    // Tests that turn lookups off can leave early through an ASSERT, so the switch is restored
    // here and in TearDown rather than at their ends.
    void SetUp() override { name_lookup_enabled = 1; }
    void TearDown() override { name_lookup_enabled = 1; }

    // Comes from make_file_kinds and stays open until TearDownTestSuite closes it.
    static int socket_fd;
    // True only when the chown succeeded and 54321 has neither a user nor a group name; the test
    // expecting its decimal text is skipped otherwise.
    static bool have_unnamed_owner;
};

int FileInfoTest::socket_fd = -1;
bool FileInfoTest::have_unnamed_owner = false;

// --- Names -------------------------------------------------------------

TEST_F(FileInfoTest, NameIsTheLastPathElement)
{
    // The conversion reads only the path text for the name, so a regular
    // file's records stand in for every path.
    const struct stat record = lstat_of(fixture("regular"));
    // In "/usr/" nothing follows the last slash, so the whole path is taken and loses its first
    // slash. "//" loses one slash and keeps the other, while "/" is left empty and falls back to
    // "/".
    const struct {
        const char *path;
        const char *name;
    } rows[] = {
        {"/usr/bin/test", "test"},
        {"file", "file"},
        {"/", "/"},
        {"//", "/"},
        {"/dev/fd/3", "3"},
        // A trailing slash keeps the whole text, less one leading slash.
        {"dir/", "dir/"},
        {"a/b/", "a/b/"},
        {"/usr/", "usr/"},
        {"//x//", "/x//"},
    };
    for (const auto &row : rows) {
        FileInfo info;
        char area[256];
        // The conversion moves the cursor past each string it places, so each row needs a fresh
        // one.
        char *cursor = area;
        file_info_from_stat(&record, &record, row.path, &info, &cursor, area + sizeof area);
        EXPECT_STREQ(info.name, row.name) << "path " << row.path;
    }
}

// --- Sizing and the string area ----------------------------------------

TEST_F(FileInfoTest, SizingCountsTheThreeStringsWithTheirNuls)
{
    const struct stat record = lstat_of(fixture("regular"));
    // With owner and group both "root" this is 8 + 5 + 5 = 18.
    const size_t expected = strlen("regular") + 1 + expected_owner(record.st_uid).size() + 1 +
                            expected_group(record.st_gid).size() + 1;
    const std::string path = fixture("regular");
    // A null out selects the sizing pass, which never looks at the cursor or the end.
    EXPECT_EQ(file_info_from_stat(&record, &record, path.c_str(), nullptr, nullptr, nullptr),
              static_cast<int>(expected));
}

// Gives the filling pass areas smaller than the sizing pass asked for, to pin down which strings
// survive and how far the cursor moves.
TEST_F(FileInfoTest, StringsThatDoNotFitBecomeOops)
{
    // A synthetic record with ids of known text lengths: lookups are off and
    // the caches empty, so owner is "1234" and group "56".
    struct stat record = lstat_of(fixture("regular"));
    record.st_uid = 1234;
    record.st_gid = 56;
    // Turning lookups off is not enough: a cache entry that still matches the id would supply a
    // name all the same.
    forget_names();
    name_lookup_enabled = 0;
    const char *path = "/x/name";  // name "name": 5 bytes, owner 5, group 3
    const int need = file_info_from_stat(&record, &record, path, nullptr, nullptr, nullptr);
    ASSERT_EQ(need, 13);
    // With 12 bytes, name and owner use 10 and leave 2, too few for the 3 that "56" needs. With 4,
    // name and owner each need 5 and fail without moving the cursor, so "56" takes the first 3.
    const struct {
        int area;
        const char *name, *owner, *group;
        // How far the cursor advanced; a string that does not fit adds nothing.
        int used;
    } rows[] = {
        {13, "name", "1234", "56", 13},
        // One byte short: only the last string is lost.
        {12, "name", "1234", "oops", 10},
        {10, "name", "1234", "oops", 10},
        // Each string is judged on its own: after name fails, the shorter
        // group still fits.
        {4, "oops", "oops", "56", 3},
        {3, "oops", "oops", "56", 3},
        {2, "oops", "oops", "oops", 0},
        {0, "oops", "oops", "oops", 0},
    };
    for (const auto &row : rows) {
        char area[32];
        // The array is longer than the largest area of 13 bytes, so a write past row.area lands on
        // a marked byte and is noticed below.
        memset(area, 0x5a, sizeof area);
        char *cursor = area;
        FileInfo info;
        // Filling returns the full size even when strings were lost, so the return value does not
        // reveal that an area was too small.
        EXPECT_EQ(file_info_from_stat(&record, &record, path, &info, &cursor, area + row.area),
                  need)
            << "area " << row.area;
        EXPECT_STREQ(info.name, row.name) << "area " << row.area;
        EXPECT_STREQ(info.owner, row.owner) << "area " << row.area;
        EXPECT_STREQ(info.group, row.group) << "area " << row.area;
        EXPECT_EQ(cursor - area, row.used) << "area " << row.area;
        // Nothing is written at or past the end of the area.
        for (size_t i = row.area; i < sizeof area; i++)
            ASSERT_EQ(area[i], 0x5a) << "area " << row.area << " byte " << i;
    }
}

// --- Owner and group texts ---------------------------------------------

TEST_F(FileInfoTest, IdsWithoutNamesAreSignedDecimal)
{
    struct stat record = lstat_of(fixture("regular"));
    // The id is unsigned but is printed as an int32_t: 2147483647 is the last value that stays
    // positive, and the next one wraps to the most negative number.
    const struct {
        uint32_t id;
        const char *text;
    } rows[] = {
        {0, "0"},
        {1234, "1234"},
        {54321, "54321"},
        {2147483647u, "2147483647"},
        {2147483648u, "-2147483648"},
        {4294967295u, "-1"},
    };
    // Emptying the caches once is enough for all rows, because the conversion stores into them
    // only while lookups are enabled.
    forget_names();
    name_lookup_enabled = 0;
    for (const auto &row : rows) {
        record.st_uid = row.id;
        record.st_gid = row.id;
        FileInfo info;
        // At most 2 + 12 + 12 = 26 bytes are used: "f" and two copies of the longest id text.
        char area[64];
        char *cursor = area;
        file_info_from_stat(&record, &record, "f", &info, &cursor, area + sizeof area);
        EXPECT_STREQ(info.owner, row.text) << "id " << row.id;
        EXPECT_STREQ(info.group, row.text) << "id " << row.id;
    }
}

TEST_F(FileInfoTest, DisabledLookupsGiveNumbersEvenForKnownIds)
{
    forget_names();
    name_lookup_enabled = 0;
    FileInfo *info = file_info_by_path("/");
    ASSERT_NE(info, nullptr);
    const struct stat record = stat_of("/");
    EXPECT_EQ(info->owner, std::to_string(record.st_uid));
    EXPECT_EQ(info->group, std::to_string(record.st_gid));
    // The caches were emptied above, and looking up a known id would have left a record here.
    EXPECT_EQ(owner_cache.record, nullptr);
    EXPECT_EQ(group_cache.record, nullptr);
    mem_free(info);
}

TEST_F(FileInfoTest, KnownIdsGiveTheirNamesAndFillTheCaches)
{
    forget_names();
    FileInfo *info = file_info_by_path("/");
    ASSERT_NE(info, nullptr);
    const struct stat record = stat_of("/");
    EXPECT_EQ(info->owner, expected_owner(record.st_uid));
    EXPECT_EQ(info->group, expected_group(record.st_gid));
    mem_free(info);
    // Without an entry for this owner there is no record to reuse, and only the texts above are
    // checked. Asking for the same id again leaves a shared record describing it, so the cache
    // remains valid for the next step.
    if (getpwuid(record.st_uid)) {
        ASSERT_NE(owner_cache.record, nullptr);
        EXPECT_EQ(owner_cache.id, record.st_uid);
        // With lookups off, a valid cache still answers.
        name_lookup_enabled = 0;
        info = file_info_by_path("/");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->owner, expected_owner(record.st_uid));
        mem_free(info);
    }
}

TEST_F(FileInfoTest, CachedRecordOverwrittenByAnotherLookupIsNotTrusted)
{
    // The C library keeps one passwd record and overwrites it on the next
    // lookup; the cache must notice that its pointer now describes another
    // user rather than hand out that user's name.
    const struct passwd *other = getpwnam("nobody");
    // The two users need different ids, or overwriting the record would not change whom it
    // describes.
    if (!other || other->pw_uid == 0 || !getpwuid(0))
        GTEST_SKIP() << "needs users root and nobody";
    const uid_t other_uid = other->pw_uid;
    struct stat record = lstat_of(fixture("regular"));
    record.st_uid = 0;
    forget_names();
    FileInfo info;
    char area[128];
    char *cursor = area;
    // Lookups are still on, so this call stores the record for id 0 in owner_cache.
    file_info_from_stat(&record, &record, "f", &info, &cursor, area + sizeof area);
    ASSERT_EQ(owner_cache.id, 0u);
    // The lookup is itself the step under test: it makes the shared record describe the other user
    // while owner_cache.id stays 0. A different pointer means that nothing was overwritten and
    // there is nothing to detect.
    if (getpwuid(other_uid) != owner_cache.record)
        GTEST_SKIP() << "the C library does not reuse its passwd record";
    // With lookups off the conversion cannot refresh the cache, so a rejected record shows as "0",
    // while an accepted one would show the other user's name.
    name_lookup_enabled = 0;
    cursor = area;
    file_info_from_stat(&record, &record, "f", &info, &cursor, area + sizeof area);
    EXPECT_STREQ(info.owner, "0");
}

TEST_F(FileInfoTest, FileOwnedByAnUnnamedId)
{
    if (!have_unnamed_owner)
        GTEST_SKIP() << "needs root to chown to an id without a passwd entry";
    forget_names();
    FileInfo *info = file_info_by_path(fixture("unnamed-owner").c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->owner, "54321");
    EXPECT_STREQ(info->group, "54321");
    // Decimal texts are copied out of the conversion's scratch buffer, so they must lie in the
    // block just as names do.
    expect_strings_in_block(info);
    mem_free(info);
}

// --- Kinds of file -----------------------------------------------------

TEST_F(FileInfoTest, RegularFileFieldsComeFromStat)
{
    const std::string path = fixture("regular");
    const struct stat record = stat_of(path);
    FileInfo *info = file_info_by_path(path.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->server_type, 'M');
    // The conversion clears the record first and never assigns this field.
    EXPECT_EQ(info->server_dev, 0u);
    EXPECT_EQ(info->id.path, identity_of(record));
    // Linux has no generation number, so the version is the time sum.
    EXPECT_EQ(info->id.version, static_cast<uint64_t>(record.st_ctime + record.st_mtime));
    EXPECT_EQ(info->id.kind, 0);
    EXPECT_EQ(info->mode, 0640u);
    EXPECT_EQ(info->access_time, static_cast<uint64_t>(record.st_atime));
    EXPECT_EQ(info->modify_time, static_cast<uint64_t>(record.st_mtime));
    // The ten characters of "some bytes" and the newline.
    EXPECT_EQ(info->length, 11);
    EXPECT_STREQ(info->name, "regular");
    EXPECT_EQ(info->owner, expected_owner(record.st_uid));
    EXPECT_EQ(info->group, expected_group(record.st_gid));
    expect_strings_in_block(info);
    mem_free(info);
}

TEST_F(FileInfoTest, PermissionBitsOnlyNoSetIdOrSticky)
{
    const std::string path = fixture("one");
    // 07755 is 0755 plus the set-user-id, set-group-id and sticky bits, which the conversion masks
    // away with 0777.
    ASSERT_EQ(chmod(path.c_str(), 07755), 0);
    FileInfo *info = file_info_by_path(path.c_str());
    // The mode is put back before info is checked, because a failing ASSERT would otherwise leave
    // the shared fixture changed.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode, 0755u);
    mem_free(info);
}

TEST_F(FileInfoTest, TypeBitsKindAndLengthByKindOfFile)
{
    const struct {
        const char *name;
        uint64_t type_bits;
        // This is 0 even for a link to a directory: fill_type returns for a link before it looks
        // at the type of the followed file.
        uint8_t kind;
        bool length_is_own_size;  // the link's or file's own st_size
    } rows[] = {
        {"regular", 0, 0, true},
        {"empty", 0, 0, true},
        {"dir", MODE_DIR, ID_DIR, false},
        {"link-to-dir", MODE_SYMLINK, 0, true},
        {"dangling", MODE_SYMLINK, 0, true},
        {"fifo", MODE_NAMED_PIPE, 0, true},
        {"socket", MODE_SOCKET, 0, true},
    };
    for (const auto &row : rows) {
        const std::string path = fixture(row.name);
        FileInfo *info = file_info_by_path(path.c_str());
        ASSERT_NE(info, nullptr) << row.name;
        // Everything except the permissions is compared, so an unexpected extra type bit fails
        // too.
        EXPECT_EQ(info->mode & ~0777ull, row.type_bits) << row.name;
        EXPECT_EQ(info->id.kind, row.kind) << row.name;
        EXPECT_EQ(info->length, row.length_is_own_size ? lstat_of(path).st_size : 0) << row.name;
        EXPECT_STREQ(info->name, row.name);
        expect_strings_in_block(info);
        mem_free(info);
    }
}

// A followed link combines two records: identity, permissions and times come from the directory,
// the symlink bit and the length from the link.
TEST_F(FileInfoTest, LinkToDirectoryHasTheDirectorysIdentity)
{
    const struct stat dir = stat_of(fixture("dir"));
    FileInfo *info = file_info_by_path(fixture("link-to-dir").c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode, MODE_SYMLINK | 0750u);
    EXPECT_EQ(info->id.path, identity_of(dir));
    EXPECT_EQ(info->modify_time, static_cast<uint64_t>(dir.st_mtime));
    // A link's size is the length of its target text without a NUL, here 3.
    EXPECT_EQ(info->length, static_cast<int64_t>(strlen("dir")));
    mem_free(info);
}

// Since stat fails on this link, file_info_by_path passes the link's own record in both roles.
TEST_F(FileInfoTest, DanglingLinkDescribesTheLink)
{
    const struct stat link = lstat_of(fixture("dangling"));
    FileInfo *info = file_info_by_path(fixture("dangling").c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode, MODE_SYMLINK | (link.st_mode & 0777));
    EXPECT_EQ(info->id.path, identity_of(link));
    EXPECT_EQ(info->length, static_cast<int64_t>(strlen("missing")));
    mem_free(info);
}

TEST_F(FileInfoTest, CharacterDeviceIsNamedByItsDeviceNumber)
{
    const struct stat null_device = stat_of("/dev/null");
    FileInfo *info = file_info_by_path("/dev/null");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode & ~0777ull, MODE_DEVICE);
    EXPECT_TRUE(identity_in(info) == device_identity('c', null_device.st_rdev));
    // The size request fails on a character device.
    EXPECT_EQ(info->length, 0);
    mem_free(info);
}

// Device nodes of one's own: two devices never share an identity, whichever
// bits their numbers differ in, and two nodes of one device always do.
// Major 240 is reserved for local use, so no driver answers for these nodes
// (character devices are not opened anyway).  Minor 512 differs from minor 0
// only in a bit that Linux keeps at bit 21 of the device number, where a
// kind letter above bit 16 would hide it.
TEST_F(FileInfoTest, DeviceNodesOfDifferentDevicesNeverShareAnIdentity)
{
    const struct {
        const char *name;
        mode_t type;
        unsigned major, minor;
    } nodes[] = {
        {"c240-0", S_IFCHR, 240, 0},
        {"c240-0-again", S_IFCHR, 240, 0},
        {"c240-512", S_IFCHR, 240, 512},
        {"c240-511", S_IFCHR, 240, 511},
        {"c240-1048575", S_IFCHR, 240, 0xFFFFF},
        {"c241-0", S_IFCHR, 241, 0},
        {"c4095-0", S_IFCHR, 4095, 0},
        {"b240-0", S_IFBLK, 240, 0},
    };
    std::vector<FileInfo *> infos;
    for (const auto &node : nodes) {
        const std::string path = fixture(node.name);
        unlink(path.c_str());
        if (mknod(path.c_str(), node.type | 0600, makedev(node.major, node.minor)) != 0) {
            for (FileInfo *info : infos)
                mem_free(info);
            GTEST_SKIP() << "mknod of " << node.name
                         << " refused here (it needs CAP_MKNOD, and "
                            "a device number the system call can carry): "
                         << strerror(errno);
        }
        infos.push_back(file_info_by_path(path.c_str()));
        ASSERT_NE(infos.back(), nullptr) << node.name;
        EXPECT_EQ(infos.back()->mode & ~0777ull, MODE_DEVICE) << node.name;
        unlink(path.c_str());
    }
    for (size_t i = 0; i < infos.size(); i++)
        for (size_t j = i + 1; j < infos.size(); j++) {
            const bool same_device = nodes[i].type == nodes[j].type &&
                                     nodes[i].major == nodes[j].major &&
                                     nodes[i].minor == nodes[j].minor;
            EXPECT_EQ(identity_in(infos[i]) == identity_in(infos[j]), same_device)
                << nodes[i].name << " and " << nodes[j].name;
        }
    // No device has the identity of a file either.
    FileInfo *file = file_info_by_path(fixture_dir.c_str());
    ASSERT_NE(file, nullptr);
    for (size_t i = 0; i < infos.size(); i++)
        EXPECT_FALSE(identity_in(infos[i]) == identity_in(file)) << nodes[i].name;
    mem_free(file);
    for (FileInfo *info : infos)
        mem_free(info);
}

TEST_F(FileInfoTest, BlockDeviceLengthIsItsMediaSize)
{
    // The kernel's own count of 512-byte sectors is the oracle.
    for (const char *name : {"vda", "sda", "nvme0n1", "loop0"}) {
        const std::string path = std::string("/dev/") + name;
        struct stat record;
        if (stat(path.c_str(), &record) != 0 || !S_ISBLK(record.st_mode))
            continue;
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            continue;
        close(fd);
        FILE *sectors_file =
            fopen(("/sys/class/block/" + std::string(name) + "/size").c_str(), "r");
        if (!sectors_file)
            continue;
        long long sectors = -1;
        ASSERT_EQ(fscanf(sectors_file, "%lld", &sectors), 1);
        fclose(sectors_file);
        FileInfo *info = file_info_by_path(path.c_str());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->mode & ~0777ull, MODE_DEVICE);
        EXPECT_TRUE(identity_in(info) == device_identity('b', record.st_rdev));
        EXPECT_EQ(info->length, sectors * 512) << path;
        mem_free(info);
        return;
    }
    GTEST_SKIP() << "no readable block device";
}

TEST_F(FileInfoTest, MissingPathHasNoRecord)
{
    EXPECT_EQ(file_info_by_path(fixture("no-such-file").c_str()), nullptr);
    // A regular file stands where a directory is needed, so lstat fails with ENOTDIR instead of
    // ENOENT.
    EXPECT_EQ(file_info_by_path(fixture("regular/below-a-file").c_str()), nullptr);
    // An empty path already fails in lstat, so it never reaches the code that picks a name.
    EXPECT_EQ(file_info_by_path(""), nullptr);
}

TEST_F(FileInfoTest, RootIsNamedSlash)
{
    FileInfo *info = file_info_by_path("/");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "/");
    EXPECT_EQ(info->mode & MODE_DIR, MODE_DIR);
    mem_free(info);
}

// --- Devices are asked for their size without side effects --------------

// Runs body in a child with a time limit; the child's exit status, or -1 when
// it was killed (a hang shows as the alarm).
template <typename Body>
int in_child(Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);
        // Ends the child without exit handlers and without flushing its copy of the parent's
        // buffered output, and keeps it from returning into the test runner.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileInfoTest, SerialLineWithoutCarrierDoesNotBlock)
{
    struct stat record;
    if (stat("/dev/ttyS0", &record) != 0 || !S_ISCHR(record.st_mode))
        GTEST_SKIP() << "no /dev/ttyS0";
    // A missing record or a non-zero length gives 1 and a child killed by the alarm gives -1, so
    // only a prompt and correct answer passes.
    EXPECT_EQ(in_child([] {
                  FileInfo *info = file_info_by_path("/dev/ttyS0");
                  const int ok = info && info->length == 0;
                  mem_free(info);
                  return ok ? 0 : 1;
              }),
              0);
}

TEST_F(FileInfoTest, TerminalDoesNotBecomeTheControllingTerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Both calls have to come before any open of the slave side, which stays locked until
    // unlockpt.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The name is copied because ptsname returns storage that a later call may overwrite.
    const std::string slave = ptsname(master);
    // A new session has no controlling terminal; a session leader's open of
    // a terminal without O_NOCTTY would make it one.
    EXPECT_EQ(in_child([&slave] {
                  // This fails for a process group leader, which a freshly forked child is not.
                  if (setsid() < 0)
                      return 2;
                  FileInfo *info = file_info_by_path(slave.c_str());
                  if (!info || !(info->mode & MODE_DEVICE))
                      return 3;
                  mem_free(info);
                  // /dev/tty can be opened only by a process that has a controlling terminal, so a
                  // failing open is the wanted result.
                  const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
                  return tty < 0 ? 0 : 1;
              }),
              0);
    close(master);
}

#if PORTRT_HAVE_BLKGETSIZE64 && !PORTRT_HAVE_DIOCGMEDIASIZE
// Opening a serial line raises its modem control lines, so a character
// device, whose size the platform's request never answers, is not opened just
// to be asked.  A private device node watched with inotify shows any open.
TEST_F(FileInfoTest, CharacterDeviceIsNotOpenedForItsSize)
{
    const std::string node = fixture("private-null");
    // The node shares the null device's number but has its own inode, and inotify watches the
    // inode, so other programs opening /dev/null do not disturb the result.
    if (mknod(node.c_str(), S_IFCHR | 0666, stat_of("/dev/null").st_rdev) != 0)
        GTEST_SKIP() << "needs the right to make device nodes";
    // Non-blocking, because opens_seen also reads when no event is queued and must then return at
    // once.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
    // Reading removes the queued events, so the second call below is not answered by events the
    // first one took.
    auto opens_seen = [watch] {
        alignas(struct inotify_event) char events[4096];
        const ssize_t got = read(watch, events, sizeof events);
        return got > 0;
    };

    // The lstat in here raises no IN_OPEN event, so reading the record alone does not trigger the
    // watch.
    FileInfo *info = file_info_by_path(node.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode & MODE_DEVICE, MODE_DEVICE);
    EXPECT_EQ(info->length, 0);
    mem_free(info);
    EXPECT_FALSE(opens_seen());

    // The watch does see an open: the check above is not vacuous.
    const int fd = open(node.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(opens_seen());
    close(watch);
    unlink(node.c_str());
}
#endif

// --- By descriptor -----------------------------------------------------

TEST_F(FileInfoTest, DescriptorOnAFileMatchesItsPath)
{
    const int fd = open(fixture("regular").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Yields the lowest free descriptor from 70 upwards, so the expected name has at least two
    // digits.
    const int moved = fcntl(fd, F_DUPFD, 70);
    ASSERT_GE(moved, 70);
    close(fd);
    FileInfo *by_fd = file_info_by_fd(moved);
    FileInfo *by_path = file_info_by_path(fixture("regular").c_str());
    ASSERT_NE(by_fd, nullptr);
    ASSERT_NE(by_path, nullptr);
    // The name comes from the made-up path, "/dev/fd/70" for instance, and not from the file's
    // own, so it is not compared with by_path.
    EXPECT_EQ(by_fd->name, std::to_string(moved));
    EXPECT_EQ(by_fd->id.path, by_path->id.path);
    EXPECT_EQ(by_fd->id.version, by_path->id.version);
    EXPECT_EQ(by_fd->mode, by_path->mode);
    EXPECT_EQ(by_fd->modify_time, by_path->modify_time);
    EXPECT_EQ(by_fd->length, by_path->length);
    EXPECT_STREQ(by_fd->owner, by_path->owner);
    EXPECT_STREQ(by_fd->group, by_path->group);
    expect_strings_in_block(by_fd);
    mem_free(by_fd);
    mem_free(by_path);
    close(moved);
}

TEST_F(FileInfoTest, DescriptorKinds)
{
    int pipe_ends[2], pair[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    struct stat terminal_record;
    ASSERT_EQ(fstat(terminal, &terminal_record), 0);
    const struct {
        const char *what;
        int fd;
        uint64_t type_bits;
    } rows[] = {
        {"pipe read end", pipe_ends[0], MODE_NAMED_PIPE},
        {"pipe write end", pipe_ends[1], MODE_NAMED_PIPE},
        {"socket", pair[0], MODE_SOCKET},
        {"pseudo-terminal", terminal, MODE_DEVICE},
    };
    for (const auto &row : rows) {
        FileInfo *info = file_info_by_fd(row.fd);
        ASSERT_NE(info, nullptr) << row.what;
        EXPECT_EQ(info->mode & ~0777ull, row.type_bits) << row.what;
        EXPECT_EQ(info->mode & MODE_SYMLINK, 0u) << row.what;
        EXPECT_EQ(info->name, std::to_string(row.fd)) << row.what;
        mem_free(info);
    }
    FileInfo *info = file_info_by_fd(terminal);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(identity_in(info) == device_identity('c', terminal_record.st_rdev));
    EXPECT_EQ(info->length, 0);
    mem_free(info);
    for (int fd : {pipe_ends[0], pipe_ends[1], pair[0], pair[1], terminal, master})
        close(fd);
}

TEST_F(FileInfoTest, ClosedAndNegativeDescriptorsHaveNoRecord)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    // INT_MIN is written as a subtraction because 2147483648 does not fit an int before it is
    // negated. Nothing is opened after the two closes, so the first number is still unused here.
    for (int fd : {pipe_ends[0], -1, -2147483647 - 1, 2147483647})
        EXPECT_EQ(file_info_by_fd(fd), nullptr) << "fd " << fd;
}

// --- Copies ------------------------------------------------------------

TEST_F(FileInfoTest, CopyByPathClearsTheStrings)
{
    FileInfo *original = file_info_by_path(fixture("regular").c_str());
    ASSERT_NE(original, nullptr);
    FileInfo copy;
    // A byte that the copy failed to overwrite keeps this pattern and shows up in the memcmp
    // below.
    memset(&copy, 0x77, sizeof copy);
    ASSERT_EQ(file_info_copy_by_path(fixture("regular").c_str(), &copy), 0);
    EXPECT_EQ(copy.name, nullptr);
    EXPECT_EQ(copy.owner, nullptr);
    EXPECT_EQ(copy.group, nullptr);
    EXPECT_EQ(copy.modifier, nullptr);
    FileInfo expected = *original;
    // These pointers are the only fields that a copy does not carry over; once they are cleared,
    // the two records have to match byte for byte.
    expected.name = expected.owner = expected.group = expected.modifier = nullptr;
    mem_free(original);
    // Padding is zero in both: each record started zero-filled.
    EXPECT_EQ(memcmp(&copy, &expected, sizeof copy), 0);
}

TEST_F(FileInfoTest, CopyOfAMissingFileLeavesTheRecordAlone)
{
    FileInfo copy, before;
    // A known pattern lets the last check tell an untouched record from one that was cleared on
    // failure.
    memset(&copy, 0x77, sizeof copy);
    before = copy;
    EXPECT_EQ(file_info_copy_by_path(fixture("no-such-file").c_str(), &copy), -1);
    EXPECT_EQ(file_info_copy_by_fd(-1, &copy), -1);
    EXPECT_EQ(memcmp(&copy, &before, sizeof copy), 0);
}

TEST_F(FileInfoTest, CopyByDescriptor)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    FileInfo copy;
    ASSERT_EQ(file_info_copy_by_fd(pipe_ends[0], &copy), 0);
    EXPECT_EQ(copy.mode & MODE_NAMED_PIPE, MODE_NAMED_PIPE);
    EXPECT_EQ(copy.name, nullptr);
    // Fields other than the strings survive, since the record is copied before its block is
    // released.
    EXPECT_EQ(copy.server_type, 'M');
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

}  // namespace
