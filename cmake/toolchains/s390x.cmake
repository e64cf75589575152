# Debian's s390x-linux-gnu cross compiler, tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(PORTRT_CROSS_TRIPLE s390x-linux-gnu)
set(PORTRT_CROSS_LOADER ld64.so.1)
set(PORTRT_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
