// A program on the runtime that teaches the formatter a verb of its own:
// %k prints a byte count the way a listing shows sizes ("512B", "1.5K",
// "12M").  The runtime supplies main() and calls command_main.
#include <stdint.h>

#include <portrt/portrt.h>

namespace {

// Powers of 1024, largest first; a count is shown in the largest unit that
// it reaches, with one decimal below 10 units.
struct SizeUnit {
    uint64_t bytes;
    char letter;
};
constexpr SizeUnit size_units[] = {
    {uint64_t{1} << 40, 'T'},
    {uint64_t{1} << 30, 'G'},
    {uint64_t{1} << 20, 'M'},
    {uint64_t{1} << 10, 'K'},
};

// Takes a 64-bit count from the arguments; width, precision and '-' apply
// to the whole text, as for %s.
int verb_byte_count(FormatState *state)
{
    uint64_t n = va_arg(state->args, uint64_t);
    char text[32];
    int32_t len = format_to_buffer(text, sizeof text, "%lludB", n);
    for (const SizeUnit &unit : size_units) {
        if (n < unit.bytes)
            continue;
        // Rounded down, without overflowing for the largest counts.
        uint64_t tenths = n / unit.bytes * 10 + n % unit.bytes * 10 / unit.bytes;
        if (tenths < 100)
            len = format_to_buffer(text, sizeof text, "%llud.%llud%c", tenths / 10, tenths % 10,
                                   unit.letter);
        else
            len = format_to_buffer(text, sizeof text, "%llud%c", n / unit.bytes, unit.letter);
        break;
    }
    return format_put_chars(state, text, len, len);
}

struct Entry {
    const char *name;
    uint64_t size;
};
constexpr Entry listing[] = {
    {"notes.txt", 512},
    {"logo.png", 1536},
    {"archive.tar", 12u << 20},
    {"disk.img", uint64_t{3} << 30},
    {"empty", 0},
};

void print(const char *text, int32_t len)
{
    if (len > 0)
        write_all(1, text, len);
}

}  // namespace

extern "C" int command_main(int, char **)
{
    if (verb_install('k', verb_byte_count) != 0)
        exit_with_status("cannot install %k");
    char line[128];
    for (const Entry &entry : listing)
        print(line, format_to_buffer(line, sizeof line, "%-12s%6k  (%llud bytes)\n", entry.name,
                                     entry.size, entry.size));
    print(line, format_to_buffer(line, sizeof line, "[%k] [%-6k] [%6k]\n", uint64_t{1023},
                                 uint64_t{1024}, uint64_t{10} << 10));
    exit_with_status(nullptr);
}
