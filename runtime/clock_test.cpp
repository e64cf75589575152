// Clocks and processor times against the platform calls they wrap.
#include <math.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "portrt/clock.h"

namespace {

// Burns processor time in user mode until getrusage shows at least ms more.
void burn_user_time(int64_t ms)
{
    struct rusage start, now;
    getrusage(RUSAGE_SELF, &start);
    // Volatile makes every store count, so the compiler cannot drop the loop and leave no user
    // time to measure.
    volatile uint64_t sink = 0;
    do {
        for (int i = 0; i < 1000000; i++)
            sink = sink * 6364136223846793005ull + 1;
        // The microsecond difference may be negative: from 1.900000 s to 2.100000 s the sum is
        // 1000 - 800 = 200 ms.
        getrusage(RUSAGE_SELF, &now);
    } while ((now.ru_utime.tv_sec - start.ru_utime.tv_sec) * 1000 +
                 (now.ru_utime.tv_usec - start.ru_utime.tv_usec) / 1000 <
             ms);
}

int64_t ms_of(const struct timeval &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

TEST(Clock, SecondsMatchTimeAndFillOut)
{
    const int64_t before = time(nullptr);
    const int64_t plain = clock_seconds(nullptr);
    // A preset that a working clock does not return, so the equality below shows that the call
    // really stored its result.
    int64_t stored = -5;
    const int64_t returned = clock_seconds(&stored);
    const int64_t after = time(nullptr);
    EXPECT_EQ(stored, returned);
    EXPECT_LE(before, plain);
    EXPECT_LE(plain, returned);
    EXPECT_LE(returned, after);
}

TEST(Clock, NanosecondsAreMicrosecondsFromTheWallClock)
{
    for (int i = 0; i < 100; i++) {
        struct timeval before;
        gettimeofday(&before, nullptr);
        const int64_t ns = clock_nanoseconds();
        ASSERT_GT(ns, 0);
        ASSERT_EQ(ns % 1000, 0);
        const int64_t before_ns = before.tv_sec * 1000000000ll + before.tv_usec * 1000ll;
        ASSERT_GE(ns, before_ns);
        // One second of slack allows for the process being descheduled between the two readings.
        ASSERT_LT(ns - before_ns, 1000000000ll);
    }
}

TEST(Clock, CpuTimesSumWhatTheyStore)
{
    burn_user_time(30);
    // If cpu_times failed, it would return -1 and leave these presets, whose sum is -28, so the
    // equality below would fail.
    int64_t times[4] = {-7, -7, -7, -7};
    struct rusage before_self;
    getrusage(RUSAGE_SELF, &before_self);
    const int64_t sum = cpu_times(times);
    EXPECT_EQ(sum, times[0] + times[1] + times[2] + times[3]);
    // The process's user time was read after before_self, so it is no less.
    EXPECT_GE(times[0], ms_of(before_self.ru_utime));
    EXPECT_GE(times[0], 30);
    EXPECT_GE(times[1], 0);
}

TEST(Clock, ChildrenCountOnceWaitedFor)
{
    int64_t before[4];
    ASSERT_GE(cpu_times(before), 0);
    const pid_t child = fork();
    if (child == 0) {
        burn_user_time(40);
        // _exit skips the exit handlers and stdio buffers inherited from the test runner, which
        // would otherwise run or be flushed twice.
        _exit(0);
    }
    int status;
    // RUSAGE_CHILDREN covers only children already waited for, so this must come before the second
    // reading.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    int64_t after[4];
    ASSERT_GE(cpu_times(after), 0);
    EXPECT_GE(after[2] - before[2], 40);
}

TEST(Clock, CpuSecondsAgreesWithCpuTimes)
{
    burn_user_time(20);
    int64_t times[4];
    const int64_t before_ms = cpu_times(times);
    const double seconds = cpu_seconds();
    const int64_t after_ms = cpu_times(times);
    // Compared in whole milliseconds: a quotient by 1000 held in an x87
    // register (i686) keeps more bits than the double cpu_seconds returned,
    // and 0.073 then exceeds 0.073.
    const long long ms = llround(seconds * 1000.0);
    EXPECT_GE(ms, before_ms);
    EXPECT_LE(ms, after_ms);
}

}  // namespace
