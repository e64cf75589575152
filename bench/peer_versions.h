// The versions of the libraries a comparison program measures, recorded in
// Google Benchmark's context: the console shows them in its header, JSON
// output under "context", and bench/compare above its table.  A version is
// the one the headers compiled here state where they state one, else the
// one the build found (bench/CMakeLists.txt defines PORTRT_PEER_<NAME>_
// VERSION and _FROM for every peer it links).
#pragma once

#include <stdio.h>

#include <string>

#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace peer_versions {

inline void note(const char *peer, const std::string &version, const char *from)
{
    std::string value = version;
    if (from != nullptr && *from != '\0')
        value += std::string(" (") + from + ")";
    benchmark::AddCustomContext(std::string("peer ") + peer, value);
}

// The C library, whose strtod and snprintf are peers.
inline void note_c_library()
{
#if defined(__GLIBC__)
    note("glibc", gnu_get_libc_version(), nullptr);
#else
    note("C library", "unknown", nullptr);
#endif
}

// The C++ library, whose from_chars and to_chars are peers.
inline void note_cxx_library()
{
#if defined(_LIBCPP_VERSION)
    note("C++ library", "libc++ " + std::to_string(_LIBCPP_VERSION), nullptr);
#elif defined(_GLIBCXX_RELEASE)
    note("C++ library",
         "libstdc++ " + std::to_string(_GLIBCXX_RELEASE) + " (" + std::to_string(__GLIBCXX__) + ")",
         nullptr);
#else
    note("C++ library", "unknown", nullptr);
#endif
}

#if defined(PORTRT_PEER_FAST_FLOAT_VERSION)
inline void note_fast_float()
{
#if defined(FASTFLOAT_VERSION_STR)
    note("fast_float", FASTFLOAT_VERSION_STR, PORTRT_PEER_FAST_FLOAT_FROM);
#else
    note("fast_float", PORTRT_PEER_FAST_FLOAT_VERSION, PORTRT_PEER_FAST_FLOAT_FROM);
#endif
}
#endif

#if defined(PORTRT_PEER_FMT_VERSION) && defined(FMT_VERSION)
inline void note_fmt()
{
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", FMT_VERSION / 10000, FMT_VERSION / 100 % 100,
             FMT_VERSION % 100);
    note("{fmt}", version, PORTRT_PEER_FMT_FROM);
}
#endif

#if defined(PORTRT_PEER_DOUBLE_CONVERSION_VERSION)
inline void note_double_conversion()
{
    note("double-conversion", PORTRT_PEER_DOUBLE_CONVERSION_VERSION,
         PORTRT_PEER_DOUBLE_CONVERSION_FROM);
}
#endif

#if defined(PORTRT_PEER_DRAGONBOX_VERSION)
inline void note_dragonbox()
{
    note("Dragonbox", PORTRT_PEER_DRAGONBOX_VERSION, PORTRT_PEER_DRAGONBOX_FROM);
}
#endif

#if defined(PORTRT_PEER_ICU_VERSION) && defined(U_ICU_VERSION)
inline void note_icu()
{
    note("ICU", U_ICU_VERSION, PORTRT_PEER_ICU_FROM);
}
#endif

}  // namespace peer_versions
