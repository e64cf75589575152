// Test helper: runs a program with an exact argument vector (argv[0]
// included) and collects its exit code and everything it wrote.  The built
// command runs through the emulator of a cross build (tests/emulator.h);
// other programs (a tracer, another implementation) are the machine's own.
#ifndef PORTRT_COMMAND_RUN_COMMAND_H
#define PORTRT_COMMAND_RUN_COMMAND_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/emulator.h"

extern char **environ;

struct CommandRun {
    int spawn_error;  // 0, or the errno of a failed spawn (E2BIG for a too long list)
    int exit_code;    // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_back(FILE *file)
{
    std::string text;
    rewind(file);
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    return text;
}

// Runs the program at path, one of the machine's own, with the
// null-terminated argv as its whole argument vector; stdin is /dev/null.
// The child reports a failed exec through a pipe that the exec closes:
// posix_spawn reports it through memory it shares with the child, which an
// emulator that runs vfork as a plain fork does not share, and then only
// the exit code 127 would tell.
inline CommandRun run_program_argv(const char *path, char *const *argv)
{
    CommandRun run{0, -1, {}, {}};
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (!out || !err || null < 0 || pipe2(report, O_CLOEXEC) != 0) {
        run.spawn_error = errno;
    } else {
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(null, 0);
            dup2(fileno(out), 1);
            dup2(fileno(err), 2);
            execv(path, argv);
            const int e = errno;
            (void)!write(report[1], &e, sizeof e);
            _exit(127);
        }
        close(report[1]);
        if (pid < 0) {
            run.spawn_error = errno;
        } else {
            int e = 0;
            if (read(report[0], &e, sizeof e) == sizeof e)
                run.spawn_error = e;
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (run.spawn_error == 0) {
                run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                run.out = read_back(out);
                run.err = read_back(err);
            }
        }
        close(report[0]);
    }
    if (null >= 0)
        close(null);
    if (out)
        fclose(out);
    if (err)
        fclose(err);
    return run;
}

// Runs the built command at program (bin/test, bin/[ or a link to one)
// with the null-terminated argv.
inline CommandRun run_command_argv(const char *program, char *const *argv)
{
    const Launch launch = command_launch(program, argv);
    return run_program_argv(launch.path, launch.argv.data());
}

// args as a null-terminated argument vector; it points into args.
inline std::vector<char *> argument_vector(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

inline CommandRun run_command(const char *program, const std::vector<std::string> &args)
{
    return run_command_argv(program, argument_vector(args).data());
}

inline CommandRun run_program(const char *path, const std::vector<std::string> &args)
{
    return run_program_argv(path, argument_vector(args).data());
}

// A command line for a failure message: "test" and each argument in
// guillemets, so that empty and blank arguments show.
inline std::string shown_command(const std::vector<std::string> &args)
{
    std::string text = "test";
    for (const std::string &arg : args)
        text += " \u00ab" + arg + "\u00bb";
    return text;
}

#endif
