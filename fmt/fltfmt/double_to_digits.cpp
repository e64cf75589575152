// double_to_digits: a short decimal digit string that reads back as the
// double.
#include "fmt/decimal_reference.h"
#include "portrt/decimal.h"

extern "C" void double_to_digits(double x, char *digits, int32_t *exponent, int32_t *count)
{
    portrt_fmt::double_to_digits_exact(x, digits, exponent, count);
}
