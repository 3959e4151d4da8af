# Cross build for 32-bit Arm Linux (armv7, hard float) with Debian's cross
# compiler (g++-arm-linux-gnueabihf); programs run under qemu-user, so ctest
# and gtest_discover_tests work as on the host. The 32-bit processes of a
# 64-bit device load this width of the library.
#
#   cmake -S . -B build-armv7 -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# glibc's armhf time_t is 32 bits wide by default: a clock past 2038 then
# fails with EOVERFLOW, and so does the status of an entry modified past
# 2038. Everything built with this file (the project, the GoogleTest that
# scripts/run-cross-tests builds, CMake's own checks) asks glibc for 64-bit
# time_t and file offsets, so that units of two widths never share a
# struct stat or a time_t. Libraries not in the
# cross toolchain (expat, GoogleTest) are looked up in the directories of
# KORVANE_ARMV7_SYSROOTS, a list of unpacked armhf trees (scripts/run-cross-tests
# makes one inside the build tree).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")

set(KORVANE_ARMV7_TRIPLE_ROOT /usr/arm-linux-gnueabihf)
# Programs run under qemu-user with the prefix "/", which turns its path
# translation off: with any other prefix (-L, or Debian's built-in
# /etc/qemu-binfmt/...), qemu looks every absolute path up under a lock of
# its own, and a child forked while another thread of the program held it
# hangs in qemu at its first open or statfs (about one child in 500 of the
# fork tests on a loaded machine). So the programs of the build tree name
# the target's loader themselves and, through an RPATH that their
# libraries' own dependencies follow too, its C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${KORVANE_ARMV7_TRIPLE_ROOT}/lib/ld-linux-armhf.so.3 -Wl,--disable-new-dtags")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags")
list(APPEND CMAKE_BUILD_RPATH ${KORVANE_ARMV7_TRIPLE_ROOT}/lib)

# try_compile projects read this file again; hand the sysroots on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_ARMV7_SYSROOTS)

# Headers, libraries and packages come from armhf trees only, never from
# the host's /usr; programs (pkg-config, nm) are the host's.
set(CMAKE_FIND_ROOT_PATH ${KORVANE_ARMV7_TRIPLE_ROOT} ${KORVANE_ARMV7_SYSROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs of the build tree find the trees' shared libraries (expat, and
# those plog opens by name when a command needs them: libcrypto, PCRE2)
# under qemu-user; an installed program carries no such path.
foreach(sysroot ${KORVANE_ARMV7_SYSROOTS})
  list(APPEND CMAKE_BUILD_RPATH ${sysroot}/usr/lib/arm-linux-gnueabihf)
  # Headers of the architecture's own (opensslconf.h), as the native
  # compiler finds them in its multiarch directory.
  list(APPEND CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${sysroot}/usr/include/arm-linux-gnueabihf)
  list(APPEND CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${sysroot}/usr/include/arm-linux-gnueabihf)
endforeach()
