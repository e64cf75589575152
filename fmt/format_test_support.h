// Helpers for the engine's tests: a FormatState over a caller's buffer, run
// with a variable argument list.  Used by the fmt/ test programs only.
#ifndef PORTRT_FMT_FORMAT_TEST_SUPPORT_H
#define PORTRT_FMT_FORMAT_TEST_SUPPORT_H

#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "portrt/format.h"

namespace format_test {

// A state over `bytes` bytes at buf (Runes when wide), no flush callback,
// default locale.
inline FormatState state_over(void *buf, size_t bytes, bool wide = false)
{
    FormatState st{};
    st.wide = wide ? 1 : 0;
    st.buf_start = static_cast<char *>(buf);
    st.buf_pos = st.buf_start;
    st.buf_end = st.buf_start + bytes;
    locale_init(&st, nullptr, nullptr, nullptr);
    return st;
}

// format_run with arguments; the list lives only for the call.
inline int run(FormatState *st, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_copy(st->args, args);
    const int result = format_run(st, format);
    va_end(st->args);
    va_end(args);
    return result;
}

// The bytes written into a byte buffer so far.
inline std::string written(const FormatState &st)
{
    return std::string(st.buf_start, static_cast<size_t>(st.buf_pos - st.buf_start));
}

// The Runes written into a Rune buffer so far.
inline std::u16string written_runes(const FormatState &st)
{
    std::u16string out((st.buf_pos - st.buf_start) / 2, u'\0');
    memcpy(out.data(), st.buf_start, out.size() * 2);
    return out;
}

// Formats into a large byte buffer and returns the text.
inline std::string format_bytes(const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    const int32_t n = vformat_to_buffer(buf, sizeof buf, format, args);
    va_end(args);
    return std::string(buf, n < 0 ? 0 : static_cast<size_t>(n));
}

}  // namespace format_test

#endif
