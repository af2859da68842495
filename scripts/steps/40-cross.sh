#!/usr/bin/env bash
# Cross-builds the library and its tests with Debian's cross compilers for
# 32-bit ARM (armhf, little-endian) and for s390x (64-bit, big-endian), and
# runs every test the cross build registers with ctest (the unit tests, the
# tests of the C interface, the robustness tests, the descriptive objects'
# decoders) under qemu-user, in parallel: the toolchain files name qemu as
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest and GoogleTest's test discovery
# start each test program through it. On s390x this exercises the
# byte-by-byte little-endian reading on a big-endian host. The architectures
# are built and tested side by side.
#
# The tests' target libraries are made here, into build/cross/ARCH/root:
# GoogleTest is built from /usr/src/googletest with the cross compiler, and
# zlib (the tests' CRC-32) and the C library's character set converters
# (gconv modules, which iconv loads at run time: the decoders' UTF-16) are
# the target's zlib1g-dev and libc6 packages, fetched with apt-get download
# and unpacked there; nothing is installed for the target.
#
#   scripts/steps/40-cross.sh [ARCH...]      (default: armhf s390x)
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/../.."
top=$PWD
source scripts/lib/side-by-side.sh
jobs=${ASF_CI_JOBS:-$(nproc)}

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

declare -A triplet=([armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu)
declare -A qemu=([armhf]=qemu-arm [s390x]=qemu-s390x)

# The target packages unpacked into build/cross/ARCH/root, and a file of
# each that shows it is there.
target_packages=(zlib1g-dev libc6)
unpacked() { # ARCH PACKAGE
  local root=$top/build/cross/$1/root
  case $2 in
    zlib1g-dev) [ -e "$root/usr/include/zlib.h" ] ;;
    libc6) [ -e "$root/usr/lib/${triplet[$1]}/gconv/gconv-modules" ] ;;
  esac
}

# apt-get download finds a target's packages once its architecture is in
# dpkg's list and apt's package lists cover it: add the architectures that
# are missing, and refresh the lists (once) when they do not know them yet.
prepare_apt() {
  local arch p missing=0
  for arch in "$@"; do
    for p in "${target_packages[@]}"; do
      unpacked "$arch" "$p" && continue
      if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        as_root dpkg --add-architecture "$arch"
      fi
      apt-cache show "$p:$arch" >/dev/null 2>&1 || missing=1
    done
  done
  if [ $missing -eq 1 ]; then
    as_root apt-get update -qq
  fi
}

# The target's packages, unpacked into build/cross/ARCH/root: zlib's headers
# and libz.a; of the C library only its gconv modules, since the cross
# compiler's own C library (under /usr/TRIPLET, qemu's -L) is the one the
# programs run with.
fetch_target_packages() {
  local arch=$1 root=$top/build/cross/$1/root p debs
  for p in "${target_packages[@]}"; do
    unpacked "$arch" "$p" && continue
    debs=$(mktemp -d)
    chmod 1777 "$debs" # apt's download user writes here
    (cd "$debs" && apt-get download -qq "$p:$arch")
    mkdir -p "$root"
    case $p in
      zlib1g-dev)
        dpkg-deb -x "$debs"/zlib1g-dev_*.deb "$root"
        # The shared library itself (zlib1g) is not unpacked: link libz.a.
        rm -f "$root/usr/lib/${triplet[$arch]}/libz.so"
        ;;
      libc6)
        dpkg-deb -x "$debs"/libc6_*.deb "$debs/libc6"
        mkdir -p "$root/usr/lib/${triplet[$arch]}"
        rm -rf "$root/usr/lib/${triplet[$arch]}/gconv"
        mv "$debs/libc6/usr/lib/${triplet[$arch]}/gconv" "$root/usr/lib/${triplet[$arch]}/"
        ;;
    esac
    rm -rf "$debs"
  done
}

# GoogleTest (with GoogleMock) for the target, installed into ROOT/usr.
build_googletest() {
  local toolchain=$1 root=$2 work=$3
  [ -f "$root/usr/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root/usr" -DCMAKE_INSTALL_LIBDIR=lib \
    >/dev/null
  cmake --build "$work" >/dev/null
  cmake --install "$work" >/dev/null
}

# One architecture, its target packages already unpacked.
build_and_test() {
  local arch=$1
  local dir=$top/build/cross/$arch
  local root=$dir/root
  local toolchain=$top/cmake/toolchains/$arch.cmake
  echo "-- $arch: GoogleTest"
  build_googletest "$toolchain" "$root" "$dir/googletest"

  echo "-- $arch: library and tests"
  cmake -S "$top" -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DASF_CROSS_ROOT="$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLIB_USE_STATIC_LIBS=ON \
    -DASF_DEMUX_BUILD_TOOLS=OFF -DASF_DEMUX_BUILD_BENCH=OFF -DASF_DEMUX_BUILD_EXAMPLES=OFF \
    >/dev/null
  cmake --build "$dir/build" >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; exit 1; }
  readelf -h "$dir/build/src/libasf_demux.so.1" | grep -E '^ *(Class|Data|Machine):' | sed 's/^ */   /'

  echo "-- $arch: every test under ${qemu[$arch]}, $jobs at once"
  if ! GCONV_PATH="$root/usr/lib/${triplet[$arch]}/gconv" \
    ctest --test-dir "$dir/build" --output-on-failure -j"$jobs" >"$dir/ctest.log" 2>&1; then
    cat "$dir/ctest.log" >&2
    echo "40-cross: $arch: tests failed" >&2
    exit 1
  fi
  grep -E 'tests passed|tests failed|Total Test time' "$dir/ctest.log" | sed 's/^/   /'
}

if [ "${1:-}" = --prepared ]; then
  build_and_test "$2"
  exit 0
fi

if [ $# -gt 0 ]; then arches=("$@"); else arches=(armhf s390x); fi
for arch in "${arches[@]}"; do
  [ -n "${triplet[$arch]:-}" ] || { echo "40-cross: unknown architecture $arch" >&2; exit 2; }
done
# apt one call at a time, then the builds side by side.
prepare_apt "${arches[@]}"
for arch in "${arches[@]}"; do
  echo "-- $arch: target packages"
  fetch_target_packages "$arch"
done
trap side_by_side_stop EXIT
for arch in "${arches[@]}"; do
  side_by_side_start "$top/build/cross" "$arch" bash "$self" --prepared "$arch"
done
side_by_side_finish "--"
