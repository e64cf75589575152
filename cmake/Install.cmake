# The install contract: bin/test and bin/[, lib/libportrt.a, the public
# headers under include/portrt, a pkg-config file and a CMake package.
include(CMakePackageConfigHelpers)

install(PROGRAMS $<TARGET_FILE:test_command> DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME test)
install(PROGRAMS $<TARGET_FILE:test_command> DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME "[")
install(TARGETS portrt EXPORT portrtTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/portrt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/command/test.1)
  install(FILES command/test.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT portrtTargets NAMESPACE portrt::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/portrt)
configure_package_config_file(cmake/portrtConfig.cmake.in
  ${PROJECT_BINARY_DIR}/portrtConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/portrt)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/portrtConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/portrtConfig.cmake
  ${PROJECT_BINARY_DIR}/portrtConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/portrt)

# The .pc file finds the prefix relative to itself, so an install with
# --prefix is right wherever it lands.
file(RELATIVE_PATH PORTRT_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" PORTRT_PC_TO_PREFIX "${PORTRT_PC_TO_PREFIX}")
configure_file(cmake/portrt.pc.in ${PROJECT_BINARY_DIR}/portrt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/portrt.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
