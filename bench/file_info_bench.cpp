// What a FileInfo costs over the stat calls beneath it: the sizing and
// filling passes, the owner and group lookups (cached or not) and the one
// allocation.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "fileinfo/lookup_cache.h"
#include "portrt/fileinfo.h"
#include "portrt/memory.h"

namespace {

const char *const PATH = "/etc/passwd";

// The baseline: the platform calls alone.
void BM_lstat(benchmark::State &state)
{
    struct stat record;
    for (auto _ : state)
        benchmark::DoNotOptimize(lstat(PATH, &record));
}
BENCHMARK(BM_lstat);

// The baseline with the two name lookups a conversion without caches makes.
void BM_lstat_and_lookups(benchmark::State &state)
{
    struct stat record;
    for (auto _ : state) {
        lstat(PATH, &record);
        benchmark::DoNotOptimize(getpwuid(record.st_uid));
        benchmark::DoNotOptimize(getgrgid(record.st_gid));
    }
}
BENCHMARK(BM_lstat_and_lookups);

void BM_file_info_by_path(benchmark::State &state)
{
    for (auto _ : state) {
        FileInfo *info = file_info_by_path(PATH);
        benchmark::DoNotOptimize(info);
        mem_free(info);
    }
}
BENCHMARK(BM_file_info_by_path);

// Every conversion starts with empty caches: the cost the caches save.
void BM_file_info_by_path_uncached(benchmark::State &state)
{
    for (auto _ : state) {
        owner_cache = OwnerCache{};
        group_cache = GroupCache{};
        FileInfo *info = file_info_by_path(PATH);
        benchmark::DoNotOptimize(info);
        mem_free(info);
    }
}
BENCHMARK(BM_file_info_by_path_uncached);

void BM_file_info_by_path_numeric(benchmark::State &state)
{
    name_lookup_enabled = 0;
    owner_cache = OwnerCache{};
    group_cache = GroupCache{};
    for (auto _ : state) {
        FileInfo *info = file_info_by_path(PATH);
        benchmark::DoNotOptimize(info);
        mem_free(info);
    }
    name_lookup_enabled = 1;
}
BENCHMARK(BM_file_info_by_path_numeric);

void BM_fstat(benchmark::State &state)
{
    const int fd = open(PATH, O_RDONLY);
    struct stat record;
    for (auto _ : state)
        benchmark::DoNotOptimize(fstat(fd, &record));
    close(fd);
}
BENCHMARK(BM_fstat);

void BM_file_info_by_fd(benchmark::State &state)
{
    const int fd = open(PATH, O_RDONLY);
    for (auto _ : state) {
        FileInfo *info = file_info_by_fd(fd);
        benchmark::DoNotOptimize(info);
        mem_free(info);
    }
    close(fd);
}
BENCHMARK(BM_file_info_by_fd);

}  // namespace

BENCHMARK_MAIN();
