// Stand-ins for the floating-point verb and the error verb, which live in
// their own modules.  They are weak, so the real definitions replace them as
// soon as those modules are linked in.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "portrt/error.h"
#include "portrt/format.h"

extern "C" {

// Consumes the double so that later arguments stay in step.
__attribute__((weak)) int __efgfmt(FormatState *state)
{
    (void)va_arg(state->args, double);
    return verb_bad(state);
}

__attribute__((weak)) int verb_error_string(FormatState *state)
{
    return format_put_string(state, strerror(errno));
}

}  // extern "C"
