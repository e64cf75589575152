# When the tests run under an emulator (a cross build with
# CMAKE_CROSSCOMPILING_EMULATOR), the tests that start the built command must
# start it through the emulator too: the command is a program of the target
# machine.  generated/test_emulator.h gives them the emulator's words, and
# tests/emulator.h the launch that uses them.
#
# Two lists: one that runs the test programs themselves (as given), and one
# for the command.  A static command needs no library prefix, and qemu's -L
# would also send every absolute path that exists under the prefix (/ among
# them) there, changing what the command's file tests examine: an -L in the
# emulator is dropped for a static command.
function(_portrt_c_words out)
  set(_text "")
  foreach(_word IN LISTS ARGN)
    string(REPLACE "\\" "\\\\" _word "${_word}")
    string(REPLACE "\"" "\\\"" _word "${_word}")
    string(APPEND _text "\"${_word}\", ")
  endforeach()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

set(PORTRT_TEST_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(PORTRT_COMMAND_EMULATOR "")
set(_skip_next FALSE)
foreach(_word IN LISTS PORTRT_TEST_EMULATOR)
  if(_skip_next)
    set(_skip_next FALSE)
  elseif(PORTRT_STATIC_COMMAND AND _word STREQUAL "-L")
    set(_skip_next TRUE)
  else()
    list(APPEND PORTRT_COMMAND_EMULATOR "${_word}")
  endif()
endforeach()

_portrt_c_words(PORTRT_TEST_EMULATOR_WORDS ${PORTRT_TEST_EMULATOR})
_portrt_c_words(PORTRT_COMMAND_EMULATOR_WORDS ${PORTRT_COMMAND_EMULATOR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/test_emulator.h.in
  ${PROJECT_BINARY_DIR}/generated/test_emulator.h @ONLY)
