// The bulk conversions between UTF-8 and Runes, every form the machine can
// run (the plain ones, the lanes, and the one chosen at load time), against
// the codec one character at a time: over random mixes of characters of
// every length (runs of one length, to reach the wide steps, and mixes that
// change at every character), every Rune value, sources that end at a page
// the process may not read, and every room up to what a text needs.  Each
// must give the same units, take the same count, and store nothing past
// what it converts.
//
// PORTRT_TEXT_ROUNDS raises the number of random texts (default 150).
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portrt/utf.h"
#include "tests/guarded_area.h"
#include "utf/rune_lanes.h"

namespace {

int rounds()
{
    const char *env = getenv("PORTRT_TEXT_ROUNDS");
    return env != nullptr && atoi(env) > 0 ? atoi(env) : 150;
}

using Decode = char *(*)(char *, const unsigned char *, size_t, size_t);
using Encode = size_t (*)(char *, size_t, const Rune *, size_t, size_t *);

struct Forms {
    std::vector<std::pair<const char *, Decode>> decode;
    std::vector<std::pair<const char *, Encode>> encode;
};

Forms forms()
{
    Forms f;
    f.decode.push_back({"plain", portrt_utf::decode_valid_plain});
    f.decode.push_back({"chosen", portrt_utf::decode_valid});
    f.encode.push_back({"plain", portrt_utf::encode_runes_plain});
    f.encode.push_back({"chosen", portrt_utf::encode_runes});
#if defined(PORTRT_UTF8_WIDE_LANES)
    if (portrt_utf::rune_lanes_available()) {
        f.decode.push_back({"ssse3", portrt_utf::decode_valid_ssse3});
        f.encode.push_back({"ssse3", portrt_utf::encode_runes_ssse3});
    }
    if (portrt_utf::wide_rune_lanes_available())
        f.decode.push_back({"avx2", portrt_utf::decode_valid_avx2});
#endif
    return f;
}

// Runes in runs of one length or of random lengths, up to max of them.
std::vector<Rune> random_runes(std::mt19937 &rng, size_t max)
{
    std::vector<Rune> r;
    const size_t n = std::uniform_int_distribution<size_t>(0, max)(rng);
    auto pick = [&](int kind) {
        static constexpr unsigned LO[] = {0, 0x80, 0x800}, HI[] = {0x7F, 0x7FF, 0xFFFF};
        return static_cast<Rune>(std::uniform_int_distribution<unsigned>(LO[kind], HI[kind])(rng));
    };
    while (r.size() < n) {
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        const size_t run = std::uniform_int_distribution<size_t>(1, 40)(rng);
        for (size_t i = 0; i < run && r.size() < n; i++)
            r.push_back(pick(kind == 3 ? static_cast<int>(rng() % 3) : kind));
    }
    return r;
}

std::string encode_each(const std::vector<Rune> &runes)
{
    std::string t;
    for (Rune r : runes) {
        char buf[RUNE_MAX_BYTES];
        t.append(buf, static_cast<size_t>(rune_encode(buf, &r)));
    }
    return t;
}

void check_decode(const Forms &f, std::vector<Rune> runes, GuardedArea &guard)
{
    runes.reserve(1);  // a block to compare with, however few Runes
    const std::string t = encode_each(runes);
    unsigned char *const text = guard.last(t.size());
    memcpy(text, t.data(), t.size());
    std::vector<char> out(2 * runes.size() + 64);
    for (const auto &[name, decode] : f.decode) {
        memset(out.data(), 0x5A, out.size());
        char *const end = decode(out.data(), text, t.size(), runes.size());
        ASSERT_EQ(end - out.data(), static_cast<long>(2 * runes.size())) << name;
        ASSERT_EQ(memcmp(out.data(), runes.data(), 2 * runes.size()), 0) << name << " " << t.size();
        for (size_t i = 2 * runes.size(); i < out.size(); i++)
            ASSERT_EQ(out[i], 0x5A) << name << " stored past the end, at " << i;
    }
}

TEST(RuneLanes, DecodeMatchesTheCodec)
{
    const Forms f = forms();
    GuardedArea guard(1 << 18);
    std::mt19937 rng(11);
    const int n = rounds() * 10;
    for (int round = 0; round < n; round++)
        check_decode(f, random_runes(rng, round % 3 == 0 ? 2000 : 200), guard);
    // Every Rune, in order and shuffled.
    std::vector<Rune> all(0x10000);
    for (unsigned v = 0; v < all.size(); v++)
        all[v] = static_cast<Rune>(v);
    check_decode(f, all, guard);
    std::shuffle(all.begin(), all.end(), rng);
    check_decode(f, all, guard);
}

// The runes that fit in room bytes, one at a time, and their bytes.
size_t encode_reference(const std::vector<Rune> &runes, size_t room, std::string *bytes)
{
    size_t i = 0;
    for (; i < runes.size(); i++) {
        char buf[RUNE_MAX_BYTES];
        const size_t len = static_cast<size_t>(rune_encode(buf, &runes[i]));
        if (bytes->size() + len > room)
            break;
        bytes->append(buf, len);
    }
    return i;
}

void check_encode(const Forms &f, std::vector<Rune> runes, size_t room, GuardedArea &guard)
{
    runes.reserve(1);  // a block to copy from, however few Runes
    Rune *const src =
        reinterpret_cast<Rune *>(guard.last(runes.size() * sizeof(Rune)));  // even: page - 2n
    memcpy(src, runes.data(), runes.size() * sizeof(Rune));
    std::string want;
    const size_t want_taken = encode_reference(runes, room, &want);
    std::vector<char> out(room + 64);
    for (const auto &[name, encode] : f.encode) {
        memset(out.data(), 0x5A, out.size());
        size_t bytes = 0;
        const size_t taken = encode(out.data(), room, src, runes.size(), &bytes);
        ASSERT_EQ(taken, want_taken) << name << " room " << room << " of " << runes.size();
        ASSERT_EQ(std::string(out.data(), bytes), want) << name << " room " << room;
        for (size_t i = bytes; i < out.size(); i++)
            ASSERT_EQ(out[i], 0x5A) << name << " room " << room << " stored past the end, at " << i;
    }
}

TEST(RuneLanes, EncodeMatchesTheCodec)
{
    const Forms f = forms();
    GuardedArea guard(1 << 18);
    std::mt19937 rng(12);
    const int n = rounds() * 4;
    for (int round = 0; round < n; round++) {
        const std::vector<Rune> runes = random_runes(rng, 120);
        const size_t need = encode_each(runes).size();
        // Every room up to what the text needs, and a little more.
        for (size_t room = 0; room <= need + 4; room++)
            check_encode(f, runes, room, guard);
        const std::vector<Rune> longer = random_runes(rng, 3000);
        check_encode(f, longer, 3 * longer.size() + 8, guard);
        check_encode(f, longer, rng() % (3 * longer.size() + 8), guard);
    }
    std::vector<Rune> all(0x10000);
    for (unsigned v = 0; v < all.size(); v++)
        all[v] = static_cast<Rune>(v);
    std::shuffle(all.begin(), all.end(), rng);
    check_encode(f, all, 3 * all.size(), guard);
    check_encode(f, all, 100000, guard);
}

}  // namespace
