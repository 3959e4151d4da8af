# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); programs run under qemu-user, so ctest and
# gtest_discover_tests work as on the host.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Libraries not in the cross toolchain (expat, GoogleTest) are looked up in
# the directories of KORVANE_ARM64_SYSROOTS, a list of unpacked arm64 trees
# (scripts/run-arm64-tests makes one inside the build tree).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(KORVANE_ARM64_TRIPLE_ROOT /usr/aarch64-linux-gnu)
# Programs run under qemu-user with the prefix "/", which turns its path
# translation off: with any other prefix (-L, or Debian's built-in
# /etc/qemu-binfmt/...), qemu looks every absolute path up under a lock of
# its own, and a child forked while another thread of the program held it
# hangs in qemu at its first open or statfs (about one child in 500 of the
# fork tests on a loaded machine). So the programs of the build tree name
# the target's loader themselves and, through an RPATH that their
# libraries' own dependencies follow too, its C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${KORVANE_ARM64_TRIPLE_ROOT}/lib/ld-linux-aarch64.so.1 -Wl,--disable-new-dtags")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags")
list(APPEND CMAKE_BUILD_RPATH ${KORVANE_ARM64_TRIPLE_ROOT}/lib)

# try_compile projects read this file again; hand the sysroots on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_ARM64_SYSROOTS)

# Headers, libraries and packages come from arm64 trees only, never from
# the host's /usr; programs (pkg-config, nm) are the host's.
set(CMAKE_FIND_ROOT_PATH ${KORVANE_ARM64_TRIPLE_ROOT} ${KORVANE_ARM64_SYSROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs of the build tree find the trees' shared libraries (expat, and
# those plog opens by name when a command needs them: libcrypto, PCRE2)
# under qemu-user; an installed program carries no such path.
foreach(sysroot ${KORVANE_ARM64_SYSROOTS})
  list(APPEND CMAKE_BUILD_RPATH ${sysroot}/usr/lib/aarch64-linux-gnu)
  # Headers of the architecture's own (opensslconf.h), as the native
  # compiler finds them in its multiarch directory.
  list(APPEND CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${sysroot}/usr/include/aarch64-linux-gnu)
  list(APPEND CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${sysroot}/usr/include/aarch64-linux-gnu)
endforeach()
