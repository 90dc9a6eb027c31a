# Run by CPack for each package after the install into the staging folder.
# The .deb and the .rpm get their manual pages compressed, as both systems
# keep them, with gzip -9n (no name, no time stamp, so the same page gives the
# same bytes). The .deb also gets what Debian's policy asks of every package:
# a machine-readable copyright file, a changelog, and lintian's overrides.
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  return()
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

function(gzip_for_packages file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(GLOB manual_pages "${root}/share/man/man*/*")
foreach(page IN LISTS manual_pages)
  gzip_for_packages("${page}")
endforeach()
# rpmbuild only clamps the files' times to SOURCE_DATE_EPOCH, so a file
# staged from an older build or checkout would keep its own time: every
# staged file gets that time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
    COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

function(write_doc_file path content)
  file(WRITE "${path}" "${content}")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# copyright: the licence's own line and text, which Debian calls Expat; it
# replaces LICENSE, as Debian keeps one licence file per package. The text is
# a field continuation: each line indented, an empty line written " .".
file(READ "${doc}/LICENSE" licence)
file(REMOVE "${doc}/LICENSE")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" match "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence_text "${licence}")
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
write_doc_file("${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holder}
License: Expat
 ${licence_text}
")

# A native package (its version has no Debian revision) keeps changelog.gz.
# Dated with SOURCE_DATE_EPOCH, which string(TIMESTAMP) takes over the clock
# when it is set: packaging/build.sh sets it to the last commit's time, so a
# rebuild of the same commit gives the same changelog.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
write_doc_file("${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
gzip_for_packages("${doc}/changelog")

# The tags that lintian raises for what the package is on purpose, each with
# its reason (packaging/lintian-overrides).
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides" "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
file(CHMOD "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
