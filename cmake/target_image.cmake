# The host build's own copy of the target build: the tool's big-endian ARM image (and the small test
# images) built with the cross toolchain as part of every host build, so the host tests, varn-sim's
# `--target default` and the install find it without another build being run first.
#
# DVD_TARGET_BINARY_DIR is where that build lives. The presets point it at build/target, the target
# preset's own folder, so all presets share one image build and none is made twice; a build
# configured by hand gets its own under its build folder.
#
# A build configured with -DDVD_ARM_IMAGE=OFF makes none and needs no cross toolchain; only the
# path of the image relative to the programs (the last part) is set.
if(DVD_ARM_IMAGE)
  include(ExternalProject)

  set(DVD_TARGET_BINARY_DIR "${CMAKE_BINARY_DIR}/target" CACHE PATH
      "Build folder of the big-endian ARM image that this host build makes and its tests run")

  # The tests take the images from here: DVD_TARGET_DIR is the build folder, DVD_TARGET_IMAGE the tool.
  set(DVD_TARGET_DIR "${DVD_TARGET_BINARY_DIR}")
  set(DVD_TARGET_IMAGE "${DVD_TARGET_BINARY_DIR}/sys/stress_raw_read.elf")
  set(DVD_TARGET_MAP "${DVD_TARGET_BINARY_DIR}/sys/stress_raw_read.map")

  # Always re-run the inner build: its sources are this project's, and its own build tool decides
  # what is out of date (a no-op when nothing changed).
  ExternalProject_Add(target_image
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${DVD_TARGET_BINARY_DIR}"
    CMAKE_ARGS
      "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake"
      -DCMAKE_BUILD_TYPE=Release
      -DDVD_TARGET_BUILD=ON
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${DVD_TARGET_IMAGE}" "${DVD_TARGET_MAP}")
endif()

# The image where an installed varn-sim looks for it, relative to the program itself: beside the
# build's programs in the same layout as under the install prefix, so `--target default` works
# from the build tree too without a build path compiled into the program.
foreach(dir CMAKE_INSTALL_BINDIR DVD_INSTALL_IMAGEDIR)
  set(dvd_${dir} "${${dir}}")
  if(NOT IS_ABSOLUTE "${dvd_${dir}}")
    set(dvd_${dir} "/${dvd_${dir}}")
  endif()
endforeach()
file(RELATIVE_PATH DVD_IMAGE_FROM_BIN "${dvd_CMAKE_INSTALL_BINDIR}" "${dvd_DVD_INSTALL_IMAGEDIR}")
# The same folder in the build tree: the image and the other installed data (the pattern table).
cmake_path(SET DVD_BUILD_IMAGE_DIR NORMALIZE "${CMAKE_BINARY_DIR}/tools/${DVD_IMAGE_FROM_BIN}")
if(NOT DVD_ARM_IMAGE)
  return()
endif()
add_custom_command(OUTPUT "${DVD_BUILD_IMAGE_DIR}/stress_raw_read.elf"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${DVD_BUILD_IMAGE_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${DVD_TARGET_IMAGE}" "${DVD_BUILD_IMAGE_DIR}/stress_raw_read.elf"
  DEPENDS target_image "${DVD_TARGET_IMAGE}"
  COMMENT "Placing the target image beside the build's programs")
add_custom_target(varn_image ALL DEPENDS "${DVD_BUILD_IMAGE_DIR}/stress_raw_read.elf")
