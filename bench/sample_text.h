// Texts of a chosen mix of characters for the text benchmarks: each
// character drawn at random, ASCII, two-byte or three-byte, by its share.
#ifndef PORTRT_BENCH_SAMPLE_TEXT_H
#define PORTRT_BENCH_SAMPLE_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <string>

#include "portrt/utf.h"

namespace sample_text {

struct Kind {
    const char *name;
    int ascii;  // shares of 100 characters; the rest three-byte
    int two;
};

// Exactly n bytes of UTF-8 of the kind.
inline std::string make_text(const Kind &kind, size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::string t;
    while (t.size() + 3 <= n) {
        const int pick = static_cast<int>(rng() % 100);
        Rune r;
        if (pick < kind.ascii)
            r = static_cast<Rune>(' ' + rng() % 95);
        else if (pick < kind.ascii + kind.two)
            r = static_cast<Rune>(0xA0 + rng() % 0x60);
        else
            r = static_cast<Rune>(0x4E00 + rng() % 0x5200);
        char buf[RUNE_MAX_BYTES];
        t.append(buf, static_cast<size_t>(rune_encode(buf, &r)));
    }
    while (t.size() < n)
        t += 'x';
    return t;
}

}  // namespace sample_text

#endif
