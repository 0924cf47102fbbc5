# Cross build for the 32-bit little-endian MIPS board: Debian's mipsel-linux-gnu compilers, a sysroot
# of Debian's mipsel packages (scripts/cross/mipsel-sysroot), programs and tests run by qemu-mipsel-static.
# The sysroot is DRAVON_MIPSEL_SYSROOT, by default <build dir>/sysroot.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

# Read again for every try_compile, in another build dir: the environment carries the first choice.
if(NOT DRAVON_MIPSEL_SYSROOT)
  if(DEFINED ENV{DRAVON_MIPSEL_SYSROOT})
    set(DRAVON_MIPSEL_SYSROOT $ENV{DRAVON_MIPSEL_SYSROOT})
  else()
    set(DRAVON_MIPSEL_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
  endif()
endif()
set(DRAVON_MIPSEL_SYSROOT ${DRAVON_MIPSEL_SYSROOT} CACHE PATH "mipsel sysroot (scripts/cross/mipsel-sysroot makes it)")
set(ENV{DRAVON_MIPSEL_SYSROOT} ${DRAVON_MIPSEL_SYSROOT})
if(NOT EXISTS ${DRAVON_MIPSEL_SYSROOT}/usr/include/stdio.h)
  message(FATAL_ERROR "no mipsel sysroot at ${DRAVON_MIPSEL_SYSROOT}: make it with scripts/cross/mipsel-sysroot ${DRAVON_MIPSEL_SYSROOT}")
endif()

set(CMAKE_SYSROOT ${DRAVON_MIPSEL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only and prefixes their paths with the sysroot.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${DRAVON_MIPSEL_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${DRAVON_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${DRAVON_MIPSEL_SYSROOT}/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Shared libraries of the sysroot that others depend on (libdbus -> libsystemd ...) are found at link time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${DRAVON_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu -Wl,-rpath-link,${DRAVON_MIPSEL_SYSROOT}/lib/mipsel-linux-gnu")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

# 64-bit atomics are library calls on MIPS32: libatomic is linked into what needs it, and only that.
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "${CMAKE_C_STANDARD_LIBRARIES_INIT}")

# Every program the build or ctest runs (tests, test discovery) goes through the emulator, which
# loads the sysroot's dynamic loader and libraries; binfmt_misc need not be registered.
find_program(DRAVON_QEMU_MIPSEL qemu-mipsel-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DRAVON_QEMU_MIPSEL} -L ${DRAVON_MIPSEL_SYSROOT})
