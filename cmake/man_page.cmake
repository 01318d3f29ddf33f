# Makes one installed documentation file at build time (cmake -P): a manual page from its source
# in man/, with the project's version and release date put in, or the changelog, compressed with
# gzip -9n.
#
# In: GZIP, INPUT (the source), OUTPUT (the .gz file), and for a manual page VERSION and DATE (put
# in for @VERSION@ and @DATE@ in its title line).
# The project's policies, under which "@VERSION@" in a quoted argument is the text itself.
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" text)
if(DEFINED VERSION)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "@DATE@" "${DATE}" text "${text}")
endif()
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${plain}" "${text}")
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${plain}" "${OUTPUT}")
  message(FATAL_ERROR "gzip failed on ${plain} (${status})")
endif()
