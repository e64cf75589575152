# Shared part of the cross toolchain files: Debian's cross compilers for the
# triple PORTRT_CROSS_TRIPLE, whose libraries live under /usr/<triple>, and
# qemu-user to run what they build.  Each ARCH.cmake beside this file sets the
# triple, the processor, the dynamic loader's name and the emulator's name,
# then includes this file.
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

# The programs name the target's dynamic loader and libraries where Debian
# puts them, so the emulator needs no -L prefix.  With -L, qemu-i386 7.2
# breaks the child of every fork (it spins or crashes before its first
# system call), and on every machine -L sends each absolute path that exists
# under the prefix (/ among them) there, so the tests would examine other
# files than they name.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--dynamic-linker=${PORTRT_CROSS_SYSROOT}/lib/${PORTRT_CROSS_LOADER} -Wl,-rpath,${PORTRT_CROSS_SYSROOT}/lib")

# The emulator by its full path: the tests start it themselves with fork and
# execv, which do not search PATH.
find_program(PORTRT_QEMU ${PORTRT_CROSS_QEMU} REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PORTRT_QEMU})
