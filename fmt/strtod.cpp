// string_to_double: decimal text to the nearest double, ties to even.
#include "fmt/decimal_reference.h"
#include "portrt/decimal.h"

extern "C" double string_to_double(const char *text, const char **end)
{
    return portrt_fmt::string_to_double_exact(text, end);
}
