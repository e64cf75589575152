/* Wall clock and processor time. */
#ifndef PORTRT_CLOCK_H
#define PORTRT_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* time(NULL); also stored in *out when out is not null.  -1 passes through. */
int64_t clock_seconds(int64_t *out);

/* gettimeofday in nanoseconds (a multiple of 1000), or -1 on failure. */
int64_t clock_nanoseconds(void);

/* Milliseconds of user and system time of the process (out[0], out[1]) and
 * of its waited-for children (out[2], out[3]); returns their sum, or -1 (and
 * out untouched) when getrusage fails. */
int64_t cpu_times(int64_t out[4]);

/* Total processor seconds of the process and its children, or -1.0. */
double cpu_seconds(void);

#ifdef __cplusplus
}
#endif

#endif
