// The built command under hostile input: huge and numerous arguments,
// malformed UTF-8, integers beyond 64 bits, and closed standard descriptors.
//
// Each case runs bin/test in a child made with fork and execv, so that the
// child's descriptors and stack limit can be arranged exactly; standard
// output and standard error go to memory files and are compared byte for
// byte.  The command never writes to standard output.
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/emulator.h"

namespace {

// The stack limit for the longest argument lists: the kernel allows an
// argument list of a quarter of the limit.
constexpr rlim_t BIG_STACK = 512ul << 20;

// What the child's descriptors 0, 1 and 2 are.
enum class Fd { NUL, CAPTURE, CLOSED, GIVEN };

struct ChildSetup {
    Fd in = Fd::NUL;
    Fd out = Fd::CAPTURE;
    Fd err = Fd::CAPTURE;
    int given_in = -1;         // for Fd::GIVEN on descriptor 0
    int given_err = -1;        // for Fd::GIVEN on descriptor 2
    bool big_stack = false;    // raise the stack limit, which bounds the argument list
    rlim_t address_space = 0;  // a limit on the address space in bytes, 0 for none
};

struct Result {
    int exec_error = 0;  // errno of a failed execv, 0 when the program ran
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

std::string read_all(int fd)
{
    std::string text;
    const off_t end = lseek(fd, 0, SEEK_END);
    text.resize(end > 0 ? static_cast<size_t>(end) : 0);
    if (!text.empty() && pread(fd, text.data(), text.size(), 0) != end)
        text.clear();
    return text;
}

// Puts source on target in the child; -1 closes target.
void place(int source, int target)
{
    if (source < 0)
        close(target);
    else if (source != target)
        dup2(source, target);
    else
        fcntl(target, F_SETFD, 0);
}

Result run(const std::vector<std::string> &args, const ChildSetup &setup = {})
{
    Result result;
    std::vector<char *> argv{const_cast<char *>("test")};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    const int out = memfd_create("out", MFD_CLOEXEC);
    const int err = memfd_create("err", MFD_CLOEXEC);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2];
    if (out < 0 || err < 0 || null < 0 || pipe2(report, O_CLOEXEC) != 0) {
        result.exec_error = errno;
        return result;
    }
    auto choose = [&](Fd kind, int capture, int given) {
        switch (kind) {
        case Fd::NUL: return null;
        case Fd::CAPTURE: return capture;
        case Fd::CLOSED: return -1;
        case Fd::GIVEN: return given;
        }
        return -1;
    };
    const int in_source = choose(setup.in, null, setup.given_in);
    const int out_source = choose(setup.out, out, -1);
    const int err_source = choose(setup.err, err, setup.given_err);

    const Launch launch = command_launch(PORTRT_TEST_COMMAND, argv.data());
    const pid_t pid = fork();
    if (pid == 0) {
        if (setup.big_stack) {
            rlimit stack{BIG_STACK, BIG_STACK};
            setrlimit(RLIMIT_STACK, &stack);
        }
        if (setup.address_space != 0) {
            rlimit limit{setup.address_space, setup.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        // Sources are moved above 2 first, so placing one cannot close another.
        int in_fd = in_source >= 0 ? fcntl(in_source, F_DUPFD_CLOEXEC, 10) : -1;
        int out_fd = out_source >= 0 ? fcntl(out_source, F_DUPFD_CLOEXEC, 10) : -1;
        int err_fd = err_source >= 0 ? fcntl(err_source, F_DUPFD_CLOEXEC, 10) : -1;
        place(in_fd, 0);
        place(out_fd, 1);
        place(err_fd, 2);
        execv(launch.path, launch.argv.data());
        const int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    if (read(report[0], &e, sizeof e) == sizeof e)
        result.exec_error = e;
    close(report[0]);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_all(out);
    result.err = read_all(err);
    close(out);
    close(err);
    close(null);
    return result;
}

std::string printable(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    if (out.size() > 200) {
        out.resize(200);
        out.append("...");
    }
    return out;
}

struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
};

void expect_rows(const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        std::string shown;
        for (const std::string &a : row.args)
            shown.append("[").append(printable(a)).append("] ");
        SCOPED_TRACE(shown);
        const Result r = run(row.args);
        ASSERT_EQ(r.exec_error, 0);
        EXPECT_EQ(r.exit_code, row.exit_code);
        EXPECT_EQ(printable(r.err), printable(row.err));
        EXPECT_EQ(r.out, "");
    }
}

// ---- one very long argument ----

// The longest single argument the kernel passes, up to 1 MB: Linux limits
// each string to 128 KiB, other systems the whole list.
size_t longest_argument()
{
    static size_t longest = 0;
    if (longest)
        return longest;
    for (size_t n = 1 << 20; n >= 4096; n /= 2) {
        const Result r = run({std::string(n - 1, 'a')});
        if (r.exec_error == 0) {
            longest = n - 1;
            break;
        }
    }
    return longest;
}

TEST(CommandRobustness, VeryLongArgument)
{
    const size_t n = longest_argument();
    ASSERT_GE(n, 4095u) << "no long argument could be passed";
    RecordProperty("argument_bytes", static_cast<int>(n));
    const std::string big(n, 'a');
    std::string other = big;
    other.back() = 'b';
    expect_rows({
        {{big}, 0, ""},
        {{"-n", big}, 0, ""},
        {{"-z", big}, 1, ""},
        {{big, "=", big}, 0, ""},
        {{big, "!=", other}, 0, ""},
        {{big, "=", other}, 1, ""},
        {{"-f", big}, 1, ""},  // a name longer than a path may be
        {{"-e", big}, 1, ""},
        {{"x", big}, 1, "test: unexpected operator/operand: " + big + "\n"},
        {{"1", big, "2"}, 1, "test: unknown operator " + big + "\n"},
        {{"1", "-eq", big}, 1, "test: unknown operator -eq\n"},
    });
    // The whole diagnostic arrives even when it is longer than a pipe holds.
}

// ---- many arguments ----

// Whether a child may raise its stack limit to BIG_STACK.  An emulator may
// keep the limit for itself and only pretend to set it (qemu-user does, as
// the limit would bound its own stack): the argument list then stays bounded
// by the limit the tests were started with.
bool stack_limit_can_be_raised()
{
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit stack{BIG_STACK, BIG_STACK};
        rlimit now{};
        _exit(setrlimit(RLIMIT_STACK, &stack) == 0 && getrlimit(RLIMIT_STACK, &now) == 0 &&
                      now.rlim_cur >= BIG_STACK
                  ? 0
                  : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CommandRobustness, TwoHundredThousandArguments)
{
    if (!stack_limit_can_be_raised())
        GTEST_SKIP() << "the stack limit cannot be raised to 512 MiB here (qemu-user ignores "
                        "setrlimit(RLIMIT_STACK)), and the limit bounds the argument list "
                        "below 200,000 arguments";
    constexpr int N = 200000;
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    std::vector<Case> cases;

    std::vector<std::string> chain;  // -n a -a -n a ... : 200,000 arguments
    for (int i = 0; chain.size() + 3 <= N - 2; i++) {
        chain.push_back("-n");
        chain.push_back("a");
        chain.push_back(i % 2 ? "-a" : "-o");
    }
    chain.push_back("-n");
    chain.push_back("a");
    cases.push_back({"connective chain", chain, 0, ""});

    std::vector<std::string> nested(N / 2 - 1, "(");  // ((( -n a )))
    nested.push_back("-n");
    nested.push_back("a");
    nested.insert(nested.end(), N / 2 - 1, ")");
    cases.push_back({"nested parentheses", nested, 0, ""});

    std::vector<std::string> open(N, "(");  // never closed
    cases.push_back({"unclosed parentheses", open, 1, "test: argument expected\n"});

    std::vector<std::string> nots(N - 1, "!");  // an odd number of "!"
    nots.push_back("a");
    cases.push_back({"negations", nots, 1, ""});

    std::vector<std::string> strings(N, "x");  // x x x ...: x is no operator
    cases.push_back({"plain strings", strings, 1, "test: unexpected operator/operand: x\n"});

    ChildSetup setup;
    setup.big_stack = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args, setup);
        ASSERT_EQ(r.exec_error, 0) << "the argument list could not be passed";
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(printable(r.err), printable(c.err));
        EXPECT_EQ(r.out, "");
    }
}

// Whether program names an interpreter (the dynamic loader): a sanitizer
// build links the command dynamically, and its runtime reserves far more
// address space than any small limit leaves.
bool is_dynamic_program(const char *program)
{
    const int fd = open(program, O_RDONLY | O_CLOEXEC);
    ElfW(Ehdr) header;
    bool dynamic = false;
    if (fd >= 0 && pread(fd, &header, sizeof header, 0) == sizeof header) {
        for (int i = 0; i < header.e_phnum; i++) {
            ElfW(Phdr) segment;
            const off_t at = static_cast<off_t>(header.e_phoff + uint64_t(i) * header.e_phentsize);
            if (pread(fd, &segment, sizeof segment, at) == sizeof segment &&
                segment.p_type == PT_INTERP)
                dynamic = true;
        }
    }
    if (fd >= 0)
        close(fd);
    return dynamic;
}

// Deep nesting takes no heap memory, so it cannot run out of it.  The
// address-space limit is the least that the same arguments need when the
// expression ends after its first primary (the groups behind it are never
// read), plus 96 KiB: room for a quarter of a byte of stack per argument,
// and none for the block of a byte per argument (200 KiB here) that a group
// stack on the heap would take.  So the limit follows the size of the
// program and of the environment, wherever the test runs.
TEST(CommandRobustness, DeepNestingUnderAnAddressSpaceLimit)
{
    if (is_dynamic_program(PORTRT_TEST_COMMAND))
        GTEST_SKIP() << "the command is linked dynamically: a small address-space limit "
                        "leaves its loader and runtimes no room";
    constexpr int DEPTH = 100000;
    std::vector<std::string> nested{"!"};  // ! ((( -z x ))): true
    nested.insert(nested.end(), DEPTH, "(");
    nested.push_back("-z");
    nested.push_back("x");
    nested.insert(nested.end(), DEPTH, ")");
    std::vector<std::string> flat = nested;  // -n x ((( ... ))): true at once
    flat[0] = "-n";
    flat[1] = "x";
    flat.pop_back();

    // The least limit, in steps of 16 KiB, under which the flat list runs.
    constexpr rlim_t STEP = 16 << 10;
    rlim_t runs = rlim_t{64} << 20;
    rlim_t fails = 0;
    ChildSetup setup;
    setup.address_space = runs;
    ASSERT_EQ(run(flat, setup).exit_code, 0) << "not even under 64 MiB";
    while (runs - fails > STEP) {
        setup.address_space = (fails + runs) / 2 / STEP * STEP;
        (run(flat, setup).exit_code == 0 ? runs : fails) = setup.address_space;
    }

    setup.address_space = runs + (96 << 10);
    SCOPED_TRACE("address-space limit " + std::to_string(setup.address_space >> 10) + " KiB");
    const Result r = run(nested, setup);
    ASSERT_EQ(r.exec_error, 0) << "the argument list could not be passed";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(printable(r.err), "");
    EXPECT_EQ(r.out, "");

    nested.erase(nested.begin());  // ((( -z x ))): false
    const Result f = run(nested, setup);
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_EQ(printable(f.err), "");
}

// ---- malformed UTF-8 ----

TEST(CommandRobustness, InvalidUtf8Operands)
{
    const std::string ff = "\xFF", lead = "\xC3", surrogate = "\xED\xA0\x80";
    const std::string overlong = "\xC0\x80", four = "\xF0\x9F\x98\x80";
    expect_rows({
        {{ff}, 0, ""},
        {{"-n", lead}, 0, ""},
        {{"-z", overlong}, 1, ""},
        {{surrogate, "=", surrogate}, 0, ""},
        {{four, "!=", four}, 1, ""},
        {{lead, "=", "\xC3\xA9"}, 1, ""},  // a prefix is not equal
        {{"-f", ff + "/" + overlong}, 1, ""},
        {{"-d", lead}, 1, ""},
        // Operands in diagnostics are written as the bytes they are.
        {{"abc", ff}, 1, "test: unexpected operator/operand: " + ff + "\n"},
        {{"5", four, "6"}, 1, "test: unknown operator " + four + "\n"},
        {{"5", "-eq", lead}, 1, "test: unknown operator -eq\n"},
        {{"-t", surrogate}, 1, "test: not a valid file descriptor number \n"},
    });
}

// ---- integers beyond 64 bits ----

TEST(CommandRobustness, IntegersBeyondSixtyFourBits)
{
    // strtol clamps to the long range, and the low 32 bits of the clamped
    // value are compared: LONG_MAX reads as -1, LONG_MIN as 0.
    expect_rows({
        {{"99999999999999999999", "-eq", "-1"}, 0, ""},
        {{"18446744073709551617", "-eq", "-1"}, 0, ""},
        {{"-99999999999999999999", "-eq", "0"}, 0, ""},
        {{"0x10000000000000000", "-eq", "-1"}, 0, ""},
        {{"9223372036854775807", "-eq", "99999999999999999999999999999"}, 0, ""},
        {{"4294967297", "-eq", "1"}, 0, ""},
        {{"1", "-lt", "99999999999999999999"}, 1, ""},
        {{"99999999999999999999x", "-eq", "1"}, 1, "test: unexpected operator/operand: -eq\n"},
        {{"-t", "99999999999999999999"}, 1, ""},   // descriptor -1
        {{"-t", "-99999999999999999999"}, 1, ""},  // descriptor 0, not the console
    });
}

// ---- closed standard descriptors ----

TEST(CommandRobustness, ClosedStandardDescriptors)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        Fd in, out, err;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"true, all closed", {"-n", "a"}, Fd::CLOSED, Fd::CLOSED, Fd::CLOSED, 0},
        {"false, all closed", {""}, Fd::CLOSED, Fd::CLOSED, Fd::CLOSED, 1},
        {"no expression, all closed", {}, Fd::CLOSED, Fd::CLOSED, Fd::CLOSED, 1},
        {"diagnostic, stderr closed", {"abc", "def"}, Fd::NUL, Fd::CAPTURE, Fd::CLOSED, 1},
        {"diagnostic, all closed", {"(", "-n", "a"}, Fd::CLOSED, Fd::CLOSED, Fd::CLOSED, 1},
        {"file test, stderr closed", {"-f", "/dev/null"}, Fd::NUL, Fd::CAPTURE, Fd::CLOSED, 0},
        {"-t 1 with stdout closed", {"-t", "1"}, Fd::NUL, Fd::CLOSED, Fd::CAPTURE, 1},
        {"-t 2 with stderr closed", {"-t", "2"}, Fd::NUL, Fd::CAPTURE, Fd::CLOSED, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.in = c.in;
        setup.out = c.out;
        setup.err = c.err;
        const Result r = run(c.args, setup);
        ASSERT_EQ(r.exec_error, 0);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, "");
        if (c.err == Fd::CAPTURE) {
            EXPECT_EQ(r.err, "");
        }
    }
}

// A terminal made for the test: the command opens such a character device
// for its size request.  What the device receives shows up on the master.
struct Terminal {
    int master = -1;
    int slave = -1;  // kept open, so the master never sees a hang-up
    std::string path;

    bool open_pair()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        const char *name = ptsname(master);
        if (!name)
            return false;
        path = name;
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            return false;
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        return true;
    }

    std::string received()
    {
        std::string text;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
            char chunk[256];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0)
                break;
            text.append(chunk, static_cast<size_t>(got));
        }
        return text;
    }

    ~Terminal()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
};

TEST(CommandRobustness, BlockDeviceSizeRequestWithStderrClosed)
{
    // The size request opens a block device read-only; with descriptor 2
    // closed that descriptor is 2.  The later diagnostic must fail quietly
    // and the status must still be 1; with descriptor 2 open it is exact.
    const char *device = nullptr;
    for (const char *candidate : {"/dev/loop0", "/dev/vda", "/dev/sda", "/dev/nvme0n1"}) {
        struct stat st;
        if (stat(candidate, &st) == 0 && S_ISBLK(st.st_mode) && access(candidate, R_OK) == 0) {
            device = candidate;
            break;
        }
    }
    if (!device)
        GTEST_SKIP() << "no readable block device";
    ChildSetup closed;
    closed.err = Fd::CLOSED;
    Result r = run({"-s", device, "-o", "abc", "def"}, closed);
    ASSERT_EQ(r.exec_error, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    r = run({"-s", device, "-o", "abc", "def"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "test: unexpected operator/operand: def\n");
}

TEST(CommandRobustness, DiagnosticNeverReachesAReusedDescriptor)
{
    // With descriptor 2 closed, the descriptor that the size request opens
    // for a device is 2.  Had the command written its diagnostic while that
    // descriptor was open (or left it open), the text would reach the
    // device; it must go nowhere.  (Where the size request applies only to
    // block devices, a terminal is not opened at all, and this shows that
    // nothing else reaches it either.)
    Terminal tty;
    if (!tty.open_pair())
        GTEST_SKIP() << "no pseudo-terminal to observe";

    // The channel works: a diagnostic on a descriptor open on the terminal
    // arrives at the master.
    {
        ChildSetup setup;
        setup.err = Fd::GIVEN;
        setup.given_err = tty.slave;
        const Result r = run({"abc", "def"}, setup);
        ASSERT_EQ(r.exec_error, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(tty.received().find("test: unexpected operator/operand: def"), std::string::npos);
    }

    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool stdin_is_terminal;
    };
    const std::vector<Case> cases = {
        {"-f on the device, then a diagnostic", {"-f", tty.path, "-a", "abc", "def"}, false},
        {"-s on the device, then a diagnostic", {"-s", tty.path, "-o", "abc", "def"}, false},
        {"-d on the device, then a diagnostic", {"!", "-d", tty.path, "-a", "(", "x"}, false},
        {"age test on the device, then a bad span", {tty.path, "-older", "5x"}, false},
        {"-t on a terminal descriptor, then a diagnostic",
         {"-t", "0", "-o", "1", "-eq", "x"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.err = Fd::CLOSED;
        if (c.stdin_is_terminal) {
            setup.in = Fd::GIVEN;
            setup.given_in = tty.slave;
        }
        const Result r = run(c.args, setup);
        ASSERT_EQ(r.exec_error, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(printable(tty.received()), "");
    }
}

}  // namespace
