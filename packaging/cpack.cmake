# The packages that packaging/build.sh makes: a zip for Windows, and a tar.gz
# and a .deb of the installed layout for Linux, named for version and target
# (ostrel-VERSION-win64.zip, ostrel-VERSION-linux-x86_64.tar.gz,
# ostrel_VERSION_amd64.deb). The summary is the project's description.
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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories that the install creates for the .deb are 0755 whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The files a Debian package carries beside the installed ones.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
include(CPack)
