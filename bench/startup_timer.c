/* Start-up timer: runs several programs interleaved, many times each, and
 * prints for each the median wall time from spawn to reaped exit, its ratio
 * to the first program's median, and the peak resident set (wait4's
 * ru_maxrss).
 *
 *   startup_timer RUNS prog [args...] -- prog [args...] -- ...
 *
 * Every program gets the same environment: LANG=C.UTF-8 and nothing else. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#define MAX_PROGRAMS 8

struct program {
    char **argv;
    double *seconds;
    long *rss_kb;
};

static int compare_doubles(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static int compare_longs(const void *a, const void *b)
{
    const long x = *(const long *)a, y = *(const long *)b;
    return x < y ? -1 : x > y;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s RUNS prog [args...] [-- prog [args...]]...\n", argv[0]);
        return 2;
    }
    const int runs = atoi(argv[1]);
    struct program programs[MAX_PROGRAMS];
    int count = 0;
    for (int i = 2; i < argc && count < MAX_PROGRAMS;) {
        programs[count].argv = &argv[i];
        while (i < argc && strcmp(argv[i], "--") != 0)
            i++;
        if (i < argc)
            argv[i++] = NULL; /* ends this program's vector */
        programs[count].seconds = calloc((size_t)runs, sizeof(double));
        programs[count].rss_kb = calloc((size_t)runs, sizeof(long));
        count++;
    }
    char *environment[] = {"LANG=C.UTF-8", NULL};

    /* Interleaved, so that drifts in machine load hit every program alike;
     * one untimed round first warms the page cache. */
    for (int run = -1; run < runs; run++) {
        for (int p = 0; p < count; p++) {
            pid_t pid;
            int status;
            struct rusage usage;
            const double start = now();
            if (posix_spawn(&pid, programs[p].argv[0], NULL, NULL, programs[p].argv, environment) !=
                0) {
                perror(programs[p].argv[0]);
                return 1;
            }
            if (wait4(pid, &status, 0, &usage) != pid) {
                perror("wait4");
                return 1;
            }
            const double elapsed = now() - start;
            if (run >= 0) {
                programs[p].seconds[run] = elapsed;
                programs[p].rss_kb[run] = usage.ru_maxrss;
            }
        }
    }

    double baseline = 0;
    printf("%-44s %12s %8s %14s %12s\n", "program", "median us", "ratio", "median rss KB",
           "max rss KB");
    for (int p = 0; p < count; p++) {
        qsort(programs[p].seconds, (size_t)runs, sizeof(double), compare_doubles);
        qsort(programs[p].rss_kb, (size_t)runs, sizeof(long), compare_longs);
        const double median = programs[p].seconds[runs / 2];
        if (p == 0)
            baseline = median;
        char name[256] = "";
        for (char **arg = programs[p].argv; *arg; arg++) {
            strncat(name, *arg, sizeof name - strlen(name) - 2);
            strncat(name, " ", sizeof name - strlen(name) - 1);
        }
        printf("%-44s %12.1f %8.3f %14ld %12ld\n", name, median * 1e6, median / baseline,
               programs[p].rss_kb[runs / 2], programs[p].rss_kb[runs - 1]);
    }
    return 0;
}
