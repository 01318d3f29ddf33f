# The version header (varn_version.h): rewritten at every build from the project version and the
# checkout's commit (cmake/write_version.cmake), compiled only into tools/package_version.cpp.
set(DVD_VERSION_DIR "${CMAKE_BINARY_DIR}/generated")
add_custom_target(varn_version_header
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${DVD_VERSION_DIR}/varn_version.h -P ${PROJECT_SOURCE_DIR}/cmake/write_version.cmake
  BYPRODUCTS "${DVD_VERSION_DIR}/varn_version.h"
  COMMENT "Checking the version header"
  VERBATIM)
