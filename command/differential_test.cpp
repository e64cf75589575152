// Random well-formed expressions evaluated by the built command and by the
// system's own /usr/bin/test, an independent implementation of the same
// precedence rules ("!" over "-a" over "-o", parentheses, right grouping).
// Only primaries on which both agree by definition are generated: unary
// string tests, string equality and decimal integer comparisons of plain
// operands, never a bare string that the grammar would take as the left
// side of an operator.  The reference reads a parenthesis whose first ")"
// follows within three arguments as a short POSIX test of exactly those
// arguments; expressions where that ")" closes an inner group are not
// compared.
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_command.h"

namespace {

class ExpressionMaker {
  public:
    explicit ExpressionMaker(uint64_t seed) : random_(seed) {}

    std::vector<std::string> make()
    {
        std::vector<std::string> words;
        expression(words, 0);
        return words;
    }

  private:
    size_t pick(size_t n) { return size_t(random_() % n); }

    template <size_t N>
    const char *pick(const char *const (&choices)[N])
    {
        return choices[pick(N)];
    }

    void expression(std::vector<std::string> &words, int depth)
    {
        conjunction(words, depth);
        if (depth < 4 && pick(3) == 0) {
            words.push_back("-o");
            expression(words, depth + 1);
        }
    }

    void conjunction(std::vector<std::string> &words, int depth)
    {
        factor(words, depth);
        if (depth < 4 && pick(3) == 0) {
            words.push_back("-a");
            conjunction(words, depth + 1);
        }
    }

    void factor(std::vector<std::string> &words, int depth)
    {
        const size_t negations = pick(4) == 0 ? 1 + pick(3) : 0;
        for (size_t i = 0; i < negations; i++)
            words.push_back("!");
        if (depth < 3 && pick(4) == 0) {
            words.push_back("(");
            expression(words, depth + 1);
            words.push_back(")");
            return;
        }
        primary(words);
    }

    void primary(std::vector<std::string> &words)
    {
        static const char *const texts[] = {"a", "b", "", "abc", "x y"};
        static const char *const numbers[] = {"0", "1", "-1", "7", "10", "-10", "2147483647"};
        static const char *const comparisons[] = {"-eq", "-ne", "-gt", "-lt", "-ge", "-le"};
        switch (pick(4)) {
        case 0:
            words.push_back(pick(3) ? "-n" : "-z");
            words.push_back(pick(texts));
            break;
        case 1:
            words.push_back(pick(texts));
            words.push_back(pick(2) ? "=" : "!=");
            words.push_back(pick(texts));
            break;
        default:
            words.push_back(pick(numbers));
            words.push_back(pick(comparisons));
            words.push_back(pick(numbers));
            break;
        }
    }

    std::mt19937_64 random_;
};

// Whether every "(" either holds four or more arguments before the next
// ")" or is closed by that very ")".
bool reference_reads_groups_whole(const std::vector<std::string> &words)
{
    std::vector<size_t> open;
    std::vector<size_t> match(words.size(), 0);
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i] == "(") {
            open.push_back(i);
        } else if (words[i] == ")") {
            match[open.back()] = i;
            open.pop_back();
        }
    }
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i] != "(")
            continue;
        size_t first_close = i + 1;
        while (words[first_close] != ")")
            first_close++;
        if (first_close - i - 1 < 4 && first_close != match[i])
            return false;
    }
    return true;
}

TEST(Differential, AgreesWithTheSystemTest)
{
    const char *reference = "/usr/bin/test";
    if (access(reference, X_OK) != 0)
        GTEST_SKIP() << "no " << reference;
    ExpressionMaker maker(0x7e57);
    int compared = 0;
    int true_results = 0;
    int with_groups = 0;
    for (int i = 0; i < 400; i++) {
        std::vector<std::string> words = maker.make();
        while (!reference_reads_groups_whole(words))
            words = maker.make();
        words.insert(words.begin(), "test");
        const CommandRun ours = run_command(PORTRT_TEST_COMMAND, words);
        const CommandRun theirs = run_program(reference, words);
        std::string shown;
        for (const std::string &word : words)
            shown += " \u00ab" + word + "\u00bb";
        ASSERT_EQ(theirs.err, "") << "reference rejected:" << shown;
        EXPECT_EQ(ours.err, "") << shown;
        EXPECT_EQ(ours.exit_code, theirs.exit_code) << shown;
        compared++;
        true_results += theirs.exit_code == 0;
        with_groups += std::find(words.begin(), words.end(), "(") != words.end();
    }
    EXPECT_EQ(compared, 400);
    // The sample must exercise both results and parentheses to mean much.
    EXPECT_GT(true_results, 100);
    EXPECT_LT(true_results, 300);
    EXPECT_GT(with_groups, 40);
    printf("compared %d expressions: %d true, %d with parentheses\n", compared, true_results,
           with_groups);
}

}  // namespace
