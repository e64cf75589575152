// The forms of the clean UTF-8 pass side by side, on well-formed text: the
// SSE2 loop of valid_run alone, and the chunk loop in SSSE3 and in AVX2
// lanes, each called directly (the program itself takes the widest the
// processor has).  Benchmarks are named "TEXT SIZE WORK/FORM":
//   copy   check, count and copy a text of known length (valid_run's work)
//   text   the same for a NUL-ended text of unknown length (%s's pass:
//          text_chunks; the SSE2 form has none, so strlen and valid_run)
//   count  check and count a NUL-ended text (the rune counts)
// Forms the processor lacks are left out.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "portrt/utf.h"
#include "sample_text.h"
#include "utf/utf8_run.h"

#if defined(PORTRT_UTF8_WIDE_LANES)

namespace {

using sample_text::Kind;
using sample_text::make_text;

constexpr Kind KINDS[] = {{"latin1", 33, 67}, {"mixed", 50, 25}};
constexpr size_t SIZES[] = {1 << 10, 64 << 10};

using WideChunks = size_t (*)(char *, const unsigned char *, size_t, size_t, size_t, size_t *,
                              size_t *, bool *);
using TextChunks = size_t (*)(char *, const char *, size_t, size_t *);

struct Form {
    const char *name;
    WideChunks wide;  // null: the SSE2 loop
    TextChunks text;
};

void copy_run(benchmark::State &state, const std::string &t, Form form)
{
    std::vector<char> out(t.size() + 64);
    const unsigned char *const s = reinterpret_cast<const unsigned char *>(t.data());
    for (auto _ : state) {
        size_t chars = 0, pending = 0;
        bool faulted = false;
        size_t got;
        if (form.wide == nullptr)
            got = portrt_utf::valid_run<true, false, false>(out.data(), t.data(), t.size(),
                                                            SIZE_MAX, &chars);
        else
            got = form.wide(out.data(), s, 0, t.size(), SIZE_MAX, &chars, &pending, &faulted);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(chars);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void text_run(benchmark::State &state, const std::string &t, Form form, bool copy)
{
    std::vector<char> out(t.size() + 64);
    for (auto _ : state) {
        size_t chars = 0, got;
        char *const dst = copy ? out.data() : nullptr;
        if (form.text == nullptr) {
            const size_t n = strlen(t.c_str());
            got = copy ? portrt_utf::valid_run<true, false, false>(dst, t.c_str(), n, SIZE_MAX,
                                                                   &chars)
                       : portrt_utf::valid_run<false, false, false>(nullptr, t.c_str(), n, SIZE_MAX,
                                                                    &chars);
        } else {
            got = form.text(dst, t.c_str(), SIZE_MAX, &chars);
        }
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(chars);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

const bool registered = [] {
    std::vector<Form> forms{{"sse2", nullptr, nullptr}};
    if (portrt_utf::ssse3_lanes_available())
        forms.push_back({"ssse3", portrt_utf::wide_chunks_ssse3, portrt_utf::text_chunks_ssse3});
    if (portrt_utf::wide_lanes_available())
        forms.push_back({"avx2", portrt_utf::wide_chunks_avx2, portrt_utf::text_chunks_avx2});
    static std::vector<std::string> texts;
    texts.reserve(std::size(KINDS) * std::size(SIZES));
    for (const Kind &kind : KINDS) {
        for (const size_t size : SIZES) {
            texts.push_back(make_text(kind, size, 42));
            const std::string &t = texts.back();
            const std::string name =
                std::string(kind.name) + " " + std::to_string(size >> 10) + " KiB ";
            for (const Form &f : forms) {
                benchmark::RegisterBenchmark((name + "copy/" + f.name).c_str(), copy_run, t, f);
                benchmark::RegisterBenchmark((name + "text/" + f.name).c_str(), text_run, t, f,
                                             true);
                benchmark::RegisterBenchmark((name + "count/" + f.name).c_str(), text_run, t, f,
                                             false);
            }
        }
    }
    return true;
}();

}  // namespace

#endif

BENCHMARK_MAIN();
