# What every project here starts with, included right after its project()
# line: the program (CMakeLists.txt), the benchmark (bench/) and the fuzz
# targets (fuzz/).
#   OSTREL_DEFAULT_BUILD_TYPE  the build type when none is given (default:
#                              Release); set it before the include
#
# Standard C++17, without the compiler's extensions.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# A single-configuration generator (Make, Ninja) with no build type would
# build without optimisation: it gets the default, in the cache, so
# that the cache and cmake-gui show what is built and -DCMAKE_BUILD_TYPE=...
# replaces it (FORCE, since project() has already made the entry, empty). A
# multi-configuration generator (Ninja Multi-Config, Visual Studio, Xcode)
# picks the configuration at build time (--config) and ignores
# CMAKE_BUILD_TYPE, so it is left unset there.
if(NOT DEFINED OSTREL_DEFAULT_BUILD_TYPE)
  set(OSTREL_DEFAULT_BUILD_TYPE Release)
endif()
get_property(ostrel_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT ostrel_multi_config AND NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE ${OSTREL_DEFAULT_BUILD_TYPE} CACHE STRING
      "Build type: Release, RelWithDebInfo, Debug or MinSizeRel" FORCE)
  set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Release RelWithDebInfo Debug MinSizeRel)
endif()
