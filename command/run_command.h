// Test helper: runs a program with an exact argument vector (argv[0]
// included) and collects its exit code and everything it wrote.
#ifndef PORTRT_COMMAND_RUN_COMMAND_H
#define PORTRT_COMMAND_RUN_COMMAND_H

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Runs program with the null-terminated argv as its whole argument vector;
// stdin is /dev/null.
inline CommandRun run_command_argv(const char *program, char *const *argv)
{
    CommandRun run{0, -1, {}, {}};
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    if (!out || !err) {
        run.spawn_error = errno;
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    pid_t pid = 0;
    run.spawn_error = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (run.spawn_error == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = read_back(out);
        run.err = read_back(err);
    }
    fclose(out);
    fclose(err);
    return run;
}

inline CommandRun run_command(const char *program, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return run_command_argv(program, argv.data());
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
