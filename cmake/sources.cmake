# ostrel's sources, listed once for every project that compiles them: the
# program (CMakeLists.txt), the fuzz targets (fuzz/) and the benchmark's read
# floor (bench/). The static checks take their files from the compile commands
# of the builds, so a file listed here is analysed too.
#   OSTREL_SOURCE_DIR        src/, the folder the headers are included from
#   OSTREL_CORE_SOURCES      the conversion: the walk, the scanning primitives,
#                            the allocations and the list writer
#   OSTREL_PLATFORM_SOURCES  the bottom layer: the backend of the system being
#                            built for, the messages and the UTF-8 test
#   OSTREL_DRIVER_SOURCES    the program's entry
get_filename_component(OSTREL_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../src" ABSOLUTE)
set(OSTREL_CORE_SOURCES
  ${OSTREL_SOURCE_DIR}/scan/scan_text.cpp
  ${OSTREL_SOURCE_DIR}/scan/allocation.cpp
  ${OSTREL_SOURCE_DIR}/scan/index_walk.cpp
  ${OSTREL_SOURCE_DIR}/filelist/file_list.cpp)
if(WIN32)
  set(OSTREL_PLATFORM_SOURCES ${OSTREL_SOURCE_DIR}/platform/platform_win32.cpp)
else()
  set(OSTREL_PLATFORM_SOURCES ${OSTREL_SOURCE_DIR}/platform/platform_posix.cpp)
endif()
list(APPEND OSTREL_PLATFORM_SOURCES
  ${OSTREL_SOURCE_DIR}/platform/messages.cpp ${OSTREL_SOURCE_DIR}/platform/utf8.cpp)
set(OSTREL_DRIVER_SOURCES ${OSTREL_SOURCE_DIR}/driver/main.cpp)
