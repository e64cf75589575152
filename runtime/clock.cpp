// Wall clock and processor time, each a thin layer over the platform call.
#include "portrt/clock.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

namespace {

// Seconds and microseconds as whole milliseconds, truncating.
int64_t milliseconds_of(const struct timeval &value)
{
    return static_cast<int64_t>(value.tv_sec) * 1000 + static_cast<int64_t>(value.tv_usec) / 1000;
}

// The four counts in the order user, system, children's user, children's
// system; 0 when either getrusage call fails.
int read_cpu_times(int64_t (&times)[4])
{
    struct rusage self, children;
    if (getrusage(RUSAGE_SELF, &self) != 0 || getrusage(RUSAGE_CHILDREN, &children) != 0)
        return 0;
    times[0] = milliseconds_of(self.ru_utime);
    times[1] = milliseconds_of(self.ru_stime);
    times[2] = milliseconds_of(children.ru_utime);
    times[3] = milliseconds_of(children.ru_stime);
    return 1;
}

}  // namespace

extern "C" {

int64_t clock_seconds(int64_t *out)
{
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (out)
        *out = now;
    return now;
}

int64_t clock_nanoseconds(void)
{
    struct timeval now;
    if (gettimeofday(&now, nullptr) < 0)
        return -1;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + static_cast<int64_t>(now.tv_usec) * 1000;
}

int64_t cpu_times(int64_t out[4])
{
    int64_t times[4];
    if (!read_cpu_times(times))
        return -1;
    for (int i = 0; i < 4; i++)
        out[i] = times[i];
    return times[0] + times[1] + times[2] + times[3];
}

double cpu_seconds(void)
{
    int64_t times[4];
    if (!read_cpu_times(times))
        return -1.0;
    if (times[0] + times[1] + times[2] + times[3] < 0)
        return -1.0;
    // Summed in a fixed order, the process before its children.
    const double total = static_cast<double>(times[0]) + static_cast<double>(times[1]) +
                         static_cast<double>(times[2]) + static_cast<double>(times[3]);
    return total / 1000.0;
}

}  // extern "C"
