// "-t" asks whether a descriptor is the same file as /dev/cons, which Linux
// lacks.  Each case runs the built command in a child with a mount namespace
// of its own and a tmpfs over /dev, where the child makes /dev/cons and a
// device node for the descriptor it passes as descriptor 3, opened with
// O_PATH so that no driver is asked to open anything.  Major 240 is
// reserved for local use; minor 512 differs from minor 0 only in a bit that
// Linux keeps at bit 21 of the device number.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/emulator.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#endif

namespace {

#if defined(__linux__)

// Exit codes of a child that could not set up its case, with the reason
// after them in its report.
constexpr int SETUP_FAILED = 200;

struct Node {
    mode_t type;
    unsigned major, minor;
};

struct Outcome {
    int exit_code = -1;  // of the command, or SETUP_FAILED
    std::string report;  // why the setup failed
    std::string err;     // the command's standard error
};

std::string read_all(int fd)
{
    std::string text;
    char chunk[256];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(got));
    return text;
}

[[noreturn]] void give_up(int report, const char *step)
{
    const std::string text = std::string(step) + ": " + strerror(errno);
    (void)!write(report, text.data(), text.size());
    _exit(SETUP_FAILED);
}

// Runs "test -t 3" with /dev/cons made as console and descriptor 3 on a
// node made as other.
Outcome run_terminal_test(const Node &console, const Node &other)
{
    Outcome outcome;
    const int report = memfd_create("report", MFD_CLOEXEC);
    const int err = memfd_create("err", MFD_CLOEXEC);
    if (report < 0 || err < 0) {
        outcome.report = "memfd_create failed";
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            give_up(report, "unshare(CLONE_NEWNS)");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            give_up(report, "mount --make-rprivate /");
        if (mount("none", "/dev", "tmpfs", 0, "size=64k,mode=755") != 0)
            give_up(report, "mount tmpfs on /dev");
        if (mknod("/dev/cons", console.type | 0600, makedev(console.major, console.minor)) != 0)
            give_up(report, "mknod /dev/cons");
        if (mknod("/dev/other", other.type | 0600, makedev(other.major, other.minor)) != 0)
            give_up(report, "mknod /dev/other");
        const int fd = open("/dev/other", O_PATH);
        if (fd < 0 || dup2(fd, 3) != 3)
            give_up(report, "open /dev/other");
        dup2(err, 2);
        char *argv[] = {const_cast<char *>("test"), const_cast<char *>("-t"),
                        const_cast<char *>("3"), nullptr};
        const Launch launch = command_launch(PORTRT_TEST_COMMAND, argv);
        execv(launch.path, launch.argv.data());
        give_up(report, "execv");
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.report = read_all(report);
    outcome.err = read_all(err);
    close(report);
    close(err);
    return outcome;
}

TEST(ConsoleIdentity, OnlyTheConsoleDeviceItselfIsTheConsole)
{
    const Node console{S_IFCHR, 240, 0};
    const struct {
        const char *what;
        Node other;
        int exit_code;
    } rows[] = {
        {"another node of the console device", {S_IFCHR, 240, 0}, 0},
        {"minor 512, which differs from 0 at bit 21", {S_IFCHR, 240, 512}, 1},
        {"minor 511", {S_IFCHR, 240, 511}, 1},
        {"minor 65536, which differs from 0 at bit 28", {S_IFCHR, 240, 65536}, 1},
        {"another major", {S_IFCHR, 241, 0}, 1},
        {"a block device of the same number", {S_IFBLK, 240, 0}, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome outcome = run_terminal_test(console, row.other);
        if (outcome.exit_code == SETUP_FAILED)
            GTEST_SKIP() << "no mount namespace with device nodes of its own here (needs "
                            "CAP_SYS_ADMIN and CAP_MKNOD): "
                         << outcome.report;
        EXPECT_EQ(outcome.exit_code, row.exit_code);
        EXPECT_EQ(outcome.err, "");
    }
}

#else

TEST(ConsoleIdentity, OnlyTheConsoleDeviceItselfIsTheConsole)
{
    GTEST_SKIP() << "mount namespaces are Linux's";
}

#endif

}  // namespace
