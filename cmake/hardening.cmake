# The build hardening flags Debian builds its packages with (dpkg-buildflags, hardening=+all), for
# the shipped programs and everything they link: every target of the folders below, included after
# they are added. Tests and benchmarks keep the plain flags. The ARM image is a build of its own
# (cmake/target_image.cmake) and keeps the freestanding flags of cmake/flags.cmake.
#
# Only the hardening flags are taken: the optimisation and debug information stay the build type's,
# and file names in the debug information stay as cmake/flags.cmake maps them.
option(DVD_HARDENING "Build the host programs with Debian's hardening flags (dpkg-buildflags)" ON)
if(DVD_HARDENING)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags not found (package dpkg-dev: scripts/setup.sh run), "
                        "or configure with -DDVD_HARDENING=OFF")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            "${DPKG_BUILDFLAGS}" --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*)$")
    set(dvd_hardening_${kind} ${flags})
  endforeach()
  foreach(folder lib libc app sim emu report tools)
    get_property(targets DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
        target_compile_options(${target} PRIVATE ${dvd_hardening_CPPFLAGS} ${dvd_hardening_CXXFLAGS})
        target_link_options(${target} PRIVATE ${dvd_hardening_LDFLAGS})
      endif()
    endforeach()
  endforeach()
  string(JOIN " " dvd_hardening_text ${dvd_hardening_CPPFLAGS} ${dvd_hardening_CXXFLAGS} ${dvd_hardening_LDFLAGS})
  message(STATUS "Hardening: ${dvd_hardening_text}")
endif()
