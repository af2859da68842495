#!/usr/bin/env bash
# Installs the Debian packages a build, the test suite or the benchmarks need,
# when they are missing (as root, or through sudo).
# Usage: scripts/deps.sh build|test|bench, or scripts/deps.sh --packages P...
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev zlib1g-dev
  libogg-dev libvorbis-dev)
# The GStreamer element (gst/): built when the development packages are
# there, tested with the plugins its tests run (libav's decoders, playbin,
# and GStreamer's own ASF demuxer from plugins-ugly to compare with). Not in
# the build list: the library and the tool do not need them.
# souphttpsrc loads libsoup when it runs; the HTTP tests' server is Python;
# GStreamer's asfmux (plugins-bad) and VLC write fixtures (VLC as nobody when
# the tests run as root).
gst_packages=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad libsoup-3.0-0 python3 vlc-bin
  vlc-plugin-base)
# The damage campaign (scripts/damage-campaign.py) makes its source files
# with GStreamer's asfmux (plugins-bad) and VLC's asf muxer, beside ffmpeg's.
campaign_packages=(gstreamer1.0-plugins-bad vlc-bin vlc-plugin-base)
# clang-format for the format step and ccache for the object cache that CI's
# builds share: installed up front, since the steps run side by side and
# would otherwise reach for apt at the same time.
test_packages=("${build_packages[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang
  libclang-rt-14-dev llvm ffmpeg libavformat-dev libavcodec-dev libavutil-dev
  googletest qemu-user g++-arm-linux-gnueabihf g++-s390x-linux-gnu binutils-arm-linux-gnueabihf
  binutils-s390x-linux-gnu valgrind python3-jsonschema clang-format ccache
  "${gst_packages[@]}" "${campaign_packages[@]}")

# Google Benchmark, libavformat for the side-by-side comparison, ffmpeg to
# make the benchmark file.
bench_packages=("${build_packages[@]}" libbenchmark-dev libavformat-dev libavcodec-dev
  libavutil-dev ffmpeg)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  --packages) shift; wanted=("$@") ;;
  *) echo "usage: $0 build|test|bench | --packages P..." >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  apt_get=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
  apt_get=(sudo apt-get)
else
  echo "missing packages and no root: install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
