# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu compilers.
# Libraries come from Debian's arm64 multiarch packages (/usr/lib/aarch64-linux-gnu,
# headers in /usr/include), the C and C++ run-time from the cross toolchain
# (/usr/aarch64-linux-gnu). Programs run here through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# "/" makes find_package and find_library look in the multiarch folders of
# the host's file system (lib/aarch64-linux-gnu); the x86-64 libraries lie in
# folders of their own there and are never taken.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the arm64 .pc files only (libmosquitto and the like).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Test programs, discovery included, run under the user-mode emulator, with
# the loader and run-time libraries of Debian's arm64 packages (libc6:arm64,
# libstdc++6:arm64), as on an arm64 machine. Not with -L /usr/aarch64-linux-gnu:
# that loader comes from the cross toolchain's own C library build, and once
# libc6:arm64 is installed (libmosquitto1:arm64 needs it) it picks that libc.so.6
# from /lib/aarch64-linux-gnu; a loader and a libc.so.6 of two builds hang in
# the first pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
