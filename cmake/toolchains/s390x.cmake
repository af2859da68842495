# IBM Z, 64-bit, big-endian (Debian s390x).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake [-DASF_CROSS_ROOT=DIR] ...
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ASF_CROSS_TRIPLET s390x-linux-gnu)
set(ASF_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
