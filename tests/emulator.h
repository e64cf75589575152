// Test helper: how to start a program of this build.  A native build runs it
// directly; a cross build's programs are the target machine's and run under
// the emulator the build was configured with (generated/test_emulator.h).
// qemu-user takes the program's path as an argument of its own, so the first
// word of the program's argument vector is passed with -0: the command
// decides between its "test" and "[" forms by that word.
#ifndef PORTRT_TESTS_EMULATOR_H
#define PORTRT_TESTS_EMULATOR_H

#include <vector>

#include "test_emulator.h"

// What to execute, and the null-terminated argument vector to give it.
struct Launch {
    const char *path;
    std::vector<char *> argv;
};

// Whether the built command runs under an emulator.
inline bool command_emulated()
{
    return portrt_command_emulator[0] != nullptr;
}

// The launch of program with the null-terminated argv through emulator (a
// null-terminated list, empty to run program directly).  An emulator cannot
// pass an empty argument vector: the program then gets its path as argv[0].
inline Launch launch_through(const char *const *emulator, const char *program, char *const *argv)
{
    Launch launch{program, {}};
    if (emulator[0] != nullptr) {
        launch.path = emulator[0];
        for (const char *const *word = emulator; *word; word++)
            launch.argv.push_back(const_cast<char *>(*word));
        if (argv[0] != nullptr) {
            launch.argv.push_back(const_cast<char *>("-0"));
            launch.argv.push_back(argv[0]);
        }
        launch.argv.push_back(const_cast<char *>(program));
        if (argv[0] != nullptr)
            argv++;
    }
    for (; *argv; argv++)
        launch.argv.push_back(*argv);
    launch.argv.push_back(nullptr);
    return launch;
}

// The launch of the built command (bin/test, bin/[ or a link to them).
inline Launch command_launch(const char *program, char *const *argv)
{
    return launch_through(portrt_command_emulator, program, argv);
}

// The launch of a test program of this build (one of these tests itself).
inline Launch test_program_launch(const char *program, char *const *argv)
{
    return launch_through(portrt_test_emulator, program, argv);
}

#endif
