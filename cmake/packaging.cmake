# Install rules and packages. Linux: lib/liboxak7.so and lib/libkorvex.so,
# include/oxak7/oxak7.h, bin/oxak7 and bin/oxak7-sim; CPack makes a .deb.
# Windows: OXAK7.DLL, KORVEX.DLL and oxak7.exe side by side (Windows loads a
# program's DLLs from its folder), include/oxak7/oxak7.h; CPack makes a .zip.
include(GNUInstallDirs)

install(FILES ${CMAKE_SOURCE_DIR}/include/oxak7/oxak7.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/oxak7)

if(WIN32)
  install(TARGETS oxak7 korvex_dll oxak7_cli RUNTIME DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  # liboxak7.so finds libkorvex.so beside it ($ORIGIN); oxak7 finds both in
  # the library folder (its RUNPATH and its own look-up).
  install(TARGETS oxak7 korvex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS oxak7_cli oxak7-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "OXAK7 developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()

set(CPACK_PACKAGE_NAME oxak7)
set(CPACK_PACKAGE_VENDOR "OXAK7")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Driver for an S5 135-U PLC through its programming port, with the oxak7 command-line host")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
