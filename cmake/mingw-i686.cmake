# Cross-building for 32-bit Windows with Debian's MinGW-w64, in its posix
# thread model (the win32 model has no std::mutex or std::thread).
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The libraries the server needs are looked for in TVR_WINDOWS_DEPS
# (default build/windows-deps), where scripts/build-windows-deps puts them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(TVR_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps CACHE PATH
    "Prefix of the cross-built libraries")
get_filename_component(TVR_WINDOWS_DEPS "${TVR_WINDOWS_DEPS}" ABSOLUTE)
# The compiler checks of a first configure read this file again in projects
# of their own, which would otherwise point pkg-config at the default prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TVR_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${TVR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the cross-built libraries only.
set(ENV{PKG_CONFIG_LIBDIR} ${TVR_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every program and library carries its C and C++ runtime, so nothing but
# the system's own DLLs is needed beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Static libraries where the system has both kinds.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
