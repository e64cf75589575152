// The command as users meet it: the built program is run with exact argument
// vectors, and its exit code and every byte it writes are checked.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_command.h"

namespace {

// The "[" program beside the built command.  (Derived here rather than taken
// from PORTRT_TEST_BRACKET: the "[" in that definition currently stops CMake
// from splitting the list of definitions it belongs to.)
const std::string bracket_program =
    std::string(PORTRT_TEST_COMMAND).substr(0, std::string(PORTRT_TEST_COMMAND).rfind('/')) + "/[";

struct Case {
    std::vector<std::string> argv;  // argv[0] included: "test" or "["
    int exit_code;
    const char *err;  // exact bytes on descriptor 2
};

std::string show(const std::vector<std::string> &argv)
{
    std::string text;
    for (const std::string &arg : argv)
        text += "\u00ab" + arg + "\u00bb ";
    return text;
}

void check(const Case &row)
{
    const char *program = row.argv[0] == "[" ? bracket_program.c_str() : PORTRT_TEST_COMMAND;
    const CommandRun run = run_command(program, row.argv);
    ASSERT_EQ(run.spawn_error, 0) << show(row.argv);
    EXPECT_EQ(run.exit_code, row.exit_code) << show(row.argv);
    EXPECT_EQ(run.err, row.err) << show(row.argv);
    EXPECT_EQ(run.out, "") << show(row.argv);
}

const Case invocation_cases[] = {
    // No expression: failure without a word.
    {{"test"}, 1, ""},
    {{"[", "]"}, 1, ""},
    // "[" alone: its last argument is "[" itself.
    {{"["}, 1, "test: ] missing\n"},
    {{"[", "abc"}, 1, "test: ] missing\n"},
    {{"[", "abc", "]", "x"}, 1, "test: ] missing\n"},
    {{"[", "abc", "]"}, 0, ""},
    {{"[", "", "]"}, 1, ""},
    {{"[", "]", "]"}, 0, ""},
    {{"[", "-n", "]"}, 1, "test: argument expected\n"},
    {{"test", "abc"}, 0, ""},
    {{"test", ""}, 1, ""},
    // Under the name "test" a trailing "]" is an ordinary argument.
    {{"test", "]"}, 0, ""},
    {{"test", "abc", "]"}, 1, "test: unexpected operator/operand: ]\n"},
    // Arguments after a complete expression are never read.
    {{"test", "abc", "=", "abc", "extra"}, 0, ""},
    {{"test", "-n", "a", "(", "junk"}, 0, ""},
};

const Case grammar_cases[] = {
    // Operators that need an operand never fall back to being strings.
    {{"test", "-n"}, 1, "test: argument expected\n"},
    {{"test", "-z"}, 1, "test: argument expected\n"},
    {{"test", "-e"}, 1, "test: argument expected\n"},
    {{"test", "-n", ""}, 1, ""},
    {{"test", "-z", ""}, 0, ""},
    {{"test", "-n", "-a"}, 0, ""},
    {{"test", "-z", ")"}, 1, ""},
    // At the primary level the connectives are plain strings.
    {{"test", "-a"}, 0, ""},
    {{"test", "-o"}, 0, ""},
    {{"test", "!"}, 1, "test: argument expected\n"},
    {{"test", "!", ""}, 0, ""},
    {{"test", "!", "!", ""}, 1, ""},
    {{"test", "!", "!", "!", ""}, 0, ""},
    {{"test", "!", "-n", "a", "-o", "-n", "b"}, 0, ""},
    {{"test", "!", "-n", "a", "-a", "-n", "b"}, 1, ""},
    {{"test", "=", "=", "="}, 0, ""},
    {{"test", "!", "=", "="}, 1, "test: argument expected\n"},
    {{"test", "a", "="}, 1, "test: argument expected\n"},
    {{"test", "a", "!=", "b"}, 0, ""},
    {{"test", "a", "!=", "a"}, 1, ""},
    {{"test", "a", "=", "b"}, 1, ""},
    {{"test", "", "=", ""}, 0, ""},
    // Connectives: "-a" binds tighter than "-o"; both group to the right.
    {{"test", "-n", "abc", "-a", "-n", "def"}, 0, ""},
    {{"test", "abc", "-a", "def"}, 1, "test: unexpected operator/operand: -a\n"},
    {{"test", "-n", "a", "-o", "-n", ""}, 0, ""},
    {{"test", "-n", "", "-o", "-n", ""}, 1, ""},
    {{"test", "-n", "", "-o", "-n", "a", "-a", "-n", "b"}, 0, ""},
    {{"test", "-n", "a", "-o", "-n", "", "-a", "-n", ""}, 0, ""},
    {{"test", "-n", "", "-a", "-n", "a", "-o", "-n", "b"}, 0, ""},
    {{"test", "-n", "a", "-a"}, 1, "test: argument expected\n"},
    {{"test", "-n", "a", "-o"}, 1, "test: argument expected\n"},
    {{"test", "-n", "a", "-a", "!"}, 1, "test: argument expected\n"},
    // A stray argument after a finished primary is left over, not an error.
    {{"test", "-n", "a", "-n", "b"}, 0, ""},
    // Integer comparisons: strtol base 0, narrowed to 32 bits.
    {{"test", "1", "-a", "2"}, 1, "test: unknown operator -a\n"},
    {{"test", "1", "-a"}, 1, "test: unknown operator -a\n"},
    {{"test", "abc", "-eq", "5"}, 1, "test: unexpected operator/operand: -eq\n"},
    {{"test", "5", "-eq", "abc"}, 1, "test: unknown operator -eq\n"},
    {{"test", "5", "-eq"}, 1, "test: unknown operator -eq\n"},
    {{"test", "5", "-foo", "5"}, 1, "test: unknown operator -foo\n"},
    {{"test", "5", "-EQ", "5"}, 1, "test: unknown operator -EQ\n"},
    {{"test", "010", "-eq", "8"}, 0, ""},
    {{"test", "0x10", "-gt", "15"}, 0, ""},
    {{"test", "", "-eq", "0"}, 0, ""},
    {{"test", "-1", "-gt", "-2"}, 0, ""},
    {{"test", "5", "-le", "5"}, 0, ""},
    {{"test", "3", "-gt", "5"}, 1, ""},
    {{"test", "3", "-lt", "5"}, 0, ""},
    {{"test", "5", "-ge", "6"}, 1, ""},
    {{"test", "5", "-ne", "5"}, 1, ""},
    {{"test", " 7", "-eq", "+7"}, 0, ""},
    {{"test", "7 ", "-eq", "7"}, 1, "test: unexpected operator/operand: -eq\n"},
    {{"test", "4294967296", "-eq", "0"}, 0, ""},
    {{"test", "4294967297", "-eq", "1"}, 0, ""},
    {{"test", "2147483648", "-lt", "0"}, 0, ""},
    {{"test", "99999999999999999999", "-eq", "-1"}, 0, ""},
    {{"test", "-99999999999999999999", "-eq", "0"}, 0, ""},
    // Parentheses.
    {{"test", "(", "-n", "a", ")"}, 0, ""},
    {{"test", "(", "-n", "", ")"}, 1, ""},
    {{"test", "!", "(", "-n", "", ")"}, 0, ""},
    {{"test", "(", "-n", "a"}, 1, "test: argument expected\n"},
    {{"test", "(", "-n", "a", "-n", "b", ")"}, 1, "test: ) expected\n"},
    {{"test", "(", "abc", ")"}, 1, "test: unexpected operator/operand: )\n"},
    {{"test", "(", ")"}, 1, "test: argument expected\n"},
    {{"test", "("}, 1, "test: argument expected\n"},
    {{"test", "(", "(", "-n", "a", ")", ")"}, 0, ""},
    {{"test", "(", "(", "a", ")", ")"}, 1, "test: unexpected operator/operand: )\n"},
    {{"test", "(", "-n", "", "-o", "-n", "a", ")", "-a", "-n", "b"}, 0, ""},
    {{"test", "(", "-n", "a", "-o", "-n", "b", ")", "-a", "-z", "b"}, 1, ""},
    {{"[", "(", "-n", "a", ")", "]"}, 0, ""},
    {{"[", "(", "-n", "a", "]"}, 1, "test: argument expected\n"},
    // Unary operators take whatever argument follows as their operand.
    {{"test", "-n", "("}, 0, ""},
    {{"test", "-n", "!"}, 0, ""},
    {{"test", "-c", "-o", "-n", "x"}, 0, ""},
    // "-c", "-b", "-u", "-g" take no operand and are false.
    {{"test", "-c"}, 1, ""},
    {{"test", "-b"}, 1, ""},
    {{"test", "-u"}, 1, ""},
    {{"test", "-g"}, 1, ""},
    {{"test", "!", "-u"}, 0, ""},
    {{"test", "-c", "file", "-o", "-n", "x"}, 1, ""},
    {{"test", "(", "-g", "file", ")"}, 1, "test: ) expected\n"},
    // "-t": an optional whole-integer descriptor; stdin is /dev/null here.
    {{"test", "-t", "x"}, 1, "test: not a valid file descriptor number \n"},
    {{"test", "-t", "-n", "x"}, 1, "test: not a valid file descriptor number \n"},
    {{"test", "-t", ")"}, 1, "test: not a valid file descriptor number \n"},
    {{"test", "-t"}, 1, ""},
    {{"test", "-t", "0"}, 1, ""},
    {{"test", "-t", "0x2"}, 1, ""},
    {{"test", "-t", ""}, 1, ""},
    {{"test", "-t", "-1"}, 1, ""},
    {{"test", "-t", "99"}, 1, ""},
    {{"test", "-t", "0", "-o", "-n", "x"}, 0, ""},
    {{"test", "-t", "1", "-o", "-n", "x"}, 0, ""},
};

// A decided right side is read for its syntax but not evaluated.
const Case skipped_side_cases[] = {
    {{"test", "(", "-n", "a", "-o", "-n", "b", ")"}, 0, ""},
    {{"test", "(", "-z", "a", "-a", "-n", "b", ")"}, 1, ""},
    {{"test", "(", "-n", "a", "-o", "(", "-n", "b", ")", ")"}, 0, ""},
    {{"test", "(", "-n", "a", "-o", "!", "!", "-n", "b", "-a", "x", "=", "y", ")"}, 0, ""},
    {{"test", "!", "(", "-z", "a", "-a", "(", "1", "-eq", "1", "-o", "-n", "x", ")", ")"}, 0, ""},
    // A decided chain stays decided through every later link.
    {{"test", "-n", "a", "-o", "-z", "a", "-o", "-z", "a"}, 0, ""},
    {{"test", "-z", "a", "-a", "-n", "a", "-a", "-n", "a"}, 1, ""},
    {{"test", "-z", "a", "-a", "-n", "a", "-o", "-n", "a"}, 0, ""},
    {{"test", "-n", "a", "-o", "-z", "a", "-a", "-n", "a"}, 0, ""},
    {{"test", "-z", "a", "-a", "!", "-n", "a"}, 1, ""},
    {{"test", "-z", "a", "-a", "!", "(", "-n", "a", ")", "-o", "-z", "a"}, 1, ""},
    {{"test", "(", "-n", "a", "-o", "!", "-n", "a", ")", "-a", "-n", "a"}, 0, ""},
    {{"test", "-n", "a", "-o", "-n"}, 1, "test: argument expected\n"},
    {{"test", "-z", "a", "-a", "("}, 1, "test: argument expected\n"},
    {{"test", "(", "-n", "a", "-o", "-n", "b", "-n", "c", ")"}, 1, "test: ) expected\n"},
    {{"test", "-n", "a", "-o", "abc", "-eq", "1"}, 1, "test: unexpected operator/operand: -eq\n"},
    {{"test", "-n", "a", "-o", "1", "-eq", "x"}, 1, "test: unknown operator -eq\n"},
    {{"test", "-z", "a", "-a", "1", "-bad", "1"}, 1, "test: unknown operator -bad\n"},
    {{"test", "-n", "a", "-o", "-t", "x"}, 1, "test: not a valid file descriptor number \n"},
    // Bad time syntax needs an existing file, which a skipped side never looks up.
    {{"test", "-n", "a", "-o", "/", "-older", "5x"}, 0, ""},
    {{"test", "-z", "a", "-a", "/", "-older", "5x"}, 1, ""},
    {{"test", "(", "-n", "a", "-o", "/", "-older", "5x", ")"}, 0, ""},
};

TEST(Invocation, FormsAndResult)
{
    for (const Case &row : invocation_cases)
        check(row);
}

TEST(Grammar, PrimariesConnectivesAndDiagnostics)
{
    for (const Case &row : grammar_cases)
        check(row);
}

TEST(Grammar, DecidedRightSideIsOnlyParsed)
{
    for (const Case &row : skipped_side_cases)
        check(row);
}

// Cases whose result depends on the file tests; they tell a working file
// layer from one that is not linked in yet.
TEST(Grammar, FileOperatorsTakeTheirOperands)
{
    if (run_command(PORTRT_TEST_COMMAND, {"test", "-d", "/"}).exit_code != 0)
        GTEST_SKIP() << "file tests are not in this build";
    const Case rows[] = {
        {{"test", "-d", "/"}, 0, ""},
        {{"test", "-f", "/"}, 1, ""},
        {{"test", "-f", "=", "x"}, 1, ""},
        {{"test", "-e", "/", "-a", "-d", "/"}, 0, ""},
        {{"test", "-z", "a", "-o", "/", "-older", "5x"}, 1, "test: bad time syntax, 5x\n"},
        {{"test", "/", "-older", "5x", "-o", "-n", "a"}, 1, "test: bad time syntax, 5x\n"},
        {{"test", "/nonexistent/path", "-older", "5x"}, 1, ""},
    };
    for (const Case &row : rows)
        check(row);
}

// argv[0] is compared whole: "[" under any other path is the "test" form.
TEST(Invocation, BracketUnderAPathIsTheTestForm)
{
    char dir_template[] = "/tmp/portrt-invocation-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string root = dir_template;
    const std::string bin = root + "/usr/bin";
    ASSERT_EQ(mkdir((root + "/usr").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    const std::string bracket = bin + "/[";
    ASSERT_EQ(symlink(bracket_program.c_str(), bracket.c_str()), 0);

    CommandRun run = run_command(bracket.c_str(), {bracket, "abc", "]"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "test: unexpected operator/operand: ]\n");
    run = run_command(bracket.c_str(), {bracket, "abc"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    // The same file under the bare name "[" wants its "]".
    run = run_command(bracket.c_str(), {"[", "abc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "test: ] missing\n");
    run = run_command(PORTRT_TEST_COMMAND, {"[", "abc", "]"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");

    unlink(bracket.c_str());
    rmdir(bin.c_str());
    rmdir((root + "/usr").c_str());
    rmdir(root.c_str());
}

// With no arguments at all (not even a name) there is no expression.
TEST(Invocation, EmptyArgumentVector)
{
    if (command_emulated())
        GTEST_SKIP() << "the emulator cannot start a program with an empty argument vector: "
                        "it gives the program its path as argv[0]";
    const CommandRun run = run_command(PORTRT_TEST_COMMAND, {});
    ASSERT_EQ(run.spawn_error, 0);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "");
}

}  // namespace
