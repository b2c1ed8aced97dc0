# Install rules and packages.
# Linux: bin/oxak7 and bin/oxak7-sim, and bin/oxak7-gateway with its systemd
# unit, its configuration /etc/oxak7/gateway.toml and the example
# configurations; the programs' manual pages; liboxak7.so and libkorvex.so in
# the package's own library folder (OXAK7_INSTALL_LIBDIR, lib/<multiarch>/oxak7),
# found through RUNPATH $ORIGIN (the driver) and $ORIGIN/../lib/<multiarch>/oxak7
# (the tools); include/oxak7/oxak7.h apart. CPack makes two .debs for the
# target's architecture (amd64 natively, arm64 from the arm64 preset): oxak7
# (component runtime) and oxak7-dev (component dev, the header), stripped:
# the packages ship no debug information (the build tree keeps it).
# Windows: OXAK7.DLL, KORVEX.DLL and oxak7.exe side by side (Windows loads a
# program's DLLs from its folder), include/oxak7/oxak7.h; CPack makes a .zip.
include(GNUInstallDirs)

install(FILES ${CMAKE_SOURCE_DIR}/include/oxak7/oxak7.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/oxak7 COMPONENT dev)

set(CPACK_PACKAGE_NAME oxak7)
set(CPACK_PACKAGE_VENDOR "OXAK7 developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver for an S5 135-U PLC through its programming port")
  install(TARGETS oxak7 korvex_dll oxak7_cli RUNTIME DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  include(CPack)
  return()
endif()

install(TARGETS oxak7 korvex LIBRARY DESTINATION ${OXAK7_INSTALL_LIBDIR} COMPONENT runtime)
install(TARGETS oxak7_cli oxak7-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The gateway brings its systemd unit; systemd looks for a package's units here.
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/gateway/oxak7-gateway.service)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/gateway/oxak7-gateway.service
    DESTINATION lib/systemd/system COMPONENT runtime)
endif()

# The manual pages (docs/man, roff written by hand), with the version filled
# in and compressed as Debian keeps them; the gateway's only with the gateway.
set(OXAK7_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(OXAK7_MAN_PAGES oxak7 oxak7-sim)
if(TARGET oxak7-gateway)
  list(APPEND OXAK7_MAN_PAGES oxak7-gateway)
endif()
foreach(page ${OXAK7_MAN_PAGES})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${OXAK7_MAN_DIR}/${page}.1 @ONLY)
  execute_process(COMMAND gzip -9nf ${OXAK7_MAN_DIR}/${page}.1 COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${OXAK7_MAN_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endforeach()

# The example configurations beside the package's documentation, and the
# gateway's configuration in /etc/oxak7: a conffile (dpkg keeps a user's
# edits across upgrades) that names no station until it is edited, so that
# the unit's --check passes on a fresh install and a start says what to do.
if(TARGET oxak7-gateway)
  file(GLOB OXAK7_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.toml)
  install(FILES ${OXAK7_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/oxak7/examples COMPONENT runtime)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/gateway.toml DESTINATION /etc/oxak7 COMPONENT runtime)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/oxak7/gateway.toml\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
endif()

# Each package's copyright and changelog, as Debian keeps them: the changelog
# in Debian's format, of this version, compressed without a time stamp.
set(OXAK7_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${OXAK7_DEBIAN_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${OXAK7_DEBIAN_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)
foreach(component_package runtime:oxak7 dev:oxak7-dev)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${OXAK7_DEBIAN_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# The Debian architecture of the target, not of the machine that packs.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(OXAK7_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(OXAK7_DEB_ARCH amd64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE OXAK7_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${OXAK7_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "OXAK7 developers <oxak7-developers@oxak7.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Where the packages' libraries come from: dpkg-shlibdeps, run for the target's
# architecture (cmake/cpack-project.cmake); it needs the target's libc6 and
# libstdc++6 installed, which scripts/install-deps.sh brings for arm64.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME oxak7)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/src)
# Each description's first line is its package's synopsis.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "driver for an S5 135-U PLC through its programming port
liboxak7.so is a process-control host's driver for the data blocks of an
S5 135-U PLC, read and written through the PLC's programming port on a
serial line. The package also holds libkorvex.so, which gives the driver
its log line function, the command-line host oxak7 and the PLC simulator
oxak7-sim. Hosts load the driver from /usr/${OXAK7_INSTALL_LIBDIR}.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME oxak7-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION devel)
# The gateway's page draws its trend plots with Debian's Chart.js, served from
# where that package puts it; the page works without it and says so.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libjs-chart.js")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "oxak7 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "header for hosts of the OXAK7 PLC driver
oxak7/oxak7.h declares OxaMain, the one entry point of liboxak7.so, with
its command codes, records and result codes, for hosts that load the driver
at run time.")
# lintian on both packages (tests/package/check_debs.sh) finds no errors and
# no warnings; every program has its manual page. (Run as root, lintian also
# says that it should not be.)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake)
include(CPack)

# The packages as a user gets them (tests/package/check_debs.sh): made, checked
# by lintian, unpacked into a scratch root and run from there, through the
# emulator in a cross build. Not for the sanitized build, which is not shipped.
if(OXAK7_TESTS AND NOT OXAK7_SANITIZE)
  string(JOIN " " OXAK7_PACKAGE_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME deb_packages_install_and_run
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_debs.sh ${CMAKE_BINARY_DIR} ${OXAK7_DEB_ARCH}
            ${CMAKE_LIBRARY_ARCHITECTURE})
  set_tests_properties(deb_packages_install_and_run PROPERTIES TIMEOUT 600
    ENVIRONMENT "OXAK7_EMULATOR=${OXAK7_PACKAGE_EMULATOR}")
endif()
