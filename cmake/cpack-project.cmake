# Read by cpack for each package it makes. dpkg-shlibdeps takes the
# architecture from DEB_HOST_ARCH: for a cross build it then reads the
# binaries with that architecture's objdump and looks for their libraries
# among that architecture's packages.
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
endif()
