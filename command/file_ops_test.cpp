// The file, age and terminal operators end to end: the built command is run
// over real fixtures and its exit code and every byte it writes are checked.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command.h"
#include "run_command.h"
#include "terminal.h"
#include "tests/file_fixtures.h"

extern char **environ;

namespace {

std::string dir;
std::string at(const char *name)
{
    return dir + "/" + name;
}

struct CommandResult {
    int exit_code;  // -1 when the command did not exit normally
    std::string err;
    std::string out;
};

std::string read_all(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char chunk[512];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    return text;
}

int scratch_file()
{
    FILE *file = tmpfile();
    const int fd = dup(fileno(file));
    fclose(file);
    return fd;
}

// Runs the command with args after argv[0] "test"; each pair in fds places
// an open descriptor (second) at a number (first) in the child.
CommandResult run_test(const std::vector<std::string> &args,
                       const std::vector<std::pair<int, int>> &fds = {})
{
    std::vector<std::string> words{"test"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int out = scratch_file(), err = scratch_file();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    for (const auto &[number, source] : fds)
        posix_spawn_file_actions_adddup2(&actions, source, number);
    pid_t pid;
    CommandResult run{-1, {}, {}};
    if (posix_spawn(&pid, PORTRT_TEST_COMMAND, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.err = read_all(err);
        run.out = read_all(out);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    close(err);
    return run;
}

struct Row {
    std::vector<std::string> args;  // "@name" stands for a fixture's path
    int exit_code;
    std::string err;  // exact bytes on descriptor 2; "@" is the fixture dir
};

std::string expand(const std::string &text)
{
    std::string result;
    for (char c : text) {
        if (c == '@')
            result += dir + "/";
        else
            result += c;
    }
    return result;
}

void check_rows(const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        std::vector<std::string> args;
        for (const std::string &arg : row.args)
            args.push_back(expand(arg));
        const CommandResult run = run_test(args);
        EXPECT_EQ(run.exit_code, row.exit_code) << shown_command(args);
        EXPECT_EQ(run.err, expand(row.err)) << shown_command(args);
        EXPECT_EQ(run.out, "") << shown_command(args);
    }
}

// Sets a file's access and modification times to seconds since the epoch.
void set_mtime(const std::string &path, int64_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class FileOperators : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir = make_fixture_dir("file-ops-test");
        ASSERT_FALSE(dir.empty());
        socket_fd = make_file_kinds(dir, "text\n");
        make_file(at("script"), "#!/bin/sh\n", 0750);
        make_file(at("="), "");
        const int64_t now = time(nullptr);
        make_file(at("two-hours-old"), "");
        set_mtime(at("two-hours-old"), now - 7200);
        make_file(at("a-minute-old"), "");
        set_mtime(at("a-minute-old"), now - 60);
        make_file(at("same-second"), "");
        set_mtime(at("same-second"), now - 60);
        make_file(at("tomorrow"), "");
        set_mtime(at("tomorrow"), now + 86400);
        // Before the epoch: a negative modification time.
        make_file(at("1969"), "");
        set_mtime(at("1969"), -86400 * 30);
        make_file(at("boundary"), "");
        // Ages that fall between the readings of a span, to tell them apart.
        const struct {
            const char *name;
            int64_t age;
        } aged[] = {
            {"9-minutes-old", 9 * 60},
            {"75-minutes-old", 75 * 60},
            {"61.5-days-old", 61 * 86400 + 43200},
            {"361-days-old", 361 * 86400},
        };
        for (const auto &file : aged) {
            make_file(at(file.name), "");
            set_mtime(at(file.name), now - file.age);
        }
    }

    static void TearDownTestSuite()
    {
        close(socket_fd);
        remove_fixture_dir(dir);
    }

    static int socket_fd;
};

int FileOperators::socket_fd = -1;

// --- File primaries ----------------------------------------------------

TEST_F(FileOperators, TypeAndSizePrimaries)
{
    check_rows({
        // "-f": every existing file that is not a directory.
        {{"-f", "@regular"}, 0, ""},
        {{"-f", "@empty"}, 0, ""},
        {{"-f", "@fifo"}, 0, ""},
        {{"-f", "@socket"}, 0, ""},
        {{"-f", "/dev/null"}, 0, ""},
        {{"-f", "@dir"}, 1, ""},
        {{"-f", "/"}, 1, ""},
        {{"-f", "@missing"}, 1, ""},
        // A link is judged by its own record: a dangling link exists, and a
        // link to a directory is not a directory.
        {{"-f", "@dangling"}, 0, ""},
        {{"-f", "@link-to-dir"}, 0, ""},
        {{"-d", "@link-to-dir"}, 1, ""},
        {{"-d", "/"}, 0, ""},
        {{"-d", "@dir"}, 0, ""},
        {{"-d", "@dir/"}, 0, ""},
        {{"-d", "@regular"}, 1, ""},
        {{"-d", "@missing"}, 1, ""},
        {{"-s", "@one"}, 0, ""},
        {{"-s", "@regular"}, 0, ""},
        {{"-s", "@empty"}, 1, ""},
        {{"-s", "@missing"}, 1, ""},
        {{"-s", "@dir"}, 1, ""},
        {{"-s", "/dev/null"}, 1, ""},
        {{"-s", "@link-to-dir"}, 0, ""},
        // The operand is taken whatever it looks like.
        {{"-f", "=", "x"}, 1, ""},
        {{"-f", "@="}, 0, ""},
        {{"-d", "-o"}, 1, ""},
    });
}

TEST_F(FileOperators, PermissionPrimariesAskAccess)
{
    check_rows({
        {{"-e", "@regular"}, 0, ""},
        {{"-e", "@dir"}, 0, ""},
        {{"-e", "@missing"}, 1, ""},
        // access follows links, so a dangling link does not exist.
        {{"-e", "@dangling"}, 1, ""},
        {{"-r", "@regular"}, 0, ""},
        {{"-w", "@regular"}, 0, ""},
        {{"-r", "@missing"}, 1, ""},
        {{"-w", "@missing"}, 1, ""},
        {{"-x", "@dir"}, 0, ""},
        {{"-x", "@script"}, 0, ""},
        {{"-x", "@regular"}, 1, ""},
        {{"-x", "@missing"}, 1, ""},
    });
}

TEST_F(FileOperators, ModeBitsThatStatNeverSets)
{
    check_rows({
        {{"-A", "@regular"}, 1, ""},
        {{"-L", "@regular"}, 1, ""},
        {{"-T", "@dir"}, 1, ""},
        {{"-A", "@missing"}, 1, ""},
    });
}

TEST_F(FileOperators, KindPrimariesAreAlwaysFalse)
{
    check_rows({
        {{"-c", "/dev/null"}, 1, ""},
        {{"-b", "/dev/null"}, 1, ""},
        {{"-u", "/"}, 1, ""},
        {{"-g", "/"}, 1, ""},
        {{"-c"}, 1, ""},
        {{"-c", "-o", "-n", "x"}, 0, ""},
    });
}

TEST_F(FileOperators, MissingOperands)
{
    for (const char *op : {"-A", "-L", "-T", "-f", "-d", "-r", "-w", "-x", "-e", "-s"})
        check_rows(
            {{{op}, 1, "test: argument expected\n"}, {{"!", op}, 1, "test: argument expected\n"}});
    check_rows({
        {{"@regular", "-nt"}, 1, "test: argument expected\n"},
        {{"@regular", "-ot"}, 1, "test: argument expected\n"},
        {{"@regular", "-older"}, 1, "test: argument expected\n"},
    });
}

// --- Age comparisons ---------------------------------------------------

TEST_F(FileOperators, OlderThanASpan)
{
    // two-hours-old was modified 7200 s before the suite started, and
    // a-minute-old 60 s before; the rows keep a minute clear of each boundary.
    check_rows({
        {{"@two-hours-old", "-older", "1h"}, 0, ""},
        {{"@two-hours-old", "-older", "3h"}, 1, ""},
        {{"@two-hours-old", "-older", "1h30m"}, 0, ""},
        {{"@two-hours-old", "-older", "1h59m"}, 0, ""},
        {{"@two-hours-old", "-older", "2h1m"}, 1, ""},
        // The trailing number counts as seconds on top of the hour.
        {{"@two-hours-old", "-older", "1h30"}, 0, ""},
        {{"@two-hours-old", "-older", "1d12h"}, 1, ""},
        {{"@two-hours-old", "-older", "2M"}, 1, ""},
        {{"@two-hours-old", "-older", "1y"}, 1, ""},
        // Hexadecimal and octal numbers; in 0x1d the d is a digit.
        {{"@two-hours-old", "-older", "0x1d"}, 0, ""},
        {{"@two-hours-old", "-older", "010m"}, 0, ""},
        {{"@two-hours-old", "-older", "h"}, 0, ""},
        {{"@two-hours-old", "-older", ""}, 0, ""},
        {{"@a-minute-old", "-older", "2m"}, 1, ""},
        {{"@a-minute-old", "-older", "30s"}, 0, ""},
        {{"@tomorrow", "-older", ""}, 1, ""},
        {{"@tomorrow", "-older", "-2d"}, 0, ""},
        {{"@missing", "-older", "1s"}, 1, ""},
        // A span too long to count in 64 bits is longer than any age: it
        // must not wrap around into a short one.
        {{"@two-hours-old", "-older", "99999999999999999999999s"}, 1, ""},
        {{"@two-hours-old", "-older", "600000000000y"}, 1, ""},
        {{"@two-hours-old", "-older", "18446744073709551615s"}, 1, ""},
        // A file from before the epoch is old, not far in the future.
        {{"@1969", "-older", "1d"}, 0, ""},
        {{"@1969", "-older", "100y"}, 1, ""},
    });
}

// Spans whose terms add up past 2^64 seconds are counted exactly, on every
// machine: each term's number is below 2^32 (so a 32-bit strtoul reads it
// the same), and a count modulo 2^64 would make 2^64 s + 1 h one hour.
TEST_F(FileOperators, SpansPastTwoToThe64)
{
    // 2^64 = 593066617596 y + 3567616 s, the years in terms below 2^32.
    std::string two_to_the_64;
    for (int i = 0; i < 138; i++)
        two_to_the_64 += "4294967295y";
    two_to_the_64 += "361130886y3567616s";
    std::string minus_two_to_the_64;
    for (int i = 0; i < 138; i++)
        minus_two_to_the_64 += "-4294967295y";
    minus_two_to_the_64 += "-361130886y-3567616s";
    const std::string plus_hour = two_to_the_64 + "1h";
    const std::string minus_plus_3h = minus_two_to_the_64 + "3h";
    const std::string cancelled = two_to_the_64 + minus_two_to_the_64 + "1h";
    check_rows({
        {{"@two-hours-old", "-older", plus_hour}, 1, ""},
        {{"@two-hours-old", "-older", minus_plus_3h}, 0, ""},
        {{"@two-hours-old", "-older", cancelled}, 0, ""},
    });
}

TEST_F(FileOperators, SpanUnitsAndNumberBases)
{
    check_rows({
        // 010m is octal: 8 minutes, not 10.
        {{"@9-minutes-old", "-older", "010m"}, 0, ""},
        {{"@9-minutes-old", "-older", "10m"}, 1, ""},
        // In 0x1d the d is a digit: 29 seconds, not a day.
        {{"@9-minutes-old", "-older", "0x1d"}, 0, ""},
        {{"@9-minutes-old", "-older", "0X1D"}, 0, ""},
        {{"@9-minutes-old", "-older", "1d"}, 1, ""},
        {{"@9-minutes-old", "-older", "0x10s"}, 0, ""},
        {{"@9-minutes-old", "-older", "8m30"}, 0, ""},
        {{"@9-minutes-old", "-older", "8m90"}, 1, ""},
        // A trailing number is seconds: 1h30 is 3630 s, 1h30m 5400 s.
        {{"@75-minutes-old", "-older", "1h30"}, 0, ""},
        {{"@75-minutes-old", "-older", "1h30m"}, 1, ""},
        {{"@75-minutes-old", "-older", "1h14m"}, 0, ""},
        {{"@75-minutes-old", "-older", "1h16m"}, 1, ""},
        {{"@75-minutes-old", "-older", "4440s"}, 0, ""},
        {{"@75-minutes-old", "-older", "h"}, 0, ""},
        {{"@75-minutes-old", "-older", "hm"}, 0, ""},
        // A month is 30 days and a year 360.
        {{"@61.5-days-old", "-older", "2M1d"}, 0, ""},
        {{"@61.5-days-old", "-older", "2M2d"}, 1, ""},
        {{"@61.5-days-old", "-older", "1d12h"}, 0, ""},
        {{"@361-days-old", "-older", "1y"}, 0, ""},
        {{"@361-days-old", "-older", "1y2d"}, 1, ""},
        {{"@361-days-old", "-older", "12M"}, 0, ""},
    });
}

TEST_F(FileOperators, BadSpansOnlyWhenTheFileExists)
{
    for (const char *span : {"5x", "1e5", "5 d", "1h30mx", "1H", "0x"})
        check_rows({
            {{"@regular", "-older", span}, 1, std::string("test: bad time syntax, ") + span + "\n"},
            {{"@missing", "-older", span}, 1, ""},
        });
}

TEST_F(FileOperators, SpanComparisonIsStrict)
{
    // The boundary file is made exactly 7200 s old just before each run;
    // a run that straddles a second is repeated.
    const struct {
        const char *span;
        int exit_code;
    } rows[] = {{"7200", 1}, {"7199", 0}, {"2h", 1}, {"1h59m59s", 0}};
    for (const auto &row : rows) {
        for (int attempt = 0;; attempt++) {
            const int64_t before = time(nullptr);
            set_mtime(at("boundary"), before - 7200);
            const CommandResult run = run_test({at("boundary"), "-older", row.span});
            if (time(nullptr) != before && attempt < 5)
                continue;
            EXPECT_EQ(run.exit_code, row.exit_code) << "span " << row.span;
            EXPECT_EQ(run.err, "");
            break;
        }
    }
}

TEST_F(FileOperators, NewerAndOlderThanAFile)
{
    check_rows({
        {{"@a-minute-old", "-nt", "@two-hours-old"}, 0, ""},
        {{"@two-hours-old", "-nt", "@a-minute-old"}, 1, ""},
        {{"@two-hours-old", "-ot", "@a-minute-old"}, 0, ""},
        {{"@a-minute-old", "-ot", "@two-hours-old"}, 1, ""},
        // The same second, and a file with itself: neither.
        {{"@a-minute-old", "-nt", "@same-second"}, 1, ""},
        {{"@a-minute-old", "-ot", "@same-second"}, 1, ""},
        {{"@regular", "-nt", "@regular"}, 1, ""},
        {{"@regular", "-ot", "@regular"}, 1, ""},
        // Either file missing: false.
        {{"@missing", "-nt", "@two-hours-old"}, 1, ""},
        {{"@a-minute-old", "-nt", "@missing"}, 1, ""},
        {{"@missing", "-ot", "@a-minute-old"}, 1, ""},
        {{"@two-hours-old", "-ot", "@missing"}, 1, ""},
        // Times before the epoch order before later ones.
        {{"@1969", "-ot", "@two-hours-old"}, 0, ""},
        {{"@two-hours-old", "-nt", "@1969"}, 0, ""},
        {{"@1969", "-nt", "@two-hours-old"}, 1, ""},
        // Combined with the grammar.
        {{"!", "@two-hours-old", "-nt", "@a-minute-old"}, 0, ""},
        {{"@two-hours-old", "-nt", "@a-minute-old", "-o", "-d", "/"}, 0, ""},
    });
}

// --- Terminal test -----------------------------------------------------

TEST_F(FileOperators, TerminalOperandSyntax)
{
    const std::string bad = "test: not a valid file descriptor number \n";
    check_rows({
        {{"-t", "x"}, 1, bad},
        {{"-t", "-n", "x"}, 1, bad},
        {{"-t", "-a"}, 1, bad},
        {{"-t", ")"}, 1, bad},
        {{"-t", "1x"}, 1, bad},
        {{"-t", "-1"}, 1, ""},
        {{"-t", "99"}, 1, ""},
        {{"-t", "0x2"}, 1, ""},
        {{"-t", "1", "-o", "-n", "x"}, 0, ""},
        {{"-t", "-o", "-n", "x"}, 1, bad},
    });
}

TEST_F(FileOperators, TerminalIsFalseWithoutAConsoleDevice)
{
    struct stat record;
    if (stat(CONSOLE_PATH, &record) == 0)
        GTEST_SKIP() << CONSOLE_PATH << " exists here";
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const int file = open(at("regular").c_str(), O_RDONLY);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Descriptors 0, 1 and 5 on the terminal, 6 on a file, 7 on a pipe.
    for (const char *fd : {"0", "1", "5", "6", "7"}) {
        const CommandResult run =
            run_test({"-t", fd},
                     {{0, terminal}, {1, terminal}, {5, terminal}, {6, file}, {7, pipe_ends[0]}});
        EXPECT_EQ(run.exit_code, 1) << "-t " << fd;
        EXPECT_EQ(run.err, "");
    }
    close(file);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    const CommandResult bare = run_test({"-t"}, {{1, terminal}});
    EXPECT_EQ(bare.exit_code, 1);
    close(terminal);
    close(master);
}

// The identity rule itself, with real files and a real terminal in the
// console's place.
class SameFile : public FileOperators {};

TEST_F(SameFile, DescriptorAndPathNameTheSameFile)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal_path = ptsname(master);
    const int terminal = open(terminal_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const int other_master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(other_master, 0);
    ASSERT_EQ(grantpt(other_master), 0);
    const std::string other_terminal = ptsname(other_master);
    const int file = open(at("regular").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(link(at("regular").c_str(), at("hard-link").c_str()), 0);
    ASSERT_EQ(symlink(terminal_path.c_str(), at("link-to-terminal").c_str()), 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);

    const struct {
        const char *what;
        int fd;
        std::string path;
        int same;
    } rows[] = {
        {"terminal, its own path", terminal, terminal_path, 1},
        {"terminal, another terminal", terminal, other_terminal, 0},
        {"terminal, a regular file", terminal, at("regular"), 0},
        {"terminal, /dev/null", terminal, "/dev/null", 0},
        // The link's record describes the link, not the terminal.
        {"terminal, a link to it", terminal, at("link-to-terminal"), 0},
        {"file, its own path", file, at("regular"), 1},
        {"file, a hard link to it", file, at("hard-link"), 1},
        {"file, another file", file, at("one"), 0},
        {"file, the terminal", file, terminal_path, 0},
        {"file, a missing path", file, at("missing"), 0},
        {"pipe, a FIFO", pipe_ends[0], at("fifo"), 0},
        {"closed descriptor", 999, at("regular"), 0},
        {"negative descriptor", -1, at("regular"), 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(fd_is_same_file(row.fd, row.path.c_str()), row.same) << row.what;
    for (int fd : {terminal, master, other_master, file, pipe_ends[0], pipe_ends[1]})
        close(fd);
    unlink(at("hard-link").c_str());
    unlink(at("link-to-terminal").c_str());
}

TEST_F(SameFile, ConsoleIsTheConsolePath)
{
    struct stat record;
    if (stat(CONSOLE_PATH, &record) == 0)
        GTEST_SKIP() << CONSOLE_PATH << " exists here";
    for (int fd : {0, 1, 2})
        EXPECT_EQ(fd_is_console(fd), 0) << "fd " << fd;
}

}  // namespace
