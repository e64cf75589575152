# Debian's aarch64-linux-gnu cross compiler, tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PORTRT_CROSS_TRIPLE aarch64-linux-gnu)
set(PORTRT_CROSS_LOADER ld-linux-aarch64.so.1)
set(PORTRT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
