# Cross build for the register's board: 32-bit ARM Linux, hard float, with
# Debian's arm-linux-gnueabihf compiler and its sysroot. File positions and
# times are 64 bits wide (the archive outgrows 2 and 4 GiB; the clock
# outlives 2038). Programs built here run on the build machine under
# qemu-arm with the same sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(FISCAL_ARM_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
# -Wno-psabi: the compiler's notes on an ABI change of GCC 7.1 concern only
# mixing objects of older compilers, which this build never does.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")

set(CMAKE_FIND_ROOT_PATH ${FISCAL_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${FISCAL_ARM_SYSROOT})
