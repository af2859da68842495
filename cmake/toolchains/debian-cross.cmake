# Shared part of the Debian cross toolchains. The including file sets
# ASF_CROSS_TRIPLET (the GNU triplet of Debian's cross compiler) and
# ASF_CROSS_QEMU (the qemu-user program that runs the target's binaries).
#
# Target libraries the build needs besides the C library (GoogleTest, zlib)
# are looked up in the prefixes of ASF_CROSS_ROOT (a list of directories,
# each laid out like / with usr/include and usr/lib), and nowhere on the host.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ASF_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ASF_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ASF_CROSS_TRIPLET})

# Test programs (and GoogleTest's test discovery) run under qemu-user, with
# the cross C library as the root of the dynamic loader's paths. Paths not
# found under that root fall back to the host's, so the build tree and the
# test data are reached as they are.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ASF_CROSS_QEMU} -L /usr/${ASF_CROSS_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${ASF_CROSS_TRIPLET})
if(ASF_CROSS_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ASF_CROSS_ROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
