/* Decimal conversion of doubles: correctly rounded decimal-to-binary and
 * short round-trip binary-to-decimal. */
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
