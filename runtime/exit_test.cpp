// Ending a process with a status string, and the exit hooks that run first.
// Every exit happens in a forked child; its hooks report by writing one byte
// each to a pipe, so the parent sees which ran and in what order.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "portrt/lock.h"
#include "portrt/process.h"
#include "tests/child_process.h"

namespace {

int hook_fd = -1;

void say(char c)
{
    if (write(hook_fd, &c, 1) != 1)
        _exit(98);
}

template <int N>
void numbered_hook()
{
    say(char('A' + N));
}

template <size_t... N>
constexpr auto numbered(std::index_sequence<N...>)
{
    return std::array<ExitHook, sizeof...(N)>{numbered_hook<int(N)>...};
}

// One more than the table holds.
constexpr auto hooks = numbered(std::make_index_sequence<EXIT_HOOK_SLOTS + 1>());

// Runs body in a child, which must end through exit_with_status; its hooks
// report through hook_fd.
ChildReport in_child(void (*body)())
{
    return run_in_child([body](int report_fd) {
        hook_fd = report_fd;
        body();
    });
}

TEST(ExitWithStatus, ExitCodes)
{
    static const struct Row {
        const char *status;
        int code;
    } rows[] = {
        {nullptr, 0},      {"", 0},     {"false", 1}, {"usage", 1},
        {"bad syntax", 1}, {"main", 1}, {"0", 1},     {"any other text", 1},
    };
    static const Row *current;
    for (const Row &row : rows) {
        current = &row;
        const ChildReport child = in_child([] { exit_with_status(current->status); });
        EXPECT_EQ(child.exit_code, row.code) << (row.status ? row.status : "(null)");
        EXPECT_EQ(child.output, "");
    }
    for (const Row &row : rows) {
        if (row.status && row.status[0]) {
            EXPECT_EQ(exit_code_for_status(row.status), 1) << row.status;
        }
    }
}

TEST(ExitHooks, RunInReverseOrderOfRegistration)
{
    const ChildReport child = in_child([] {
        exit_hook_add(hooks[0]);
        exit_hook_add(hooks[1]);
        exit_hook_add(hooks[2]);
        exit_with_status(nullptr);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.output, "CBA");
}

TEST(ExitHooks, ThirtyThreeSlotsAndTheNextIsRefused)
{
    const ChildReport child = in_child([] {
        for (int i = 0; i < EXIT_HOOK_SLOTS; i++)
            if (exit_hook_add(hooks[size_t(i)]) != 1)
                _exit(10 + i);
        for (int i = 0; i < EXIT_HOOK_SLOTS; i++)
            if (exit_hook_table[i].hook != hooks[size_t(i)] ||
                exit_hook_table[i].owner_pid != getpid())
                _exit(60);
        if (exit_hook_add(hooks[EXIT_HOOK_SLOTS]) != 0)
            _exit(70);
        exit_with_status("false");
    });
    EXPECT_EQ(child.exit_code, 1);
    std::string expected;
    for (int i = EXIT_HOOK_SLOTS - 1; i >= 0; i--)
        expected += char('A' + i);
    EXPECT_EQ(child.output, expected);
}

TEST(ExitHooks, SameHookTwiceRunsTwiceAndRemoveClearsBoth)
{
    ChildReport child = in_child([] {
        exit_hook_add(hooks[0]);
        exit_hook_add(hooks[0]);
        exit_with_status(nullptr);
    });
    EXPECT_EQ(child.output, "AA");
    child = in_child([] {
        exit_hook_add(hooks[0]);
        exit_hook_add(hooks[1]);
        exit_hook_add(hooks[0]);
        exit_hook_remove(hooks[0]);
        if (exit_hook_table[0].hook || exit_hook_table[2].hook)
            _exit(50);
        exit_hook_remove(hooks[5]);  // never registered: nothing changes
        exit_with_status(nullptr);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.output, "B");
}

TEST(ExitHooks, FreedSlotZeroIsReusedAndRunsLast)
{
    const ChildReport child = in_child([] {
        exit_hook_add(hooks[0]);
        exit_hook_add(hooks[1]);
        exit_hook_remove(hooks[0]);
        exit_hook_add(hooks[2]);
        if (exit_hook_table[0].hook != hooks[2])
            _exit(50);
        exit_with_status(nullptr);
    });
    EXPECT_EQ(child.output, "BC");
}

// A child made by fork inherits the table but runs none of its parent's
// hooks, and leaves their slots alone; the parent still runs its own.
TEST(ExitHooks, ForkedChildRunsNone)
{
    const ChildReport child = in_child([] {
        exit_hook_add(hooks[0]);
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            if (exit_hook_table[0].hook == hooks[0] && exit_hook_table[0].owner_pid != getpid())
                say('k');
            exit_with_status(nullptr);
        }
        int status = 0;
        waitpid(grandchild, &status, 0);
        say(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 'g' : '?');
        exit_with_status(nullptr);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.output, "kgA");
}

// The slot is freed before its hook runs, so a hook that exits again is not
// rerun; the nested exit runs the remaining hooks and decides the code.
TEST(ExitHooks, HookThatExitsAgain)
{
    const ChildReport child = in_child([] {
        exit_hook_add(hooks[0]);
        exit_hook_add([] {
            say('N');
            exit_with_status("false");
        });
        exit_hook_add(hooks[2]);
        exit_with_status(nullptr);
    });
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_EQ(child.output, "CNA");
}

// The exit run takes no lock: a hook may cancel another that has not run.
TEST(ExitHooks, HookRemovesAnother)
{
    const ChildReport child = in_child([] {
        exit_hook_add(hooks[0]);
        exit_hook_add([] {
            say('R');
            exit_hook_remove(hooks[0]);
        });
        exit_with_status(nullptr);
    });
    EXPECT_EQ(child.output, "R");
}

// Registration holds exit_hook_lock; the exit run takes no lock at all, so
// a non-reentrant lock held by the exiting code cannot deadlock it.
int exit_locks;
TEST(ExitHooks, RegistrationLocksTheExitRunDoesNot)
{
    const ChildReport child = in_child([] {
        lock_hooks.on_lock = [](Lock *lock, int block, void *) {
            if (lock != &exit_hook_lock || block != 1)
                _exit(40);
            exit_locks++;
            say('L');
            return 1;
        };
        lock_hooks.on_unlock = [](Lock *, void *) { say('U'); };
        exit_hook_add(hooks[0]);
        if (exit_locks != 1)
            _exit(41);
        say('|');
        exit_with_status(nullptr);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.output.substr(0, 3), "LU|");
    EXPECT_EQ(child.output.back(), 'A');
    EXPECT_EQ(child.output.find('L', 1), std::string::npos);
}

}  // namespace
