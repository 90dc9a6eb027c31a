# Makes the Windows Installer package from packaging/ostrel.wxs with wixl
# (Debian: wixl, and msitools for msibuild):
#   cmake -D VERSION=1.0.0.0 -D FOLDER=DIR -D OUTPUT=FILE.msi -P packaging/msi.cmake
# FOLDER holds the files that it installs, those of the zip; packaging/build.sh
# runs it on the zip's folder, and tests/check_packages.sh on the same folder
# with a lower VERSION, to try an upgrade. SOURCE_DATE_EPOCH dates it.
#
# The same FOLDER, VERSION and SOURCE_DATE_EPOCH give the same bytes. wixl
# writes the time of the build into the package's summary, and a random
# package code; msibuild then replaces them:
#   - both times (created, last saved) with SOURCE_DATE_EPOCH, and the files
#     in the cabinet are dated so too (in UTC);
#   - the package code with a name-based UUID of the version and
#     SOURCE_DATE_EPOCH, since two different packages must not share one.
# The product code is a name-based UUID of the version alone: each version
# is a product of its own, which replaces the one before it (a major
# upgrade), and a rebuild of a version is the same product.
# wixl has no element for the Environment table, which appends the install
# folder to the system PATH and takes it out again on removal: msibuild
# imports it too.
foreach(variable VERSION FOLDER OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "msi.cmake needs -D ${variable}=...")
  endif()
endforeach()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "msi.cmake needs SOURCE_DATE_EPOCH, the time to date the package with.")
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})
set(ENV{TZ} UTC)

# The UpgradeCode of packaging/ostrel.wxs, which names every version's product.
set(upgrade_code F9D27E7D-C586-4C1D-A1B4-7357A50F424C)
string(UUID product_code NAMESPACE ${upgrade_code} NAME "ProductCode ${VERSION}" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${upgrade_code} NAME "PackageCode ${VERSION} ${epoch}" TYPE SHA1 UPPER)
string(TIMESTAMP date "%Y/%m/%d %H:%M:%S" UTC) # SOURCE_DATE_EPOCH, which string(TIMESTAMP) honours

get_filename_component(OUTPUT "${OUTPUT}" ABSOLUTE)
file(REMOVE "${OUTPUT}")
file(GLOB files LIST_DIRECTORIES false "${FOLDER}/*")
execute_process(COMMAND touch -d "@${epoch}" ${files} COMMAND_ERROR_IS_FATAL ANY)
# wixl finds the files named in the source in the folder it runs in.
execute_process(COMMAND wixl --arch x64 -D "Version=${VERSION}" -D "ProductCode=${product_code}"
    -o "${OUTPUT}" "${CMAKE_CURRENT_LIST_DIR}/ostrel.wxs"
  WORKING_DIRECTORY "${FOLDER}" COMMAND_ERROR_IS_FATAL ANY)

# msibuild imports tables from files in the folder it runs in, one file a
# table, named for it: column names, column types, table name and key, rows.
set(tables "${OUTPUT}.tables")
file(REMOVE_RECURSE "${tables}")
file(MAKE_DIRECTORY "${tables}")
# Name: "=" set on install, "-" removed on uninstall, "*" the system's
# variable. Value: "[~];" appends to what is there.
file(WRITE "${tables}/Environment.idt"
"Environment\tName\tValue\tComponent_
s72\tl255\tL255\ts72
Environment\tEnvironment
PATH\t=-*PATH\t[~];[INSTALLDIR]\tostrel.exe
")
# The summary's properties by number: 9 the package code, 12 created, 13
# last saved; the others stay as wixl wrote them.
file(WRITE "${tables}/_SummaryInformation.idt"
"PropertyId\tValue
i2\tl255
_SummaryInformation\tPropertyId
9\t{${package_code}}
12\t${date}
13\t${date}
")
execute_process(COMMAND msibuild "${OUTPUT}" -i Environment.idt _SummaryInformation.idt
  WORKING_DIRECTORY "${tables}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${tables}")
