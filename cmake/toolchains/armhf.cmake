# Debian's arm-linux-gnueabihf cross compiler, tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PORTRT_CROSS_TRIPLE arm-linux-gnueabihf)
set(PORTRT_CROSS_LOADER ld-linux-armhf.so.3)
set(PORTRT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
