# Compiler flags shared by every target, and the stricter set for the tool's own freestanding code.

add_compile_options(-Wall -Wextra -Wshadow -Werror)

if(DVD_SANITIZE AND NOT DVD_TARGET_BUILD)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The tool's code (app/, lib/, libc/, sys/): no exceptions, no RTTI, no builtins that the compiler
# could turn back into calls of the host's C library.
# -fno-tree-loop-distribute-patterns is GCC's alone: it stops GCC turning copy and fill loops into
# calls of memcpy and memset even under -fno-builtin. Clang has no such option and forms no such
# call once -fno-builtin has taken the library functions away (tests/libc checks the objects).
# DVD_GCC_FREESTANDING_FLAGS is the set for a GCC whatever compiles the host (the cross compiler).
set(DVD_FREESTANDING_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-builtin)
set(DVD_GCC_FREESTANDING_FLAGS ${DVD_FREESTANDING_FLAGS} -fno-tree-loop-distribute-patterns)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(DVD_FREESTANDING_FLAGS ${DVD_GCC_FREESTANDING_FLAGS})
endif()
if(DVD_TARGET_BUILD)
  list(APPEND DVD_FREESTANDING_FLAGS -mbig-endian -marm -mcpu=arm926ej-s -nostdlib)
endif()

# dvd_tool_library(name sources...): a static library of the tool's own freestanding code.
function(dvd_tool_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${DVD_FREESTANDING_FLAGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
