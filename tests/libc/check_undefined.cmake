# tests/libc/check_undefined.cmake - fails when the library's objects refer to a C library routine.
# Run with -DNM=<nm> -DARCHIVE=<static library>.
execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[ \t](memcpy|memset|memmove|memcmp|strlen|strnlen|strncpy|__aeabi_[A-Za-z0-9_]+)\n"
       found "${undefined}")
if(found)
  message(FATAL_ERROR "the tool's library calls C library routines:\n${found}")
endif()
