// write_all against a scripted platform write (this test program replaces
// write for one descriptor number) and against real descriptors.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portrt/process.h"

namespace {

// A descriptor number that is never open: writes to it follow the script.
constexpr int SCRIPTED_FD = 1000;

struct WriteScript {
    std::vector<ssize_t> results;  // >0: bytes accepted (at most asked), 0, or -1 with EIO/EINTR
    int error;
    std::vector<size_t> asked;
    std::string accepted;
};
WriteScript script;

}  // namespace

// Replaces the platform's write in this program; every other descriptor
// goes to the kernel unchanged.
extern "C" ssize_t write(int fd, const void *buffer, size_t n)
{
    if (fd != SCRIPTED_FD)
        return syscall(SYS_write, fd, buffer, n);
    const size_t call = script.asked.size();
    script.asked.push_back(n);
    if (call >= script.results.size()) {
        ADD_FAILURE() << "unexpected write call " << call;
        errno = EIO;
        return -1;
    }
    ssize_t result = script.results[call];
    if (result < 0) {
        errno = script.error;
        return -1;
    }
    if (size_t(result) > n)
        result = ssize_t(n);
    script.accepted.append(static_cast<const char *>(buffer), size_t(result));
    return result;
}

namespace {

struct ScriptRow {
    const char *what;
    int64_t n;
    std::vector<ssize_t> results;
    int error;
    int64_t expected;
    std::vector<size_t> asked;
};

TEST(WriteAll, ScriptedWrites)
{
    const char text[] = "0123456789abcdefghij";  // 20 bytes
    const ScriptRow rows[] = {
        {"length 0 makes no write", 0, {}, 0, 0, {}},
        {"negative length makes no write", -5, {}, 0, 0, {}},
        {"one whole write", 20, {20}, 0, 20, {20}},
        {"first write fails", 20, {-1}, EIO, -1, {20}},
        {"interrupted write is not retried", 20, {-1}, EINTR, -1, {20}},
        {"fails after 10 bytes", 20, {10, -1}, EIO, 10, {20, 10}},
        {"write returning 0 ends the loop", 20, {0}, 0, 0, {20}},
        {"0 after 10 bytes", 20, {10, 0}, 0, 10, {20, 10}},
        {"partial writes continue", 20, {7, 7, 6}, 0, 20, {20, 13, 6}},
        {"one byte at a time", 4, {1, 1, 1, 1}, 0, 4, {4, 3, 2, 1}},
    };
    for (const ScriptRow &row : rows) {
        script = WriteScript{row.results, row.error, {}, {}};
        EXPECT_EQ(write_all(SCRIPTED_FD, text, row.n), row.expected) << row.what;
        EXPECT_EQ(script.asked, row.asked) << row.what;
        // Bytes reach write in order, each exactly once.
        const size_t accepted = row.expected > 0 ? size_t(row.expected) : 0;
        EXPECT_EQ(script.accepted, std::string(text, accepted)) << row.what;
    }
}

// A file size limit makes the kernel accept 10 bytes and then refuse.
TEST(WriteAll, RealFileSizeLimitAfterTenBytes)
{
    char path[] = "/tmp/portrt-write-all-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        char block[100] = {};
        _exit(write_all(fd, block, sizeof block) == 10 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 10);
    close(fd);
    unlink(path);
}

TEST(WriteAll, RealPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(write_all(fds[1], "hello", 5), 5);
    char back[8] = {};
    EXPECT_EQ(read(fds[0], back, sizeof back), 5);
    EXPECT_STREQ(back, "hello");
    // No reader left: the first write fails.
    close(fds[0]);
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write_all(fds[1], "x", 1), -1);
    signal(SIGPIPE, previous);
    close(fds[1]);
    EXPECT_EQ(write_all(-1, "x", 1), -1);
}

}  // namespace
