# What `cmake --install` puts under the prefix, the manual pages it takes, and the Debian package
# (CPack) made of the same files:
#   bin/                         varn-sim, varn-disc, varn-log
#   share/varn/                  the tool's ARM image and its link map
#   share/doc/varn-read-stress/  the README and the device guide
#   share/man/man1/              one page per program, made from its --help by help2man
# Nothing installed names the build tree: the programs find the image relative to themselves.

set(DVD_PROGRAMS varn-sim varn-disc)
if(TARGET varn-log)
  list(APPEND DVD_PROGRAMS varn-log)
endif()

install(TARGETS ${DVD_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${DVD_TARGET_IMAGE}" "${DVD_TARGET_MAP}" DESTINATION ${CMAKE_INSTALL_DATADIR}/varn)
install(FILES README.md docs/device-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages: help2man runs each program's --help and --version. Without help2man the build
# stops here instead of installing a tree without its pages (scripts/setup.sh installs it).
option(DVD_MAN_PAGES "Make and install the programs' manual pages (needs help2man)" ON)
if(DVD_MAN_PAGES)
  find_program(HELP2MAN help2man)
  if(NOT HELP2MAN)
    message(FATAL_ERROR "help2man not found: run scripts/setup.sh, or configure with -DDVD_MAN_PAGES=OFF")
  endif()
  set(varn-sim_SUMMARY "run the VARN raw-read stress test on a simulated kernel and disc drive")
  set(varn-disc_SUMMARY "make and check test disc images for the VARN raw-read stress test")
  set(varn-disc_SUBCOMMANDS make check)
  set(varn-log_SUMMARY "check a console log of the VARN raw-read stress test")
  set(varn-log_SUBCOMMANDS check)
  set(pages)
  foreach(program ${DVD_PROGRAMS})
    set(page "${CMAKE_BINARY_DIR}/man/${program}.1")
    add_custom_command(OUTPUT "${page}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
      COMMAND ${CMAKE_COMMAND} "-DHELP2MAN=${HELP2MAN}" "-DPROGRAM=$<TARGET_FILE:${program}>"
              "-DVERSION=${PROJECT_VERSION}"
              "-DSUMMARY=${${program}_SUMMARY}" "-DSUBCOMMANDS=${${program}_SUBCOMMANDS}"
              "-DOUTPUT=${page}" -P "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
      DEPENDS ${program} "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND pages "${page}")
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package: `cpack --preset release` (CMakePresets.json) after the release build. Its
# Depends line comes from the libraries the programs link (dpkg-shlibdeps): Unicorn's and the C++
# runtime's, and OpenSSL's where a program uses it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varn-read-stress)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Read-stress test of a disc drive's raw-read path on the VARN kernel")
set(CPACK_PACKAGE_DESCRIPTION
    "A read-stress test for the raw-read path of a disc drive on VARN, a big-endian embedded ARM kernel:
the tool's ARM image for the device, varn-sim to run the same tool on a simulated kernel and drive
(on the host, or the image in an emulated CPU), varn-disc to make and check the test disc, and
varn-log to check the console log of a run.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VARN read-stress developers <varn-read-stress@localhost.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
