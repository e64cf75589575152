// The command's evaluator on fuzzed argument vectors, run in process.
//
// Input: the first byte picks the program name ("test", "[" or a path ending
// in "["), the rest is split at NUL bytes into the arguments.  command_main
// ends every run in exit(); the link wraps exit (-Wl,--wrap=exit) so that,
// while a run is in progress, exit jumps back here with its code.  Standard
// error is a memory file during the run; sanitizer reports keep going to the
// real standard error.
//
// Every run must agree with a second evaluator written from the grammar
// (command_reference.h) in exit code and diagnostic.  Every run must exit
// with 0 or 1; anything written to standard error is one
// diagnostic, "test: ..." ending in a newline, and means exit code 1.  One
// input in 256 (chosen by a hash, so a finding reproduces) is also run by
// the built program with the same vector; exit code and standard error must
// be the same bytes.
//
// The runs happen in a scratch directory holding one file of each kind the
// command distinguishes.  Arguments naming devices other than /dev/null and
// /dev/zero are replaced (opening arbitrary devices has side effects), and
// "-t" is replaced when a standard descriptor is a terminal.
#include <fcntl.h>
#include <setjmp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "command_reference.h"
#include "portrt/process.h"

extern "C" {
void __real_exit(int code) __attribute__((noreturn));
void __wrap_exit(int code) __attribute__((noreturn));
void __sanitizer_set_report_fd(void *fd);
extern char **environ;
}

namespace {

jmp_buf run_return;
bool run_active;
int saved_stderr = -1;
int capture_fd = -1;
bool have_terminal;

[[noreturn]] void die(const char *what)
{
    if (saved_stderr >= 0)
        dup2(saved_stderr, 2);
    std::fprintf(stderr, "command fuzz: %s\n", what);
    std::abort();
}

char scratch[] = "/tmp/portrt-fuzz-command-XXXXXX";
const char *const fixture_names[] = {"file",     "empty", "dir",    "link", "dirlink",
                                     "dangling", "fifo",  "socket", "old",  "ancient"};

void remove_fixtures()
{
    for (const char *name : fixture_names)
        if (unlink(name) != 0)
            rmdir(name);
    if (chdir("/") == 0)
        rmdir(scratch);
}

void make_fixtures()
{
    if (!mkdtemp(scratch) || chdir(scratch) != 0)
        die("no scratch directory");
    std::atexit(remove_fixtures);
    FILE *f = std::fopen("file", "w");
    if (!f)
        die("no fixture file");
    std::fputs("content\n", f);
    std::fclose(f);
    std::fclose(std::fopen("empty", "w"));
    mkdir("dir", 0755);
    symlink("file", "link");
    symlink("dir", "dirlink");
    symlink("missing", "dangling");
    mkfifo("fifo", 0644);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "socket");
    bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    close(s);
    // An old file, so that -older, -ot and -nt have something to compare.
    std::fclose(std::fopen("old", "w"));
    utimbuf times{86400, 86400};
    utime("old", &times);
    // And one from before 1970: its time is negative, not huge.
    std::fclose(std::fopen("ancient", "w"));
    utimbuf before_epoch{-86400, -86400};
    utime("ancient", &before_epoch);
    chmod("empty", 0);
}

std::string safe_argument(std::string arg)
{
    if (arg.find("dev/") != std::string::npos && arg != "/dev/null" && arg != "/dev/zero")
        return "file";
    if (have_terminal && arg == "-t")
        return "-n";
    return arg;
}

uint64_t hash_of(const uint8_t *data, size_t size)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

std::string read_capture()
{
    std::string out;
    const off_t end = lseek(capture_fd, 0, SEEK_CUR);
    out.resize(static_cast<size_t>(end));
    if (end > 0 && pread(capture_fd, out.data(), out.size(), 0) != end)
        die("cannot read back standard error");
    return out;
}

struct Outcome {
    int code;
    std::string diagnostic;
};

Outcome run_in_process(std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    if (ftruncate(capture_fd, 0) != 0 || lseek(capture_fd, 0, SEEK_SET) != 0)
        die("cannot reset the capture file");
    std::fflush(stderr);
    dup2(capture_fd, 2);
    const int jumped = setjmp(run_return);
    if (jumped == 0) {
        run_active = true;
        command_main(static_cast<int>(argv.size() - 1), argv.data());
        run_active = false;
        dup2(saved_stderr, 2);
        die("command_main returned");
    }
    run_active = false;
    dup2(saved_stderr, 2);
    return {jumped - 1, read_capture()};
}

Outcome run_program(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (ftruncate(capture_fd, 0) != 0 || lseek(capture_fd, 0, SEEK_SET) != 0)
        die("cannot reset the capture file");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, capture_fd, 2);
    pid_t pid;
    if (posix_spawn(&pid, FUZZ_TEST_COMMAND, &actions, nullptr, argv.data(), environ) != 0)
        die("cannot start " FUZZ_TEST_COMMAND);
    posix_spawn_file_actions_destroy(&actions);
    // libFuzzer's timer interrupts the wait once a second: a child left
    // running would write into the next run's capture.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die("cannot wait for the built program");
    if (!WIFEXITED(status))
        die("the built program did not exit normally");
    const off_t end = lseek(capture_fd, 0, SEEK_END);
    lseek(capture_fd, end, SEEK_SET);
    return {WEXITSTATUS(status), read_capture()};
}

void check_outcome(const Outcome &o, const char *who, const std::vector<std::string> &args)
{
    auto show = [&] {
        std::fprintf(stderr, "%s: exit code %d, diagnostic \"%s\"\n  arguments:", who, o.code,
                     o.diagnostic.c_str());
        for (const std::string &a : args)
            std::fprintf(stderr, " [%s]", a.c_str());
        std::fprintf(stderr, "\n");
    };
    if (o.code != 0 && o.code != 1) {
        show();
        die("exit code is neither 0 nor 1");
    }
    if (o.diagnostic.empty())
        return;
    if (o.code != 1) {
        show();
        die("a diagnostic with exit code 0");
    }
    if (o.diagnostic.compare(0, 6, "test: ") != 0 || o.diagnostic.back() != '\n') {
        show();
        die("standard error holds something other than one diagnostic");
    }
}

}  // namespace

extern "C" void __wrap_exit(int code)
{
    if (run_active) {
        run_active = false;
        longjmp(run_return, (code & 0xFF) + 1);
    }
    __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 10);
    if (saved_stderr < 0)
        die("cannot keep standard error");
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(saved_stderr)));
    capture_fd = memfd_create("command-stderr", MFD_CLOEXEC);
    if (capture_fd < 0)
        die("no capture file");
    have_terminal = isatty(0) || isatty(1) || isatty(2);
    make_fixtures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 8192)
        return 0;
    static const char *const names[] = {"test", "[", "/usr/bin/[", "test"};
    std::vector<std::string> args{names[data[0] & 3]};
    std::string current;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0) {
            args.push_back(safe_argument(current));
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 1)
        args.push_back(safe_argument(current));
    if (args.size() > 200)
        return 0;

    std::vector<std::string> copy = args;
    // The reference reads the clock for -older: evaluated on both sides of
    // the run, a second boundary in between shows up as disagreement.
    const reference::Outcome before = reference::evaluate(args);
    const Outcome in_process = run_in_process(copy);
    const reference::Outcome after = reference::evaluate(args);
    check_outcome(in_process, "in process", args);
    if (before.code == after.code && before.diagnostic == after.diagnostic &&
        (before.code != in_process.code || before.diagnostic != in_process.diagnostic)) {
        for (const std::string &a : args)
            std::fprintf(stderr, "[%s] ", a.c_str());
        std::fprintf(stderr, "\nin process: %d \"%s\"\nreference:  %d \"%s\"\n", in_process.code,
                     in_process.diagnostic.c_str(), before.code, before.diagnostic.c_str());
        die("the command and the reference evaluator differ");
    }
    if (hash_of(data, size) % 256 == 0) {
        const Outcome program = run_program(args);
        check_outcome(program, "program", args);
        if (program.code != in_process.code || program.diagnostic != in_process.diagnostic) {
            for (const std::string &a : args)
                std::fprintf(stderr, "[%s] ", a.c_str());
            std::fprintf(stderr, "\nin process: %d \"%s\"\nprogram:    %d \"%s\"\n",
                         in_process.code, in_process.diagnostic.c_str(), program.code,
                         program.diagnostic.c_str());
            die("the built program and the in-process run differ");
        }
    }
    return 0;
}
