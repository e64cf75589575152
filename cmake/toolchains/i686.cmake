# Debian's i686-linux-gnu cross compiler, tests run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PORTRT_CROSS_TRIPLE i686-linux-gnu)
set(PORTRT_CROSS_LOADER ld-linux.so.2)
set(PORTRT_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
