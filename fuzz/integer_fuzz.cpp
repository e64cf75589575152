// The integer and string verbs against the C library's snprintf, on the part
// of the format language where the two are meant to agree: the verbs d, i,
// o, x, X and s, the flags '-', '+', ' ', '#' and '0', a width and a
// precision below the 136-character digit area, the sizes hh, h, l and ll,
// and ASCII strings (the C library counts bytes where the engine counts
// characters).  Any difference in the bytes produced is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "portrt/format.h"

namespace {

[[noreturn]] void fail(const std::string &conv, const std::string &got, const std::string &want)
{
    std::fprintf(stderr, "integer fuzz: \"%s\"\n  got:  \"%s\"\n  want: \"%s\"\n", conv.c_str(),
                 got.c_str(), want.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    static constexpr char flags[] = {'-', '+', ' ', '#', '0'};
    static constexpr char verbs[] = {'d', 'i', 'o', 'x', 'X', 's'};
    static constexpr const char *sizes[] = {"", "hh", "h", "l", "ll"};

    std::string conv = "%";
    const uint8_t mask = fdp.ConsumeIntegral<uint8_t>();
    for (size_t i = 0; i < sizeof flags; i++)
        if (mask & (1u << i))
            conv += flags[i];
    if (mask & 0x20)
        conv += std::to_string(fdp.ConsumeIntegralInRange<int>(1, 120));
    if (mask & 0x40) {
        conv += '.';
        if (fdp.ConsumeBool())
            conv += std::to_string(fdp.ConsumeIntegralInRange<int>(0, 120));
    }
    const char verb = verbs[fdp.ConsumeIntegralInRange<size_t>(0, sizeof verbs - 1)];
    const char *length = verb == 's' ? "" : sizes[fdp.ConsumeIntegralInRange<size_t>(0, 4)];
    conv += length;
    conv += verb;
    // Literal text around the conversion, ASCII without '%'.
    std::string before = fdp.ConsumeRandomLengthString(8);
    for (char &c : before)
        c = static_cast<char>(0x20 + (static_cast<uint8_t>(c) % 0x5F));
    for (char &c : before)
        if (c == '%')
            c = '*';
    const std::string format = before + conv + "|";

    char got[512];
    char want[512];
    if (verb == 's') {
        // '#', '+', ' ' and '0' mean nothing to %s in the C library; leave
        // them out rather than lean on undefined behaviour.
        if (mask & 0x1E)
            return 0;
        std::string text = fdp.ConsumeRandomLengthString(40);
        for (char &c : text)
            c = static_cast<char>(0x20 + (static_cast<uint8_t>(c) % 0x5F));
        format_to_buffer(got, sizeof got, format.c_str(), text.c_str());
        std::snprintf(want, sizeof want, format.c_str(), text.c_str());
    } else if (std::strcmp(length, "l") == 0 || std::strcmp(length, "ll") == 0) {
        const long long v = fdp.ConsumeIntegral<long long>();
        format_to_buffer(got, sizeof got, format.c_str(), v);
        std::snprintf(want, sizeof want, format.c_str(), v);
    } else {
        const int v = fdp.ConsumeIntegral<int>();
        format_to_buffer(got, sizeof got, format.c_str(), v);
        std::snprintf(want, sizeof want, format.c_str(), v);
    }
    if (std::strcmp(got, want) != 0)
        fail(format, got, want);
    return 0;
}
