# Cross-builds the unit's user space for ARMv7 hard-float (Debian armhf)
# with Debian's cross compilers against a sysroot of armhf packages, and
# runs the built programs through the user-mode emulator qemu-arm:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DARMHF_SYSROOT=SYSROOT -DARMHF_QEMU=QEMU_ARM
# SYSROOT and QEMU_ARM are what scripts/userspace-armhf.sh fetches;
# docs/armhf-user-space.md shows how to fetch them by hand.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# The compiler checks build projects of their own that read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMHF_SYSROOT ARMHF_QEMU)
if(NOT IS_DIRECTORY "${ARMHF_SYSROOT}/usr/include/arm-linux-gnueabihf")
  message(FATAL_ERROR "ARMHF_SYSROOT ('${ARMHF_SYSROOT}') is not an armhf sysroot: "
                      "fetch one with scripts/fetch-armhf.sh (see docs/armhf-user-space.md).")
endif()
if(NOT EXISTS "${ARMHF_QEMU}")
  message(FATAL_ERROR "ARMHF_QEMU ('${ARMHF_QEMU}') is not a qemu-arm program: "
                      "take it from qemu-user 10 or later (see docs/armhf-user-space.md).")
endif()

set(CMAKE_SYSROOT ${ARMHF_SYSROOT})
# Libraries, headers and CMake packages from the sysroot only; programs
# (code generators and the like) from this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run every armhf program through this.
# The emulator's loader does not find liblog's RUNPATH folder inside the
# sysroot (qemu-arm redirects opening files there but not the loader's
# look at the folder), so the folder is named on the library path.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ARMHF_QEMU} -L ${ARMHF_SYSROOT}
    -E LD_LIBRARY_PATH=${ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf/android)
