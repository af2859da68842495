#!/usr/bin/env bash
# Cross-builds the library and its tests with Debian's cross compilers for
# 32-bit ARM (armhf, little-endian) and for s390x (64-bit, big-endian), and
# runs them under qemu-user: the unit tests (asf_demux_tests) and the tests
# of the C interface (ctest label c_api). On s390x this exercises the
# byte-by-byte little-endian reading on a big-endian host.
#
# The tests' target libraries are made here, into build/cross/ARCH/root:
# GoogleTest is built from /usr/src/googletest with the cross compiler, and
# zlib (the tests' CRC-32) is the target's zlib1g-dev package, fetched with
# apt-get download and unpacked there; nothing is installed for the target.
#
#   scripts/steps/40-cross.sh [ARCH...]      (default: armhf s390x)
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
if [ $# -gt 0 ]; then arches=("$@"); else arches=(armhf s390x); fi

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

declare -A triplet=([armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu)
declare -A qemu=([armhf]=qemu-arm [s390x]=qemu-s390x)

# apt-get download finds a target's packages once its architecture is in
# dpkg's list and apt's package lists cover it: add the architectures that
# are missing, and refresh the lists (once) when they do not know them yet.
prepare_apt() {
  local arch missing=0
  for arch in "$@"; do
    [ -f "$top/build/cross/$arch/root/usr/include/zlib.h" ] && continue
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      as_root dpkg --add-architecture "$arch"
    fi
    apt-cache show "zlib1g-dev:$arch" >/dev/null 2>&1 || missing=1
  done
  if [ $missing -eq 1 ]; then
    as_root apt-get update -qq
  fi
}

# zlib1g-dev of the target, unpacked into ROOT (headers, libz.a).
fetch_zlib() {
  local arch=$1 root=$2
  [ -f "$root/usr/include/zlib.h" ] && return 0
  local debs
  debs=$(mktemp -d)
  chmod 1777 "$debs" # apt's download user writes here
  (cd "$debs" && apt-get download -qq "zlib1g-dev:$arch")
  mkdir -p "$root"
  dpkg-deb -x "$debs"/zlib1g-dev_*.deb "$root"
  rm -rf "$debs"
  # The shared library itself (zlib1g) is not unpacked: link libz.a.
  rm -f "$root/usr/lib/${triplet[$arch]}/libz.so"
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

for arch in "${arches[@]}"; do
  [ -n "${triplet[$arch]:-}" ] || { echo "40-cross: unknown architecture $arch" >&2; exit 2; }
done
prepare_apt "${arches[@]}"

for arch in "${arches[@]}"; do
  start=$SECONDS
  dir=$top/build/cross/$arch
  root=$dir/root
  toolchain=$top/cmake/toolchains/$arch.cmake
  echo "-- $arch: target libraries"
  fetch_zlib "$arch" "$root"
  build_googletest "$toolchain" "$root" "$dir/googletest"

  echo "-- $arch: library and tests"
  cmake -S "$top" -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DASF_CROSS_ROOT="$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZLIB_USE_STATIC_LIBS=ON \
    -DASF_DEMUX_BUILD_TOOLS=OFF -DASF_DEMUX_BUILD_BENCH=OFF -DASF_DEMUX_BUILD_EXAMPLES=OFF \
    >/dev/null
  cmake --build "$dir/build" >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; exit 1; }
  readelf -h "$dir/build/src/libasf_demux.so.1" | grep -E '^ *(Class|Data|Machine):' | sed 's/^ */   /'

  echo "-- $arch: unit tests under ${qemu[$arch]}"
  if ! "${qemu[$arch]}" -L "/usr/${triplet[$arch]}" "$dir/build/bin/asf_demux_tests" \
    >"$dir/unit.log" 2>&1; then
    cat "$dir/unit.log" >&2
    echo "40-cross: $arch: unit tests failed" >&2
    exit 1
  fi
  grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$dir/unit.log" | sed 's/^/   /'

  echo "-- $arch: C interface tests under ${qemu[$arch]}"
  ctest --test-dir "$dir/build" -L c_api --output-on-failure -j"$(nproc)" >"$dir/c_api.log" 2>&1 ||
    { cat "$dir/c_api.log" >&2; echo "40-cross: $arch: C interface tests failed" >&2; exit 1; }
  grep -E 'tests passed|tests failed' "$dir/c_api.log" | sed 's/^/   /'
  echo "-- $arch: done in $((SECONDS - start)) s"
done
