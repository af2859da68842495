# 32-bit ARM, hard float (Debian armhf), little-endian.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake [-DASF_CROSS_ROOT=DIR] ...
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ASF_CROSS_TRIPLET arm-linux-gnueabihf)
set(ASF_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
