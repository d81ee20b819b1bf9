# Cross-builds the 64-bit Windows programs with MinGW-w64 on Linux; this is
# the build whose tests run under wine64:
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(VARNEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Debian's wine64 package installs its loader outside PATH.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VARNEL_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(VARNEL_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNEL_WINE64})
  endif()
endif()
