# Cross-builds outcrop for 64-bit Windows with Debian's mingw-w64 (posix threads), running
# cross-built tests under Wine. The compiled dependencies come from the prefix scripts/windows-deps makes.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OUTCROP_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need it; the win32 flavour lacks them in g++ 12.
set(CMAKE_C_COMPILER ${OUTCROP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OUTCROP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OUTCROP_MINGW_TRIPLET}-windres)

# The prefix is given once, on the command line or in the environment; try_compile projects
# inherit it through the cache variable list below.
if(NOT OUTCROP_MINGW_PREFIX AND DEFINED ENV{OUTCROP_MINGW_PREFIX})
  set(OUTCROP_MINGW_PREFIX "$ENV{OUTCROP_MINGW_PREFIX}")
endif()
set(OUTCROP_MINGW_PREFIX "${OUTCROP_MINGW_PREFIX}" CACHE PATH
    "Prefix holding the mingw-w64 builds of the compiled dependencies (printed by scripts/windows-deps)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OUTCROP_MINGW_PREFIX)

# Only the mingw sysroot and the prefix: a Linux library or an arch-specific Linux header found
# by accident would link or compile wrongly, or fail late at run time under Wine.
set(CMAKE_FIND_ROOT_PATH /usr/${OUTCROP_MINGW_TRIPLET})
if(OUTCROP_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${OUTCROP_MINGW_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${OUTCROP_MINGW_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian 12's wine64 installs no /usr/bin/wine; the loader lives here.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
