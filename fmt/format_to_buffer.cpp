// The entry points that format into a caller's byte buffer.  Each sets up a
// state with no flush callback, so output that does not fit is cut off at a
// character boundary, and always terminates the text.
#include <stdarg.h>

#include "portrt/format.h"

namespace {

// Runs format into [buffer, end) keeping the last byte for the terminator;
// returns the address of the terminator.
char *format_into(char *buffer, char *end, const char *format, va_list args)
{
    // Every field is assigned: zeroing the whole record first costs a
    // noticeable share of a short call.
    FormatState state;
    state.wide = 0;
    state.buf_start = buffer;
    state.buf_pos = buffer;
    state.buf_end = end - 1;
    state.flush_fn = nullptr;
    state.flush_arg = nullptr;
    state.count = 0;
    state.verb = 0;
    state.width = 0;
    state.precision = 0;
    state.flags = 0;
    va_copy(state.args, args);
    locale_init(&state, nullptr, nullptr, nullptr);
    format_run(&state, format);  // a failed format keeps what it wrote
    va_end(state.args);
    *state.buf_pos = 0;
    return state.buf_pos;
}

}  // namespace

extern "C" {

int32_t format_to_buffer(char *buffer, int32_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int32_t result = vformat_to_buffer(buffer, size, format, args);
    va_end(args);
    return result;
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
