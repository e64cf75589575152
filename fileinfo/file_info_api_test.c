/* The file-information and clock API from C: the headers must compile as C
 * and the functions must link with C names.  Exits non-zero on failure. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "portrt/clock.h"
#include "portrt/fileinfo.h"
#include "portrt/memory.h"
#include "tests/c_expect.h"

int main(void)
{
    FileInfo *root = file_info_by_path("/");
    expect(root != NULL, "file_info_by_path(\"/\")");
    if (root) {
        expect(strcmp(root->name, "/") == 0, "root is named /");
        expect((root->mode & MODE_DIR) != 0, "root is a directory");
        expect(root->id.kind == ID_DIR, "root's id is a directory's");
        mem_free(root);
    }

    int ends[2];
    expect(pipe(ends) == 0, "pipe");
    FileInfo copy;
    expect(file_info_copy_by_fd(ends[0], &copy) == 0, "copy by descriptor");
    expect((copy.mode & MODE_NAMED_PIPE) != 0 && copy.name == NULL, "a pipe's copy");
    close(ends[0]);
    close(ends[1]);
    expect(file_info_by_fd(-1) == NULL, "a negative descriptor");
    expect(file_info_copy_by_path("/no/such/path", &copy) == -1, "a missing path");

    expect(name_lookup_enabled == 1, "name lookups start enabled");

    /* Each call is made before its out values are read: the operands of ==
     * are evaluated in no fixed order. */
    int64_t now = 0;
    const int64_t seconds = clock_seconds(&now);
    expect(seconds == now && now > 0, "clock_seconds");
    expect(clock_nanoseconds() % 1000 == 0, "clock_nanoseconds");
    int64_t times[4];
    const int64_t total = cpu_times(times);
    expect(total == times[0] + times[1] + times[2] + times[3], "cpu_times");
    expect(cpu_seconds() >= 0.0, "cpu_seconds");
    return failures != 0;
}
