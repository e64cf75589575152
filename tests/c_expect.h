/* Test helper for the plain C test programs: count and report failed checks;
 * main returns failures != 0. */
#ifndef PORTRT_TESTS_C_EXPECT_H
#define PORTRT_TESTS_C_EXPECT_H

#include <stdio.h>

static int failures;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        failures++;
    }
}

#endif
