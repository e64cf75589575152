# Shared part of the cross toolchain files: Debian's cross compilers for the
# triple PORTRT_CROSS_TRIPLE, whose libraries live under /usr/<triple>, and
# qemu-user to run what they build.  Each ARCH.cmake beside this file sets the
# triple, the processor and the emulator's name, then includes this file.
#
#   cmake -S . -B build-cross-ARCH -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/ARCH.cmake
#
# CMake runs the test programs (and asks them for their tests) through
# CMAKE_CROSSCOMPILING_EMULATOR; no binfmt_misc handler is needed or used.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${PORTRT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PORTRT_CROSS_TRIPLE}-g++)

set(PORTRT_CROSS_SYSROOT /usr/${PORTRT_CROSS_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH ${PORTRT_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator by its full path: the tests start it themselves with
# posix_spawn and execv, which do not search PATH.  -L gives it the target's
# dynamic loader and libraries.
find_program(PORTRT_QEMU ${PORTRT_CROSS_QEMU} REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PORTRT_QEMU} -L ${PORTRT_CROSS_SYSROOT})
