// command_main may be run more than once in one process by a program that
// catches the exit (a fuzzer, an embedding shell): no state of an earlier
// run may leak into the next one.
#include <fcntl.h>
#include <setjmp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command.h"
#include "portrt/process.h"
#include "tests/child_process.h"

namespace {

jmp_buf back_to_test;

void return_to_test()
{
    longjmp(back_to_test, 1);
}

// Runs argv through command_main; the exit hook brings control back here
// instead of ending the process.
void run_caught(std::initializer_list<const char *> words)
{
    // Static, so that nothing here is clobbered by the longjmp.
    static char storage[8][16];
    static char *argv[9];
    static int argc;
    argc = 0;
    for (const char *word : words) {
        snprintf(storage[argc], sizeof storage[argc], "%s", word);
        argv[argc] = storage[argc];
        argc++;
    }
    argv[argc] = nullptr;
    if (setjmp(back_to_test) == 0) {
        exit_hook_add(return_to_test);
        command_main(argc, argv);
    }
}

}  // namespace

// Regression: a diagnostic raised while a decided right side was being read
// left the grammar skipping, so the next run evaluated everything as false.
TEST(CommandReentry, DiagnosticWhileSkippingDoesNotLeakIntoTheNextRun)
{
    const ChildReport child = run_in_child([](int) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        // "-t x" is a syntax error even on the skipped side of "-o".
        run_caught({"test", "-n", "a", "-o", "-t", "x"});
        static char test[] = "test", n[] = "-n", a[] = "a";
        static char *argv[] = {test, n, a, nullptr};
        command_main(3, argv);  // exits: 0 when "-n a" is true
    });
    EXPECT_EQ(child.exit_code, 0);
}
