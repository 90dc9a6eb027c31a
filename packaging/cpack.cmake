# The packages that packaging/build.sh makes: a zip for Windows, and a tar.gz
# of the installed layout for Linux, named for version and target
# (ostrel-VERSION-win64.zip, ostrel-VERSION-linux-x86_64.tar.gz); build.sh
# also asks for a .deb and an .rpm of each Linux program by name
# (ostrel_VERSION_amd64.deb, ostrel-VERSION-1.aarch64.rpm ...). The summary is
# the project's description.
# CPack builds its version from three parts; ours has four.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ostrel authors")
# Debian requires a maintainer address; the project has none yet, and the
# reserved .invalid domain says so.
set(CPACK_PACKAGE_CONTACT "The ostrel authors <ostrel@users.invalid>")
set(CPACK_PACKAGE_DESCRIPTION
  "ostrel reads an LTFS index, the XML document in which the Linear Tape File
System describes the whole directory tree of a tape, and writes an OXL file
list: a CSV text with one row per directory and per file, giving the full
path, the size, the modification and creation times and the attribute bits.
It has no options: ostrel in.xml out.oxl.")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  # The .deb needs Debian's tools; build.sh asks for it by name.
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

# What packaging/staging.cmake writes into the notices: the program's
# architecture and the compiler whose runtime library it holds.
set(CPACK_OSTREL_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_OSTREL_COMPILER_VERSION ${CMAKE_CXX_COMPILER_VERSION})

# The .deb and the .rpm are for the architecture that the program is built
# for, which CPack would otherwise take from the machine that builds it
# (dpkg --print-architecture, uname -m): the aarch64 program is cross-built.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories that the install creates for the .deb are 0755 whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The .rpm says what the .deb says, and depends on nothing: the Linux
# releases are static binaries, so rpm's automatic requirements, which would
# name the ELF loader's features (rtld(GNU_HASH)), stay off.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# ostrel's own licence, and the GNU C Library's, parts of which the static
# program holds (THIRD-PARTY-NOTICES); SPDX names, as Fedora and SUSE write them.
set(CPACK_RPM_PACKAGE_LICENSE "MIT AND LGPL-2.1-or-later")
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
# CPack lists every staged folder as the package's own, but for a list of
# standard ones; the manual's folders belong to the system too.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_USER_FILELIST
  "%doc /usr/share/doc/${PROJECT_NAME}/README.md"
  "%doc /usr/share/doc/${PROJECT_NAME}/REFERENCE.md"
  "%doc /usr/share/doc/${PROJECT_NAME}/CHANGELOG.md"
  "%license /usr/share/doc/${PROJECT_NAME}/LICENSE"
  "%license /usr/share/doc/${PROJECT_NAME}/THIRD-PARTY-NOTICES")
# rpm's own steps after the install would strip the binary again and drop
# its notes, so that the .rpm's program were not the tarball's; the staging
# script compresses the manual page as it does for the .deb.
set(CPACK_RPM_SPEC_INSTALL_POST /bin/true)
# The same commit, the same .rpm: Debian's rpm leaves its support for
# SOURCE_DATE_EPOCH off (build time, file times), writes the build host's
# name, and would add /usr/lib/.build-id links that other packages can own too.
set(CPACK_RPM_SPEC_MORE_DEFINE
"%define packager ${CPACK_PACKAGE_CONTACT}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _build_id_links none")
# The changelog, in place of CPack's sample: this version's entry in
# CHANGELOG.md, which packaging/staging.cmake writes here before rpmbuild runs.
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)

# The notices of what the program holds besides ostrel's own code, the zip's
# line ends, and what the .deb and the .rpm carry beside the installed files.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/staging.cmake)
include(CPack)
