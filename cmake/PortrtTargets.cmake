# Compile flags and test registration shared by every folder.

set(PORTRT_WARNINGS -Wall -Wextra)

# A sanitizer build checks the code's assertions too, whatever the build
# type: -UNDEBUG comes after the build type's -DNDEBUG.
function(portrt_sanitize target)
  if(PORTRT_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${PORTRT_SANITIZE}
      -fno-sanitize-recover=all -fno-omit-frame-pointer -UNDEBUG)
    target_link_options(${target} PUBLIC -fsanitize=${PORTRT_SANITIZE})
  endif()
endfunction()

# The runtime and the command use neither exceptions nor RTTI, and carry no
# unused code into the programs that link them.
function(portrt_library_flags target)
  target_compile_options(${target} PRIVATE ${PORTRT_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -ffunction-sections -fdata-sections)
  portrt_sanitize(${target})
endfunction()

# Every <name>_test.cpp in a folder is one GoogleTest program, linked with the
# runtime (without its main) and, for the command's folder, the command's
# objects.  Every <name>_test.c is a plain C program with its own main that
# exits non-zero on failure: it keeps the C linkage of the headers honest.
# Adding a test file needs no CMake change.
function(portrt_add_tests folder)
  file(GLOB _tests CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${folder}/*_test.cpp
    ${PROJECT_SOURCE_DIR}/${folder}/*_test.c)
  string(REPLACE "/" "_" _prefix ${folder})
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    get_filename_component(_ext ${_src} EXT)
    set(_target ${_prefix}_${_name})
    if(_ext STREQUAL ".c")
      set(_target ${_target}_c)
    endif()
    add_executable(${_target} ${_src})
    target_compile_options(${_target} PRIVATE ${PORTRT_WARNINGS})
    portrt_sanitize(${_target})
    target_link_libraries(${_target} PRIVATE portrt_nomain)
    # One definition a call: the unbalanced "[" would keep a list of them
    # from being split.
    target_compile_definitions(${_target} PRIVATE
      PORTRT_TEST_COMMAND="$<TARGET_FILE_DIR:test_command>/test")
    target_compile_definitions(${_target} PRIVATE
      PORTRT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_compile_definitions(${_target} PRIVATE
      PORTRT_TEST_BRACKET="$<TARGET_FILE_DIR:test_command>/[")
    if(_ext STREQUAL ".c")
      add_test(NAME ${_target} COMMAND ${_target})
      set_tests_properties(${_target} PROPERTIES LABELS ${_prefix})
      continue()
    endif()
    target_link_libraries(${_target} PRIVATE GTest::gtest_main)
    if(folder STREQUAL "command")
      target_link_libraries(${_target} PRIVATE command_objs)
    endif()
    add_dependencies(${_target} test_command)
    # Under an emulator the randomized oracles take their smaller counts.
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      set(_environment ENVIRONMENT PORTRT_ORACLE_REDUCED=1)
    else()
      set(_environment)
    endif()
    gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${_prefix} ${_environment})
  endforeach()
endfunction()
