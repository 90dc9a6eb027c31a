# Compiler warnings, all in one place. Everything the project builds (the
# tests and GoogleTest included) gets the compiler's usual set; ostrel's own
# sources get the strict list of their compiler family below, through
# ostrel_strict_warnings(TARGET).
#
# OSTREL_WERROR makes the strict warnings errors. It is off by default, since
# a user's newer compiler may warn about something new, and that must never
# break their build; the test scripts turn it on when CI=true (tests/lib.sh),
# so no warning gets in. It adds -Werror (/WX) to ostrel's targets alone: CMake's own
# CMAKE_COMPILE_WARNING_AS_ERROR would need CMake 3.24 where the project asks
# for 3.16, and it would reach GoogleTest too, built from its sources for
# Windows, whose warnings are not ours to mend.
option(OSTREL_WERROR "Make the warnings in ostrel's own sources errors" OFF)

if(MSVC)
  add_compile_options(/W4)
  set(ostrel_warnings) # /W4 is cl's strict level; MSVC is not tried here
  set(ostrel_werror /WX)
else()
  add_compile_options(-Wall -Wextra)
  set(ostrel_warnings
    -Wshadow
    -Wconversion -Wsign-conversion # sizes are size_t and uint32_t, codes unsigned
    -Wformat=2                     # every format a literal, or checked by the attribute
    -Wundef                        # a misspelt #if name is an error, not a 0
    -Wpedantic                     # standard C++17: the code must build with cl too
    -Wold-style-cast               # casts say which kind they are
    -Wcast-qual                    # no cast drops a const
    -Wcast-align
    -Wzero-as-null-pointer-constant
    -Wvla                          # the nesting limit counts on fixed frame sizes
    -Wextra-semi
    -Wimplicit-fallthrough)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ostrel_warnings
      -Wmissing-declarations       # a function no header declares is static
      -Wnull-dereference           # found by the optimiser: Release only
      -Wduplicated-cond -Wduplicated-branches -Wlogical-op
      -Wformat-signedness)         # "Error %u" takes an unsigned code
    # Left off: -Wuseless-cast. A cast that one target needs is useless on
    # another (size_t is 32 bits wide on 32-bit systems, DWORD is unsigned
    # long on Windows), so it would warn on one system or the other.
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND ostrel_warnings
      -Wmissing-prototypes         # a function no header declares is static
      -Wmissing-variable-declarations
      -Wnull-dereference
      -Wcomma -Wextra-semi-stmt -Wunreachable-code -Wloop-analysis
      -Wconditional-uninitialized)
  endif()
  set(ostrel_werror -Werror)
endif()

# The strict list, for the C++ sources of TARGET: the resource compiler, which
# ostrel's Windows resource script goes through, takes none of these flags.
function(ostrel_strict_warnings target)
  set(flags ${ostrel_warnings})
  if(OSTREL_WERROR)
    list(APPEND flags ${ostrel_werror})
  endif()
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${flags}>")
endfunction()
