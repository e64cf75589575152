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

# The library's manual: the pages of man/ under share/man/man3, and for every
# other name in a page's NAME section a page of one line, ".so man3/PAGE.3",
# so that `man NAME` opens the page that documents it.  The link pages are
# made at configure time; editing a page configures again.
file(GLOB PORTRT_MAN3_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.3)
install(FILES ${PORTRT_MAN3_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
set(_links_dir ${PROJECT_BINARY_DIR}/man3-links)
file(REMOVE_RECURSE ${_links_dir})
file(MAKE_DIRECTORY ${_links_dir})
foreach(_page IN LISTS PORTRT_MAN3_PAGES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_page})
  get_filename_component(_page_name ${_page} NAME_WE)
  file(STRINGS ${_page} _lines)
  set(_in_name FALSE)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^\\.Sh ")
      if(_line STREQUAL ".Sh NAME")
        set(_in_name TRUE)
      else()
        set(_in_name FALSE)
      endif()
    elseif(_in_name AND _line MATCHES "^\\.Nm ([A-Za-z0-9_]+)")
      if(NOT CMAKE_MATCH_1 STREQUAL _page_name)
        file(WRITE ${_links_dir}/${CMAKE_MATCH_1}.3 ".so man3/${_page_name}.3\n")
      endif()
    endif()
  endforeach()
endforeach()
install(DIRECTORY ${_links_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
