// Test helper: runs code in a forked child and collects what it reports
// through a pipe, with the child's exit code.  For code that ends the
// process (exit_with_status, syntax_error) and so cannot run in the test
// process itself.
#ifndef PORTRT_TESTS_CHILD_PROCESS_H
#define PORTRT_TESTS_CHILD_PROCESS_H

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct ChildReport {
    int exit_code;       // -1 when the child did not exit normally, -2 when no child ran
    std::string output;  // every byte the child wrote to its report descriptor
};

// Forks and calls body(report_fd) in the child.  A body that returns makes
// the child exit with 99, so a missing exit shows.
template <typename Body>
ChildReport run_in_child(Body body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-2, "pipe failed"};
    fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = fork();
    if (pid < 0)
        return {-2, "fork failed"};
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(99);
    }
    close(fds[1]);
    ChildReport report{-1, {}};
    char chunk[256];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0)
        report.output.append(chunk, size_t(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        report.exit_code = WEXITSTATUS(status);
    return report;
}

#endif
