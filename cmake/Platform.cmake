# Platform facilities that differ between FreeBSD and Linux.
include(CheckStructHasMember)
include(CheckSymbolExists)

check_struct_has_member("struct stat" st_gen sys/stat.h PORTRT_HAVE_ST_GEN
  LANGUAGE C)
# The size in bytes of an opened disk device: DIOCGMEDIASIZE on FreeBSD,
# BLKGETSIZE64 on Linux.
check_symbol_exists(DIOCGMEDIASIZE "sys/disk.h" PORTRT_HAVE_DIOCGMEDIASIZE)
check_symbol_exists(BLKGETSIZE64 "sys/ioctl.h;linux/fs.h" PORTRT_HAVE_BLKGETSIZE64)

configure_file(${CMAKE_CURRENT_LIST_DIR}/portrt_config.h.in
  ${PROJECT_BINARY_DIR}/generated/portrt_config.h)
