# Cross build of ostrel for 64-bit ARM Linux with Debian's GNU toolchain
# (g++-aarch64-linux-gnu):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# CTest runs the aarch64 executables under qemu's user mode
# (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(OSTREL_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${OSTREL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${OSTREL_TRIPLET}-g++)

# Libraries and headers come from the aarch64 tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${OSTREL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static and position independent, as the release links it: the executables
# need no file of the system they run on, so qemu needs no aarch64 root.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")

find_program(OSTREL_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(OSTREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREL_QEMU})
endif()
