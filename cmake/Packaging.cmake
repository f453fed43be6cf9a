# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian packages, one per install component, made by CPack from the
# normal build (tools/package puts them into build/packages/):
#   romferry      i386   /usr/bin/romferry set-user-id root, romferry(1)
#   romferry      amd64  the same, the x86-64 build (component romferry64)
#   v64sim        amd64  /usr/bin/v64sim, v64sim(1), its bash completion
#   romferry-dos  all    ROMFERRY.EXE in /usr/share/romferry (the DOS build)
# Each carries /usr/share/doc/<package>/ copyright, changelog.gz, NEWS.gz and
# README.md.gz. The files only these packages carry (those, the gzipped
# manuals and the lintian override) are in a component of their own,
# <component>-package, EXCLUDE_FROM_ALL: a plain install skips them, and so
# does a distribution's build (debian/), which installs the program's
# components and adds such files its own way. CPack packs each program
# component with its -package one (a group).
set(RF_MAINTAINER "romferry maintainers <maintainers@romferry.example>"
  CACHE STRING "the packages' maintainer, as Name <address>")
set(RF_HOMEPAGE "" CACHE STRING "the project's home page, for the packages")

set(pkg ${CMAKE_BINARY_DIR}/pkg)
configure_file(${PROJECT_SOURCE_DIR}/pkg/debian/changelog.in ${pkg}/changelog @ONLY)
add_custom_command(OUTPUT ${pkg}/changelog.gz
  COMMAND gzip -9nc ${pkg}/changelog > ${pkg}/changelog.gz
  DEPENDS ${pkg}/changelog
  COMMENT "changelog.gz")
add_custom_target(changelog_gz ALL DEPENDS ${pkg}/changelog.gz)
set(docs_gz)
foreach(doc NEWS README.md)
  add_custom_command(OUTPUT ${pkg}/${doc}.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${doc} > ${pkg}/${doc}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${doc}
    COMMENT "${doc}.gz")
  list(APPEND docs_gz ${pkg}/${doc}.gz)
endforeach()
add_custom_target(docs_gz ALL DEPENDS ${docs_gz})

set(RF_PACKAGES romferry64:romferry)
if(ROMFERRY_I386)
  list(APPEND RF_PACKAGES romferry:romferry)
endif()
if(ROMFERRY_SIM)
  list(APPEND RF_PACKAGES v64sim:v64sim)
endif()
if(ROMFERRY_DOS)
  list(APPEND RF_PACKAGES dos:romferry-dos)
endif()
foreach(pair ${RF_PACKAGES})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 name)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${pkg}/changelog.gz ${docs_gz}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component}-package EXCLUDE_FROM_ALL)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name})
  list(APPEND CPACK_COMPONENTS_ALL ${component} ${component}-package)
  set(CPACK_COMPONENT_${c}_GROUP ${component})
  set(CPACK_COMPONENT_${c}-PACKAGE_GROUP ${component})
endforeach()
set(rf_linux_components romferry64)
if(ROMFERRY_I386)
  list(APPEND rf_linux_components romferry)
endif()
foreach(component ${rf_linux_components})
  install(FILES ${PROJECT_SOURCE_DIR}/debian/romferry.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME romferry
    COMPONENT ${component}-package EXCLUDE_FROM_ALL)
endforeach()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
  OUTPUT_STRIP_TRAILING_WHITESPACE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME romferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RF_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
# The install runs staged (DESTDIR), which the install step tells apart.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/strip-notes.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE romferry)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(RF_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${RF_HOMEPAGE})
endif()

# The two builds of romferry are one package for two architectures.
set(CPACK_DEBIAN_ROMFERRY_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_ROMFERRY64_PACKAGE_ARCHITECTURE amd64)
# By hand: dpkg-shlibdeps names libc6-i386 for an i386 program built on
# amd64. 2.34 is the newest GLIBC_ symbol version each build uses, which
# the package test checks.
set(CPACK_DEBIAN_ROMFERRY_PACKAGE_DEPENDS "libc6 (>= 2.34)")
set(CPACK_DEBIAN_ROMFERRY64_PACKAGE_DEPENDS "libc6 (>= 2.34)")
set(CPACK_DEBIAN_ROMFERRY_DESCRIPTION
  "upload Nintendo64 ROM images to a Doctor V64 over the parallel port
romferry sends a ROM image, in the original or the V64 byte order, to a
Doctor V64 cabled to the PC's parallel port. It is installed set-user-id
root to be granted the port's registers, and gives root up for good at
once, before it opens the image.")
set(CPACK_DEBIAN_ROMFERRY64_DESCRIPTION "${CPACK_DEBIAN_ROMFERRY_DESCRIPTION}")

set(CPACK_DEBIAN_V64SIM_PACKAGE_ARCHITECTURE ${native})
set(CPACK_DEBIAN_V64SIM_PACKAGE_SHLIBDEPS ON)
# What it rehearses: the package that installs romferry.
set(CPACK_DEBIAN_V64SIM_PACKAGE_SUGGESTS romferry)
set(CPACK_DEBIAN_V64SIM_DESCRIPTION
  "run romferry against a simulated Doctor V64
v64sim runs the unmodified romferry under ptrace, or the MS-DOS
ROMFERRY.EXE in an emulated 16-bit PC, with a register-level model of a
Doctor V64 on the parallel port, and reports what the unit received. Its
options make the unit or the installation misbehave. No real port is
touched.")

set(CPACK_DEBIAN_DOS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOS_DESCRIPTION
  "romferry for MS-DOS, to copy to a DOS machine
ROMFERRY.EXE uploads Nintendo64 ROM images to a Doctor V64 over the
parallel port from MS-DOS on an 80186 or later. It takes the options of
romferry and finds the port in the BIOS's table of printer ports. The
package puts it into /usr/share/romferry.")

include(CPack)

# What cmake/pack.cmake needs to know of this build.
file(CONFIGURE OUTPUT ${pkg}/settings.cmake @ONLY CONTENT [[
set(RF_SOURCE_DIR "@PROJECT_SOURCE_DIR@")
set(RF_VERSION_TEXT "@PROJECT_VERSION@")
set(RF_MAINTAINER "@RF_MAINTAINER@")
set(RF_HOMEPAGE "@RF_HOMEPAGE@")
set(RF_DOS "@ROMFERRY_DOS@")
set(RF_ROMFERRY_EXE "@ROMFERRY_EXE@")
]])
