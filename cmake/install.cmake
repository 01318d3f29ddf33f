# What `cmake --install` puts under the prefix, the manual pages it takes, and the Debian package
# (CPack) made of the same files:
#   bin/                         varn-sim, varn-disc, varn-log
#   lib/varn/                    the pattern table varn-log checks logs against, and the tool's ARM
#                                image and its link map (DVD_INSTALL_IMAGEDIR; no image in a build
#                                configured with -DDVD_ARM_IMAGE=OFF)
#   share/doc/varn-read-stress/  the README, the device guide, the copyright file and the changelog
#   share/man/man1/              one page per program, from man/PROGRAM.1, compressed
#   share/lintian/overrides/     the package's notes for lintian on the ARM image
# Nothing installed names the build tree: the programs find the image relative to themselves.

set(DVD_PROGRAMS varn-sim varn-disc)
if(TARGET varn-log)
  list(APPEND DVD_PROGRAMS varn-log)
endif()

install(TARGETS ${DVD_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(DVD_ARM_IMAGE)
  install(FILES "${DVD_TARGET_IMAGE}" "${DVD_TARGET_MAP}" DESTINATION ${DVD_INSTALL_IMAGEDIR})
endif()
# varn-log's verified table of the loop's sections and digests, beside the image.
install(FILES "${VARN_PATTERN_TABLE}" DESTINATION ${DVD_INSTALL_IMAGEDIR})
install(FILES README.md docs/device-guide.md debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME varn-read-stress)

# The release's date: the changelog's entry of this version (its first), which must be the
# project's. The manual pages carry it rather than the build's clock.
file(STRINGS debian/changelog dvd_changelog)
list(GET dvd_changelog 0 dvd_changelog_head)
if(NOT dvd_changelog_head MATCHES "^varn-read-stress \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog does not begin with an entry of version ${PROJECT_VERSION}: "
                      "${dvd_changelog_head}")
endif()
list(FILTER dvd_changelog INCLUDE REGEX "^ -- ")
list(GET dvd_changelog 0 dvd_changelog_trailer)
if(NOT dvd_changelog_trailer MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: no date in its first entry's last line: ${dvd_changelog_trailer}")
endif()
set(dvd_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND dvd_months "${CMAKE_MATCH_2}" dvd_month)
if(dvd_month LESS 0)
  message(FATAL_ERROR "debian/changelog: no such month: ${CMAKE_MATCH_2}")
endif()
math(EXPR dvd_month "${dvd_month} + 1")
string(LENGTH "${CMAKE_MATCH_1}" dvd_day_digits)
set(dvd_day "${CMAKE_MATCH_1}")
if(dvd_day_digits EQUAL 1)
  set(dvd_day "0${dvd_day}")
endif()
if(dvd_month LESS 10)
  set(dvd_month "0${dvd_month}")
endif()
set(DVD_RELEASE_DATE "${CMAKE_MATCH_3}-${dvd_month}-${dvd_day}")

# The changelog and the manual pages are installed compressed, as Debian has them (gzip -9n: no
# name or time stamp in the file, so the same sources give the same bytes).
find_program(GZIP gzip REQUIRED)
set(dvd_changelog_gz "${CMAKE_BINARY_DIR}/doc/changelog.gz")
add_custom_command(OUTPUT "${dvd_changelog_gz}"
  COMMAND ${CMAKE_COMMAND} "-DGZIP=${GZIP}" "-DINPUT=${PROJECT_SOURCE_DIR}/debian/changelog"
          "-DOUTPUT=${dvd_changelog_gz}" -P "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/debian/changelog" "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
  COMMENT "Compressing the changelog"
  VERBATIM)
set(dvd_pages)
foreach(program ${DVD_PROGRAMS})
  set(page "${CMAKE_BINARY_DIR}/man/${program}.1.gz")
  add_custom_command(OUTPUT "${page}"
    COMMAND ${CMAKE_COMMAND} "-DGZIP=${GZIP}" "-DINPUT=${PROJECT_SOURCE_DIR}/man/${program}.1"
            "-DVERSION=${PROJECT_VERSION}" "-DDATE=${DVD_RELEASE_DATE}" "-DOUTPUT=${page}"
            -P "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/man/${program}.1" "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND dvd_pages "${page}")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${dvd_pages} "${dvd_changelog_gz}")
install(FILES ${dvd_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${dvd_changelog_gz}" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: `cpack --preset release` (CMakePresets.json) after the release build. Its
# Depends line comes from the libraries the programs link (dpkg-shlibdeps): Unicorn's and the C++
# runtime's, and OpenSSL's where a program uses it. The description's lines stay within 80
# columns, as Debian's tools show them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varn-read-stress)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Read-stress test of a disc drive's raw-read path on the VARN kernel")
set(CPACK_PACKAGE_DESCRIPTION
    "A read-stress test for the raw-read path of a disc drive on VARN, a big-endian
embedded ARM kernel: the tool's ARM image for the device, varn-sim to run the
same tool on a simulated kernel and drive (on the host, or the image in an
emulated CPU), varn-disc to make and check the test disc, and varn-log to
check the console log of a run.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VARN read-stress developers <varn-read-stress@localhost.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
