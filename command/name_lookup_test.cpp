// The command never consults the user or group database: every file, age and
// terminal operator is run through the built command under strace, and the
// trace may show no open of the database files, no name-service module and
// no socket.  Each trace must also show the command examining the files of
// its row, or it would prove nothing.
#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "portrt/fileinfo.h"
#include "portrt/memory.h"
#include "run_command.h"
#include "tests/file_fixtures.h"

namespace {

// Set in the environment of a run of this program that is to look a name up
// and end before any test runs: the trace of that run shows what a lookup
// looks like, and the detector must see it.
constexpr const char PROBE_VARIABLE[] = "PORTRT_NAME_LOOKUP_PROBE";

const int probe_done = [] {
    if (!getenv(PROBE_VARIABLE))
        return 0;
    name_lookup_enabled = 1;
    FileInfo *info = file_info_by_path("/");
    if (!info)
        _exit(3);
    mem_free(info);
    _exit(0);
}();

// The full path of program found in PATH, or "" when there is none.
std::string find_in_path(const char *program)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start);
        candidate = (candidate.empty() ? "." : candidate) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The system call a trace line records: the word after the process id.
std::string call_name(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && (isdigit(static_cast<unsigned char>(line[i])) || line[i] == ' '))
        i++;
    const size_t open_paren = line.find('(', i);
    return open_paren == std::string::npos ? "" : line.substr(i, open_paren - i);
}

// The lines of a trace but the execve, which only repeats the arguments.
std::vector<std::string> call_lines(const std::string &trace)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos)
            end = trace.size();
        std::string line = trace.substr(start, end - start);
        start = end + 1;
        if (call_name(line) != "execve")
            lines.push_back(std::move(line));
    }
    return lines;
}

bool mentions(const std::string &line, const char *text)
{
    return line.find(text) != std::string::npos;
}

// The lines of a trace that show the user or group database being consulted:
// an open of its files, any trace of the name service's configuration, its
// modules or its cache daemon, and any socket at all (the command has no use
// for one; the C library makes one to ask the cache daemon).
std::vector<std::string> lookup_lines(const std::string &trace)
{
    std::vector<std::string> found;
    for (const std::string &line : call_lines(trace)) {
        const std::string call = call_name(line);
        const bool opens = call.rfind("open", 0) == 0 || call == "creat";
        if ((opens && (mentions(line, "\"/etc/passwd\"") || mentions(line, "\"/etc/group\""))) ||
            mentions(line, "nsswitch.conf") || mentions(line, "libnss_") ||
            mentions(line, "nscd") || call == "socket" || call == "connect")
            found.push_back(line);
    }
    return found;
}

// Whether a call in the trace names path (strace quotes path arguments).
bool trace_names(const std::string &trace, const std::string &path)
{
    const std::string quoted = "\"" + path + "\"";
    for (const std::string &line : call_lines(trace))
        if (mentions(line, quoted.c_str()))
            return true;
    return false;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += "  " + line + "\n";
    return text;
}

struct Row {
    std::vector<std::string> args;  // after argv[0]; "@name" is a fixture's path
    int exit_code;
    std::string err;                    // exact bytes on descriptor 2
    std::vector<std::string> examined;  // paths the trace must name ("@" as in args)
};

// The operators that take one path, and for each kind of file the exit codes
// in this order: '0', '1', or 'S' for 0 when run by the superuser, else 1.
constexpr const char PATH_OPERATORS[][3] = {"-e", "-f", "-d", "-s", "-r",
                                            "-w", "-x", "-A", "-L", "-T"};

struct PathRow {
    const char *path;
    const char *exit_codes;  // one per operator:  e f d s r w x A L T
};

const PathRow path_rows[] = {
    {"@regular", "0010001111"},
    {"@empty", "0011001111"},
    {"@one", "0010001111"},
    {"@script", "0010000111"},
    {"@dir", "0101000111"},
    // Links are judged by their own record, access() follows them.
    {"@link-to-dir", "0010000111"},
    {"@dangling", "1010111111"},
    {"@fifo", "0011001111"},
    {"@socket", "0011001111"},
    {"@missing", "1111111111"},
    // System files owned by the superuser, and a device.
    {"/etc/passwd", "00100S1111"},
    {"/", "01010S0111"},
    {"/dev/null", "0011001111"},
};

class NameLookupTrace : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        strace = find_in_path("strace");
        if (strace.empty())
            return;  // every test skips
        // A sanitized build's leak checker cannot run under a tracer and
        // would end every traced run; the leak check of the command's runs
        // is the other tests' work.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        ASSERT_EQ(setenv("ASAN_OPTIONS",
                         (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1),
                  0);
        dir = make_fixture_dir("name-lookup-test");
        ASSERT_FALSE(dir.empty());
        socket_fd = make_file_kinds(dir, "text\n");
        // The socket's mode comes from the umask; the rows expect this one.
        ASSERT_EQ(chmod(at("socket").c_str(), 0600), 0);
        make_file(at("script"), "#!/bin/sh\n", 0750);
        const int64_t now = time(nullptr);
        make_file(at("old"), "old\n");
        set_mtime(at("old"), now - 7200);
        make_file(at("new"), "new\n");
        set_mtime(at("new"), now - 60);
    }

    static void TearDownTestSuite()
    {
        if (socket_fd >= 0)
            close(socket_fd);
        if (!dir.empty())
            remove_fixture_dir(dir);
    }

    void SetUp() override
    {
        if (strace.empty())
            GTEST_SKIP() << "strace is not installed (not found in PATH): the command's "
                            "system calls cannot be traced, so name lookups cannot be "
                            "checked";
    }

    static std::string at(const char *name) { return dir + "/" + name; }

    static std::string expand(const std::string &text)
    {
        return !text.empty() && text[0] == '@' ? dir + "/" + text.substr(1) : text;
    }

    static void set_mtime(const std::string &path, int64_t seconds)
    {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    // Runs program with args, as launch makes it (through the emulator of a
    // cross build), under strace; the trace goes to trace_path.  Every call
    // that names a file is traced, not only the opens: the command examines
    // files with stat and access, and those calls are the evidence that a
    // run reached the code that would look names up.  An emulator's own
    // calls are in the trace too; they name no database and open no socket.
    static CommandRun traced(Launch (*launch)(const char *, char *const *),
                             const std::string &program, const std::vector<std::string> &args)
    {
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        const Launch target = launch(program.c_str(), argument_vector(words).data());
        std::vector<std::string> command{
            "strace", "-f", "-qq", "-e", "trace=%file,%network", "-o", trace_path(), target.path};
        for (size_t i = 1; target.argv[i] != nullptr; i++)
            command.push_back(target.argv[i]);
        unlink(trace_path().c_str());
        return run_program(strace.c_str(), command);
    }

    static std::string trace_path() { return dir + "/trace"; }

    static void check(const Row &row)
    {
        std::vector<std::string> args;
        for (const std::string &arg : row.args)
            args.push_back(expand(arg));
        const CommandRun run = traced(command_launch, PORTRT_TEST_COMMAND, args);
        ASSERT_EQ(run.spawn_error, 0) << strace;
        const std::string trace = read_file(trace_path());
        EXPECT_EQ(run.exit_code, row.exit_code) << shown_command(args);
        EXPECT_EQ(run.err, row.err) << shown_command(args);
        EXPECT_EQ(run.out, "") << shown_command(args);
        for (const std::string &path : row.examined)
            EXPECT_TRUE(trace_names(trace, expand(path)))
                << shown_command(args) << ": the trace does not show " << expand(path)
                << " being examined, so it cannot show a lookup either:\n"
                << trace;
        const std::vector<std::string> lookups = lookup_lines(trace);
        EXPECT_TRUE(lookups.empty())
            << shown_command(args) << " consulted the user or group database:\n"
            << joined(lookups);
    }

    static void check_rows(const std::vector<Row> &rows)
    {
        for (const Row &row : rows)
            check(row);
    }

    static std::string strace;
    static std::string dir;
    static int socket_fd;
};

std::string NameLookupTrace::strace;
std::string NameLookupTrace::dir;
int NameLookupTrace::socket_fd = -1;

// The detector is worth only what it finds: a run of this program that looks
// a name up through the runtime must show up in its trace.
TEST_F(NameLookupTrace, DetectorSeesALookupThroughTheRuntime)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    ASSERT_EQ(setenv(PROBE_VARIABLE, "1", 1), 0);
    const CommandRun run = traced(test_program_launch, self, {});
    unsetenv(PROBE_VARIABLE);
    ASSERT_EQ(run.spawn_error, 0) << strace;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string trace = read_file(trace_path());
    EXPECT_FALSE(lookup_lines(trace).empty()) << "no lookup found in:\n" << trace;
}

TEST_F(NameLookupTrace, PathOperators)
{
    const bool superuser = geteuid() == 0;
    std::vector<Row> rows;
    for (const PathRow &path_row : path_rows) {
        ASSERT_EQ(strlen(path_row.exit_codes), std::size(PATH_OPERATORS)) << path_row.path;
        for (size_t i = 0; i < std::size(PATH_OPERATORS); i++) {
            const char code = path_row.exit_codes[i];
            const int exit_code = code == 'S' ? (superuser ? 0 : 1) : code - '0';
            rows.push_back({{PATH_OPERATORS[i], path_row.path}, exit_code, "", {path_row.path}});
        }
    }
    check_rows(rows);
}

TEST_F(NameLookupTrace, AgeOperators)
{
    // The right operand of -nt and -ot is examined first; when it is missing
    // the left one is not examined at all.
    check_rows({
        {{"@new", "-nt", "@old"}, 0, "", {"@new", "@old"}},
        {{"@old", "-nt", "@new"}, 1, "", {"@new", "@old"}},
        {{"@old", "-ot", "@new"}, 0, "", {"@new", "@old"}},
        {{"@new", "-ot", "@old"}, 1, "", {"@new", "@old"}},
        {{"@link-to-dir", "-nt", "@old"}, 0, "", {"@link-to-dir", "@old"}},
        {{"@dangling", "-ot", "@old"}, 1, "", {"@dangling", "@old"}},
        {{"@fifo", "-nt", "@old"}, 0, "", {"@fifo", "@old"}},
        {{"@socket", "-ot", "@new"}, 1, "", {"@socket", "@new"}},
        // A file is neither newer nor older than itself.
        {{"/etc/passwd", "-ot", "/etc/passwd"}, 1, "", {"/etc/passwd"}},
        {{"/dev/null", "-nt", "/dev/null"}, 1, "", {"/dev/null"}},
        {{"@regular", "-nt", "@missing"}, 1, "", {"@missing"}},
        {{"@missing", "-ot", "@regular"}, 1, "", {"@regular", "@missing"}},
        {{"@old", "-older", "1h"}, 0, "", {"@old"}},
        {{"@old", "-older", "3h"}, 1, "", {"@old"}},
        {{"@new", "-older", "1h"}, 1, "", {"@new"}},
        {{"@dir", "-older", "1y"}, 1, "", {"@dir"}},
        {{"@link-to-dir", "-older", "1M"}, 1, "", {"@link-to-dir"}},
        {{"@dangling", "-older", "1d"}, 1, "", {"@dangling"}},
        {{"@socket", "-older", "1m"}, 1, "", {"@socket"}},
        {{"/etc/passwd", "-older", "-1d"}, 0, "", {"/etc/passwd"}},
        {{"/", "-older", "-1d"}, 0, "", {"/"}},
        {{"@missing", "-older", "1h"}, 1, "", {"@missing"}},
        // The span is read after the file: the diagnostic follows a stat.
        {{"@regular", "-older", "1q"}, 1, "test: bad time syntax, 1q\n", {"@regular"}},
    });
}

TEST_F(NameLookupTrace, TerminalOperator)
{
    // Linux has no /dev/cons, so -t is false, but only after the descriptor's
    // record was made and the console's path examined.
    check_rows({
        {{"-t"}, 1, "", {"/dev/cons"}},
        {{"-t", "0"}, 1, "", {"/dev/cons"}},
        {{"-t", "1"}, 1, "", {"/dev/cons"}},
        {{"-t", "2"}, 1, "", {"/dev/cons"}},
    });
}

TEST_F(NameLookupTrace, CombinedExpressions)
{
    check_rows({
        {{"-f", "/etc/passwd", "-a", "-d", "/", "-a", "-s", "@regular"},
         0,
         "",
         {"/etc/passwd", "/", "@regular"}},
        {{"!", "-e", "@missing", "-a", "(", "@new", "-nt", "@old", ")"},
         0,
         "",
         {"@missing", "@new", "@old"}},
        {{"-d", "@regular", "-o", "-t", "1", "-o", "@old", "-older", "1h"},
         0,
         "",
         {"@regular", "/dev/cons", "@old"}},
    });
}

}  // namespace
