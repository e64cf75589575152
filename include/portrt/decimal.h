/* Decimal conversion of doubles: correctly rounded decimal-to-binary and
 * short round-trip binary-to-decimal.
 *
 * The floating-point environment.  The conversions are defined for the
 * default one: rounding to nearest, and subnormals kept (neither flushed to
 * zero in results nor treated as zero in operands).  They compute in
 * integers and on bit patterns (a floating-point shortcut is taken only
 * where the environment cannot change its result), so outside it:
 *
 * - Under another rounding mode (fesetround), string_to_double still rounds
 *   to nearest, ties to even, except that a value that rounds past the
 *   largest double with a decimal exponent within +-310 overflows as the
 *   mode directs: to the largest double instead of infinity when rounding
 *   toward zero, or downward for positive values and upward for negative
 *   ones (errno is then left alone).  Beyond +-310 the result is infinity
 *   or zero with ERANGE in every mode.  double_to_digits gives the same
 *   digits in every mode: those that read back when reading rounds to
 *   nearest.  The float verbs print the same text in every mode.
 * - Under flush-to-zero or denormals-are-zero (the x86 MXCSR bits that
 *   -ffast-math start-up code sets), the results are those of the default
 *   environment: string_to_double returns subnormals, double_to_digits and
 *   the verbs give the digits and the sign of subnormal arguments.  What the
 *   caller then does with a subnormal result is up to the environment.
 *
 * Other modes and flags (exception flags, traps) are not consulted; the
 * conversions may raise the inexact flag. */
#ifndef PORTRT_DECIMAL_H
#define PORTRT_DECIMAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_KEPT_DIGITS 1450
#define MAX_DECIMAL_EXPONENT 310
#define MAX_SIGNIFICANT_DIGITS 17
#define DIGIT_BUFFER_SIZE 32

/* The double nearest to the decimal text at the start of text (after white
 * space), ties to even.  *end (when end is not null) receives the position
 * after the number, or text itself when there is none.  Sets errno to
 * ERANGE for "inf"/"infinity", for a decimal exponent beyond +-310 and for a
 * result that is zero or overflows; otherwise leaves errno alone. */
double string_to_double(const char *text, const char **end);

double make_nan(void); /* bit pattern 0x7FF0000000000001 */
int test_nan(double x);
double make_infinity(int32_t sign); /* -inf when sign < 0, else +inf */
/* sign > 0: +inf; sign < 0: -inf; sign 0: either. */
int test_infinity(double x, int32_t sign);

/* Digits of |x| (finite): digits (a 32-byte buffer) receives 1 to 17 digits,
 * *exponent and *count describe digits * 10^exponent.  For |x| >= 1e-310
 * the digits read back as x through string_to_double (which reads smaller
 * values as 0).  errno is preserved. */
void double_to_digits(double x, char *digits, int32_t *exponent, int32_t *count);

double power_of_ten(int32_t n);
/* Adds one unit at digit n-1 of s; 1 when the carry left digit 0 (the
 * string then reads 1 followed by zeros). */
int digits_add_one(char *s, int32_t n);
/* Subtracts one unit at digit n-1 of s; 1 when the borrow left digit 0 (the
 * string then reads all nines). */
int digits_subtract_one(char *s, int32_t n);
/* Writes "e+00" style exponent text (E when upper) and a NUL. */
void format_exponent(char *buffer, int32_t exponent, int upper);

#ifdef __cplusplus
}
#endif

#endif
