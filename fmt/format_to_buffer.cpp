// The entry points that format into a caller's byte buffer.  Each sets up a
// state with no flush callback, so output that does not fit is cut off at a
// character boundary, and always terminates the text.
#include <stdarg.h>

#include "fmt/output_engine.h"

namespace {

// What locale_init sets by default, in the order of the state's fields.
struct LocalePointers {
    const char *decimal_point;
    const char *thousands_sep;
    const char *grouping;
};

constexpr LocalePointers DEFAULT_LOCALE = {portrt_fmt::DEFAULT_DECIMAL_POINT,
                                           portrt_fmt::DEFAULT_THOUSANDS_SEP,
                                           portrt_fmt::DEFAULT_GROUPING};

// A state over [buffer, end) that keeps the last byte for the terminator;
// the caller supplies the argument list.  Only the fields read before the
// first conversion are assigned: dispatch sets verb, width, precision
// and flags before any verb reads them, and filling the whole record costs
// a noticeable share of a short call.
inline void open_state(FormatState *state, char *buffer, char *end)
{
    state->wide = 0;
    state->buf_start = buffer;
    state->buf_pos = buffer;
    state->buf_end = end - 1;
    state->flush_fn = nullptr;
    state->flush_arg = nullptr;
    state->count = 0;
    // Read from the constant record rather than made one by one, so that
    // the three pointers, side by side in both, go across in two moves.
    const LocalePointers *defaults = &DEFAULT_LOCALE;
    asm("" : "+r"(defaults));
    state->decimal_point = defaults->decimal_point;
    state->thousands_sep = defaults->thousands_sep;
    state->grouping = defaults->grouping;
}

// Runs the format (a failed one keeps what it wrote) and terminates the
// text; returns the address of the terminator.  The interpreter's loop is
// inlined.
[[gnu::always_inline]] inline char *run_and_close(FormatState *state, const char *format)
{
    portrt_fmt::run_format(state, format);
    *state->buf_pos = 0;
    return state->buf_pos;
}

// The caller's list is copied, so that it is not advanced.
char *format_into(char *buffer, char *end, const char *format, va_list args)
{
    FormatState state;
    open_state(&state, buffer, end);
    va_copy(state.args, args);
    char *const terminator = run_and_close(&state, format);
    va_end(state.args);
    return terminator;
}

}  // namespace

extern "C" {

// The arguments go straight into the state: there is no list of the
// caller's to keep.
int32_t format_to_buffer(char *buffer, int32_t size, const char *format, ...)
{
    if (size <= 0)
        return -1;
    FormatState state;
    open_state(&state, buffer, buffer + size);
    va_start(state.args, format);
    char *const terminator = run_and_close(&state, format);
    va_end(state.args);
    return static_cast<int32_t>(terminator - buffer);
}

int32_t vformat_to_buffer(char *buffer, int32_t size, const char *format, va_list args)
{
    if (size <= 0)
        return -1;
    return static_cast<int32_t>(format_into(buffer, buffer + size, format, args) - buffer);
}

char *vformat_to_range(char *buffer, char *end, const char *format, va_list args)
{
    if (end <= buffer)
        return nullptr;
    return format_into(buffer, end, format, args);
}

}  // extern "C"
