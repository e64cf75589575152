// Deep nesting and long chains at the largest argument list the platform
// accepts: "!" runs, "(" nesting and "-a"/"-o" chains must give the result
// the grammar defines, not a stack overflow.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "run_command.h"

namespace {

// Fills argv (name first, null last) for size parameter k and returns the
// exit code the expression must give.
using Shape = std::function<int(int64_t k, std::vector<const char *> &argv)>;

void repeat(std::vector<const char *> &argv, int64_t k, std::initializer_list<const char *> words)
{
    for (int64_t i = 0; i < k; i++)
        argv.insert(argv.end(), words);
}

extern "C" char **environ;

// What a list costs against the platform limit on Linux: its bytes with
// their terminators, one pointer per entry, and the environment alike.  Used
// only to start the search close to the limit; the search itself trusts
// nothing but E2BIG.
int64_t list_cost(const Shape &shape, int64_t k)
{
    std::vector<const char *> argv{"test"};
    shape(k, argv);
    int64_t cost = 0;
    for (const char *arg : argv)
        cost += int64_t(strlen(arg) + 1 + sizeof(char *));
    for (char **env = environ; *env; env++)
        cost += int64_t(strlen(*env) + 1 + sizeof(char *));
    return cost;
}

struct Probe {
    int64_t k;
    size_t args;
    int64_t cost;
};

// The largest k whose argument list the platform still runs: a galloping
// search from an estimate until one list runs and the next is refused with
// E2BIG, then a bisection between them.  Every run along the way must give
// the expected result with nothing written.
Probe largest_accepted(const Shape &shape, int64_t limit)
{
    std::vector<const char *> argv;
    auto accepted = [&](int64_t k) {
        argv.assign(1, "test");
        const int expected = shape(k, argv);
        argv.push_back(nullptr);
        const CommandRun result =
            run_command_argv(PORTRT_TEST_COMMAND, const_cast<char *const *>(argv.data()));
        if (result.spawn_error == E2BIG)
            return false;
        EXPECT_EQ(result.spawn_error, 0) << "k=" << k;
        EXPECT_EQ(result.exit_code, expected) << "k=" << k << " args=" << argv.size() - 1;
        EXPECT_EQ(result.err, "") << "k=" << k;
        return true;
    };
    const int64_t fixed = list_cost(shape, 0);
    const int64_t per_k = list_cost(shape, 1) - fixed;
    const int64_t estimate = limit > fixed ? (limit - fixed) / per_k : 1;
    // Beyond this many entries no platform limit of a few gigabytes holds.
    const int64_t ceiling = int64_t(1) << 30;
    int64_t good = 0;
    int64_t bad = 0;
    if (accepted(estimate)) {
        good = estimate;
        int64_t step = 1;
        while (accepted(good + step)) {
            good += step;
            step *= 2;
            if (good > ceiling || ::testing::Test::HasFailure())
                return {good, 0, 0};
        }
        bad = good + step;
    } else {
        bad = estimate;
        int64_t step = 1;
        while (bad - step > 0 && !accepted(bad - step)) {
            bad -= step;
            step *= 2;
        }
        good = bad - step > 0 ? bad - step : 0;
    }
    while (bad - good > 1 && !::testing::Test::HasFailure()) {
        const int64_t mid = good + (bad - good) / 2;
        (accepted(mid) ? good : bad) = mid;
    }
    argv.assign(1, "test");
    shape(good, argv);
    return {good, argv.size() - 1, list_cost(shape, good)};
}

struct NamedShape {
    const char *name;
    Shape shape;
};

const NamedShape shapes[] = {
    {"! chain",
     [](int64_t k, std::vector<const char *> &argv) {
         repeat(argv, k, {"!"});
         argv.push_back("a");
         return k % 2 == 0 ? 0 : 1;
     }},
    {"( nesting",
     [](int64_t k, std::vector<const char *> &argv) {
         repeat(argv, k, {"("});
         argv.insert(argv.end(), {"-n", "a"});
         repeat(argv, k, {")"});
         return 0;
     }},
    {"! ( nesting",
     [](int64_t k, std::vector<const char *> &argv) {
         repeat(argv, k, {"!", "("});
         argv.insert(argv.end(), {"-n", "a"});
         repeat(argv, k, {")"});
         return k % 2 == 0 ? 0 : 1;
     }},
    {"-o chain",
     [](int64_t k, std::vector<const char *> &argv) {
         repeat(argv, k, {"-z", "a", "-o"});
         argv.insert(argv.end(), {"-n", "a"});
         return 0;
     }},
    {"-a chain",
     [](int64_t k, std::vector<const char *> &argv) {
         repeat(argv, k, {"-n", "a", "-a"});
         argv.insert(argv.end(), {"-z", "a"});
         return 1;
     }},
    {"skipped nesting",
     [](int64_t k, std::vector<const char *> &argv) {
         argv.insert(argv.end(), {"-n", "a", "-o"});
         repeat(argv, k, {"("});
         argv.insert(argv.end(), {"-z", "a"});
         repeat(argv, k, {"-a", "-n", "a", ")"});
         return 0;
     }},
};

TEST(Nesting, LargestArgumentListsGiveTheGrammarsResult)
{
    // The first search calibrates the estimate that starts the others.
    const long arg_max = sysconf(_SC_ARG_MAX);
    int64_t limit = arg_max > 0 ? arg_max : 1 << 21;
    for (const NamedShape &named : shapes) {
        SCOPED_TRACE(named.name);
        const Probe probe = largest_accepted(named.shape, limit);
        limit = probe.cost;
        // Far beyond what recursion one frame per level would survive.
        EXPECT_GT(probe.args, size_t(100000)) << named.name;
        RecordProperty(named.name, std::to_string(probe.args));
        printf("%-16s largest accepted list: %zu arguments\n", named.name, probe.args);
    }
}

// An unclosed group deep down still reports what is missing.
TEST(Nesting, DeepUnclosedGroup)
{
    std::vector<const char *> argv{"test"};
    repeat(argv, 100000, {"("});
    argv.insert(argv.end(), {"-n", "a"});
    repeat(argv, 99999, {")"});
    argv.push_back(nullptr);
    const CommandRun run =
        run_command_argv(PORTRT_TEST_COMMAND, const_cast<char *const *>(argv.data()));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "test: argument expected\n");
}

}  // namespace
