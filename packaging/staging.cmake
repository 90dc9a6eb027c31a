# Run by CPack for each package after the install into the staging folder:
#   every package   THIRD-PARTY-NOTICES beside LICENSE: what else the program
#                   holds, and under which licences (packaging/notices/)
#   zip             its text files with CR LF line ends, which every Windows
#                   editor shows as lines (Notepad before Windows 10 1809
#                   shows LF alone as one long line)
#   .deb and .rpm   the manual page compressed, as both systems keep them, with
#                   gzip -9n (no name, no time stamp, so the same page gives
#                   the same bytes); the changelog made from this version's
#                   entry in CHANGELOG.md
#   .deb            what Debian's policy asks of every package: a
#                   machine-readable copyright file and lintian's overrides
# packaging/build.sh names, with cpack -D, what the notices say of the build:
#   OSTREL_C_LIBRARY         the Debian package of the static C library linked
#                            in, and its version ("libc6-dev 2.36-9+deb12u14")
#   OSTREL_C_LIBRARY_SOURCE  the source package of its code, and its version
#                            ("glibc 2.36-9+deb12u14")
#   OSTREL_C_LIBRARY_COPYRIGHT  that package's copyright file, whose notices
#                            the Linux notice carries whole
#   OSTREL_COMMIT            the commit the program was built from, and
#                            whether the tree had changes not committed
foreach(variable OSTREL_C_LIBRARY OSTREL_C_LIBRARY_SOURCE OSTREL_C_LIBRARY_COPYRIGHT OSTREL_COMMIT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "No ${variable}: the packages are made by packaging/build.sh, which names "
      "the C library linked in and the commit (cpack -D ${variable}=...).")
  endif()
endforeach()

function(write_doc_file path content)
  file(WRITE "${path}" "${content}")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# --- Every package: the notice, beside LICENSE wherever the layout puts it.
file(GLOB_RECURSE licence_path LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*LICENSE")
get_filename_component(doc "${licence_path}" DIRECTORY)
set(notices "${CMAKE_CURRENT_LIST_DIR}/notices")
string(REPLACE " " "=" c_library_source_apt "${OSTREL_C_LIBRARY_SOURCE}")
set(compiler_version "${CPACK_OSTREL_COMPILER_VERSION}")
# What the notices say of the program's source: a commit is its complete
# source only when the tree it was built from had no other change.
if(OSTREL_COMMIT MATCHES "^([0-9a-f]+) with changes not committed$")
  set(source_code "This program was built from ostrel's commit
    ${CMAKE_MATCH_1}
in a working tree whose files had changes that were not committed: that
commit is not its complete source code, which is that commit with those
changes.")
elseif(OSTREL_COMMIT MATCHES "^[0-9a-f]+$")
  set(source_code "This program was built from ostrel's commit
    ${OSTREL_COMMIT}
and its complete source code is that commit of ostrel's repository.")
else()
  set(source_code "This program was not built from a git checkout of ostrel: its complete
source code is the source tree it was built from.")
endif()
set(c_library "${OSTREL_C_LIBRARY}")
set(c_library_source "${OSTREL_C_LIBRARY_SOURCE}")
set(architecture "${CPACK_OSTREL_PROCESSOR}")
file(READ "${notices}/GCC-exception-3.1" gcc_exception)
file(READ "${notices}/LGPL-2.1" lgpl)
file(READ "${OSTREL_C_LIBRARY_COPYRIGHT}" c_library_copyright)
if(CPACK_SYSTEM_NAME MATCHES "^win")
  configure_file("${notices}/windows.in" "${doc}/THIRD-PARTY-NOTICES" @ONLY)
else()
  configure_file("${notices}/linux.in" "${doc}/THIRD-PARTY-NOTICES" @ONLY)
endif()
file(CHMOD "${doc}/THIRD-PARTY-NOTICES" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

if(CPACK_GENERATOR STREQUAL "ZIP")
  file(GLOB texts LIST_DIRECTORIES false "${doc}/*")
  foreach(text IN LISTS texts)
    if(NOT text MATCHES "\\.exe$")
      file(READ "${text}" content)
      string(REPLACE "\n" "\r\n" content "${content}")
      file(WRITE "${text}" "${content}")
    endif()
  endforeach()
endif()
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  return()
endif()

# --- The .deb and the .rpm.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
function(gzip_for_packages file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
# rpmbuild only clamps the files' times to SOURCE_DATE_EPOCH, so a file
# staged from an older build or checkout would keep its own time: every
# staged file gets that time, once the last one is written.
function(date_staged_files)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()

file(GLOB manual_pages "${root}/share/man/man*/*")
foreach(page IN LISTS manual_pages)
  gzip_for_packages("${page}")
endforeach()

# This version's entry in CHANGELOG.md: the list under "## VERSION", up to the
# next heading. Each item starts with "- " and goes on in lines indented by
# two spaces, which is how an .rpm's changelog writes one too.
file(READ "${doc}/CHANGELOG.md" changes)
string(FIND "${changes}" "\n## ${CPACK_PACKAGE_VERSION}\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "CHANGELOG.md has no entry \"## ${CPACK_PACKAGE_VERSION}\" for the version being packaged.")
endif()
string(LENGTH "\n## ${CPACK_PACKAGE_VERSION}\n" heading_length)
math(EXPR start "${start} + ${heading_length}")
string(SUBSTRING "${changes}" ${start} -1 entry)
string(FIND "${entry}" "\n## " end)
string(SUBSTRING "${entry}" 0 ${end} entry)
string(STRIP "${entry}" entry)
string(REGEX MATCH "(^|\n)([^- ]|-[^ ]| [^ ])[^\n]*" stray "${entry}")
if(entry STREQUAL "" OR NOT stray STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md: the entry of ${CPACK_PACKAGE_VERSION} must be a list, each item "
    "\"- text\" going on in lines indented by two spaces; this line is not:${stray}")
endif()

# Both changelogs are dated with SOURCE_DATE_EPOCH, which string(TIMESTAMP)
# takes over the clock when it is set: packaging/build.sh sets it to the last
# commit's time, so a rebuild of the same commit gives the same changelogs.
# rpmbuild would expand a % in the text as a macro.
if(CPACK_GENERATOR STREQUAL "RPM")
  string(TIMESTAMP date "%a %b %d %Y" UTC)
  string(REPLACE "%" "%%" entry "${entry}")
  file(WRITE "${CPACK_RPM_CHANGELOG_FILE}"
    "* ${date} ${CPACK_PACKAGE_CONTACT} - ${CPACK_PACKAGE_VERSION}-1\n${entry}\n")
  date_staged_files()
  return()
endif()

# --- The .deb.
# copyright: ostrel's licence, which Debian calls Expat, and those of what the
# static program holds besides; it replaces LICENSE, as Debian keeps one
# licence file per package. A text is a field continuation: each line
# indented, an empty line written " .".
function(continuation text variable)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
file(READ "${doc}/LICENSE" licence)
file(REMOVE "${doc}/LICENSE")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" match "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence "${licence}")
continuation("${licence}" licence)
continuation("${gcc_exception}" gcc_exception)
write_doc_file("${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Comment: /usr/bin/ostrel is linked statically: besides ostrel's own code, it
 holds parts of the GNU C Library, from Debian's source package
 ${OSTREL_C_LIBRARY_SOURCE} (the package's Built-Using field), under the
 LGPL-2.1+, and of GCC's runtime library, from GCC ${compiler_version}, under
 the GPL-3+ with the GCC Runtime Library Exception 3.1.
 /usr/share/doc/ostrel/THIRD-PARTY-NOTICES says which parts, and how to link
 ostrel again with another C library.

Files: *
Copyright: ${holder}
License: Expat
 ${licence}

License: LGPL-2.1+
 The GNU C Library is free software; you can redistribute it and/or modify it
 under the terms of the GNU Lesser General Public License as published by the
 Free Software Foundation; either version 2.1 of the License, or (at your
 option) any later version.
 .
 On Debian systems, the complete text of the GNU Lesser General Public
 License version 2.1 can be found in /usr/share/common-licenses/LGPL-2.1.

License: GPL-3+ with GCC-exception-3.1 exception
 GCC's runtime library is free software; you can redistribute it and/or
 modify it under the terms of the GNU General Public License as published by
 the Free Software Foundation; either version 3, or (at your option) any
 later version, with the following exception.
 .
 ${gcc_exception}
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 can be found in /usr/share/common-licenses/GPL-3.
")

# changelog.gz: a native package (its version has no Debian revision) keeps
# its changelog there, CHANGELOG.md's entry as Debian writes one ("  * "
# before an item, four spaces before the lines that go on); CHANGELOG.md
# itself stays out, as LICENSE does.
file(REMOVE "${doc}/CHANGELOG.md")
string(REGEX REPLACE "(^|\n)- " "\\1* " entry "${entry}")
string(REPLACE "\n" "\n  " entry "${entry}")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
write_doc_file("${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  ${entry}

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
gzip_for_packages("${doc}/changelog")

# The tags that lintian raises for what the package is on purpose, each with
# its reason (packaging/lintian-overrides).
set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides" "${overrides}/${CPACK_PACKAGE_NAME}")
file(CHMOD "${overrides}/${CPACK_PACKAGE_NAME}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
date_staged_files()
