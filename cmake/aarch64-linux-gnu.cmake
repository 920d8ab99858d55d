# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; the
# programs run under qemu-user (ctest and the tests that start the program
# use CMAKE_CROSSCOMPILING_EMULATOR). Used by `make aarch64`.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(THISTLE_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${THISTLE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${THISTLE_SYSROOT})

# CLI11 and nlohmann-json are header only and the same for every target:
# take the host's (Debian installs them under /usr/share and /usr/include),
# which the root path above would hide.
set(CLI11_DIR /usr/share/cmake/CLI11 CACHE PATH "CLI11's package config (header only)")
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "nlohmann-json's package config (header only)")
