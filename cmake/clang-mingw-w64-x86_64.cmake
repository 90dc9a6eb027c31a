# Clang for 64-bit Windows, compile only: ostrel's sources, the Win32 backend
# included, checked with Clang's warnings for the target they ship to.
#   cmake -S . -B build-clang-windows -DBUILD_TESTING=OFF \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/clang-mingw-w64-x86_64.cmake
# tests/static_checks.sh builds it, and clang-tidy reads its
# compile_commands.json. ostrel.exe itself comes from cmake/mingw-w64-x86_64.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSTREL_MINGW x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${OSTREL_MINGW})
set(CMAKE_RC_COMPILER ${OSTREL_MINGW}-windres)

# Debian's clang finds mingw-w64's own headers but not the C++ library's,
# which belong to Debian's mingw-w64 GCC (posix flavour, as for ostrel.exe).
# That GCC says where they are.
execute_process(COMMAND ${OSTREL_MINGW}-g++-posix -print-file-name=include/c++
  OUTPUT_VARIABLE OSTREL_MINGW_CXX_HEADERS OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_DIRECTORY "${OSTREL_MINGW_CXX_HEADERS}")
  message(FATAL_ERROR "No C++ headers of ${OSTREL_MINGW}-g++-posix (Debian: g++-mingw-w64-x86-64-posix)")
endif()
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${OSTREL_MINGW_CXX_HEADERS} -isystem ${OSTREL_MINGW_CXX_HEADERS}/${OSTREL_MINGW}")

# Nor does it find the libraries of that GCC to link with, so nothing is
# linked: CMake's compiler check makes a static library, and the program's
# link step is run through "cmake -E true", which does nothing.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E true)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTREL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
