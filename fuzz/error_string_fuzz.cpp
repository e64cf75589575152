// Saved error texts on fuzzed texts, sizes and errno values: bounded_copy,
// error_string_set, error_string_read, error_string_swap and %r.
//
// Every write stays inside buffers of exact heap size (ASan), every result
// points at the NUL it wrote, texts are cut to what fits, and a swap followed
// by a read gives the caller's text back.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "portrt/error.h"
#include "portrt/format.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text, size_t n)
{
    std::fprintf(stderr, "error_string fuzz: %s (n = %zu)\n  text: \"%s\"\n", what, n,
                 text.c_str());
    std::abort();
}

// The text cut the way a bounded copy into n bytes cuts it.
std::string cut(const std::string &text, size_t n)
{
    return n == 0 ? std::string() : text.substr(0, std::min(text.size(), n - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const size_t n = fdp.ConsumeIntegralInRange<size_t>(0, 300);
    const std::string raw = fdp.ConsumeRandomLengthString(300).c_str();
    // The exact checks use ASCII texts: %s turns malformed bytes into
    // U+FFFD, which changes their length.
    std::string text = raw, mine = fdp.ConsumeRandomLengthString(300).c_str();
    for (std::string *t : {&text, &mine})
        for (char &c : *t)
            c = static_cast<char>((c & 0x7F) ? (c & 0x7F) : 1);

    // Any bytes: the text is saved and read back terminated inside n bytes.
    {
        error_string_set("%s", raw.c_str());
        char *buf = static_cast<char *>(std::malloc(n ? n : 1));
        char *nul = error_string_read(buf, static_cast<uint32_t>(n));
        if (n ? (nul < buf || nul >= buf + n || *nul != '\0') : nul != buf)
            fail("error_string_read outside the buffer", raw, n);
        std::free(buf);
    }

    // bounded_copy into exactly n bytes.
    {
        char *dst = static_cast<char *>(std::malloc(n ? n : 1));
        char *nul = bounded_copy(dst, dst + n, text.c_str());
        if (n == 0) {
            if (nul != dst)
                fail("bounded_copy into nothing did not return dst", text, n);
        } else if (nul < dst || nul >= dst + n || *nul != '\0' ||
                   std::string(dst) != cut(text, n) || nul != dst + std::strlen(dst)) {
            fail("bounded_copy result", text, n);
        }
        std::free(dst);
    }

    // A saved text reads back cut to 127 characters and then to n.
    error_string_set("%s", text.c_str());
    if (errno != ERROR_SAVED)
        fail("error_string_set did not set ERROR_SAVED", text, n);
    const std::string saved = cut(text, ERROR_BUFFER_SIZE);
    {
        char *buf = static_cast<char *>(std::malloc(n ? n : 1));
        char *nul = error_string_read(buf, static_cast<uint32_t>(n));
        if (n == 0 ? nul != buf
                   : (*nul != '\0' || nul != buf + std::strlen(buf) ||
                      std::string(buf) != cut(saved, n)))
            fail("error_string_read of a saved text", text, n);
        if (errno != ERROR_SAVED)
            fail("error_string_read changed errno", text, n);
        std::free(buf);
    }

    // %r prints the saved text with the conversion's precision.
    {
        char out[400];
        const int prec = fdp.ConsumeIntegralInRange<int>(0, 200);
        errno = ERROR_SAVED;
        format_to_buffer(out, sizeof out, "%.*r|", prec);
        const std::string want =
            saved.substr(0, std::min(saved.size(), static_cast<size_t>(prec))) + "|";
        if (want != out)
            fail("%r output", out, prec);
    }

    // Swap: the caller gets the saved text, the saved text becomes the
    // caller's; a second swap restores both.
    if (n > 0) {
        char *buf = static_cast<char *>(std::malloc(n));
        const std::string caller = cut(mine, n);
        std::memcpy(buf, caller.c_str(), caller.size() + 1);
        errno = ERROR_SAVED;
        if (error_string_swap(buf, static_cast<uint32_t>(n)) != 0 || errno != ERROR_SAVED)
            fail("error_string_swap result or errno", text, n);
        if (std::string(buf) != cut(saved, n))
            fail("swap did not hand over the saved text", text, n);
        char back[ERROR_BUFFER_SIZE];
        error_string_read(back, sizeof back);
        if (std::string(back) != cut(caller, ERROR_BUFFER_SIZE))
            fail("swap did not save the caller's text", mine, n);
        std::free(buf);
    }

    // A platform error replaces the saved text on reading.
    {
        const int platform = fdp.ConsumeIntegralInRange<int>(-5, 200);
        if (platform == ERROR_SAVED)
            return 0;
        char *buf = static_cast<char *>(std::malloc(n ? n : 1));
        errno = platform;
        char *nul = error_string_read(buf, static_cast<uint32_t>(n));
        if (errno != platform)
            fail("error_string_read changed a platform errno", text, n);
        if (n > 0) {
            const std::string want =
                platform == EINTR ? "interrupted" : cut(std::strerror(platform), ERROR_BUFFER_SIZE);
            if (*nul != '\0' || std::string(buf) != cut(want, n))
                fail("error_string_read of a platform error", want, n);
        }
        std::free(buf);
    }
    return 0;
}
