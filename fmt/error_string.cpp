// Saved error texts and the %r verb.
//
// A failing function saves a message and sets errno to ERROR_SAVED; any other
// errno value is a platform error that strerror describes.  The texts live in
// the current buffer: the one error_buffer_hook answers for the calling flow
// of control, or the process-wide error_buffer.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "portrt/error.h"

static_assert(ERROR_SAVED > 0xFFFF, "ERROR_SAVED must lie outside the platform's error numbers");

extern "C" {

char error_buffer[ERROR_BUFFER_SIZE];
char *(*error_buffer_hook)(void);

}  // extern "C"

namespace {

// The text that error_string_read keeps for an interrupted call.
constexpr char INTERRUPTED_TEXT[] = "interrupted";

// errno is the current error, so a hook that changes it (a lazy
// allocation, say) must not change which error is current.
char *current_error_buffer()
{
    if (auto hook = error_buffer_hook) {
        const int saved = errno;
        char *own = hook();
        errno = saved;
        if (own)
            return own;
    }
    return error_buffer;
}

// strerror may itself set errno on some platforms; every caller here
// promises to leave errno as it found it.
const char *platform_error_text(int number)
{
    int saved = errno;
    const char *text = strerror(number);
    errno = saved;
    return text ? text : "";
}

}  // namespace

extern "C" {

char *bounded_copy(char *dst, char *end, const char *src)
{
    if (dst >= end)
        return dst;
    size_t room = static_cast<size_t>(end - dst);
    if (void *after = memccpy(dst, src, '\0', room))
        return static_cast<char *>(after) - 1;
    end[-1] = '\0';
    return end - 1;
}

void error_string_set(const char *fmt, ...)
{
    // Formatted into scratch first: a %r in fmt reads the current buffer.
    char scratch[ERROR_BUFFER_SIZE];
    va_list args;
    va_start(args, fmt);
    vformat_to_range(scratch, scratch + sizeof scratch, fmt, args);
    va_end(args);
    char *current = current_error_buffer();
    bounded_copy(current, current + ERROR_BUFFER_SIZE, scratch);
    errno = ERROR_SAVED;
}

char *error_string_read(char *buf, uint32_t n)
{
    char *current = current_error_buffer();
    int number = errno;
    if (number == EINTR)
        bounded_copy(current, current + ERROR_BUFFER_SIZE, INTERRUPTED_TEXT);
    else if (number != ERROR_SAVED)
        bounded_copy(current, current + ERROR_BUFFER_SIZE, platform_error_text(number));
    return bounded_copy(buf, buf + n, current);
}

int error_string_swap(char *buf, uint32_t n)
{
    char scratch[ERROR_BUFFER_SIZE];
    bounded_copy(scratch, scratch + sizeof scratch, buf);
    error_string_read(buf, n);
    char *current = current_error_buffer();
    bounded_copy(current, current + ERROR_BUFFER_SIZE, scratch);
    errno = ERROR_SAVED;
    return 0;
}

int verb_error_string(FormatState *state)
{
    int number = errno;
    const char *text = number == ERROR_SAVED ? current_error_buffer() : platform_error_text(number);
    return format_put_string(state, text);
}

}  // extern "C"
