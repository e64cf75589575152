// The diagnostic line is written piece by piece: "test: ", the message, the
// operand and the newline, each its own write on descriptor 2, with empty
// pieces skipped and failed writes ignored.  This program replaces write so
// that a child can report every piece, framed, through a pipe.
#include <errno.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command.h"
#include "portrt/process.h"
#include "tests/child_process.h"

namespace {

int frame_fd = -1;         // set in the child: where pieces for descriptor 2 go
bool fail_writes = false;  // whether writes to descriptor 2 then report failure

}  // namespace

extern "C" ssize_t write(int fd, const void *buffer, size_t n)
{
    if (fd != 2 || frame_fd < 0)
        return syscall(SYS_write, fd, buffer, n);
    syscall(SYS_write, frame_fd, "[", 1);
    syscall(SYS_write, frame_fd, buffer, n);
    syscall(SYS_write, frame_fd, "]", 1);
    if (fail_writes) {
        errno = EBADF;
        return -1;
    }
    return ssize_t(n);
}

namespace {

ChildReport framed_in_child(void (*body)(), bool failing)
{
    return run_in_child([body, failing](int report_fd) {
        frame_fd = report_fd;
        fail_writes = failing;
        body();
    });
}

struct Row {
    void (*body)();
    const char *pieces;
};

const Row rows[] = {
    {[] { syntax_error("argument expected", ""); }, "[test: ][argument expected][\n]"},
    {[] { syntax_error("unknown operator ", "-eq"); }, "[test: ][unknown operator ][-eq][\n]"},
    {[] { syntax_error("bad time syntax, ", "5x"); }, "[test: ][bad time syntax, ][5x][\n]"},
    {[] { syntax_error("", ""); }, "[test: ][\n]"},
    {[] { syntax_error("", "op"); }, "[test: ][op][\n]"},
    {[] {
         static char *argv[] = {const_cast<char *>("test"), const_cast<char *>("5"),
                                const_cast<char *>("-eq"), const_cast<char *>("abc"), nullptr};
         command_main(4, argv);
     },
     "[test: ][unknown operator ][-eq][\n]"},
    {[] {
         static char *argv[] = {const_cast<char *>("["), const_cast<char *>("x"), nullptr};
         command_main(2, argv);
     },
     "[test: ][] missing][\n]"},
};

TEST(SyntaxError, OneWritePerPieceAndExitCodeOne)
{
    for (bool failing : {false, true}) {
        for (const Row &row : rows) {
            const ChildReport framed = framed_in_child(row.body, failing);
            EXPECT_EQ(framed.output, row.pieces) << (failing ? "failing writes" : "");
            EXPECT_EQ(framed.exit_code, 1) << row.pieces;
        }
    }
}

}  // namespace
