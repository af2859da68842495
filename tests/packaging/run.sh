#!/usr/bin/env bash
# Installs asf_demux into a temporary prefix, checks what was installed, then
# builds the C program in consumer/ against the installed copy in four ways
# (CMake find_package with the shared and with the static target, pkg-config
# --libs and pkg-config --static --libs) and runs each on a sample file. All
# four must print the same, and the byte and object counts per stream must
# match the reference list of the file's media objects. Also: the installed
# tool runs as installed; the README's pkg-config example runs as written;
# the static library's only global definitions are the exported functions,
# and a C program that defines every internal name links with it.
#
#   tests/packaging/run.sh [WORK_DIR]      (default: a temporary directory)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cc=${CC:-cc}

if [ $# -ge 1 ]; then
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
fail() { echo "packaging: $*" >&2; exit 1; }

version=$(sed -n 's/^project(asf_demux VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
major=${version%%.*}
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

# A multiarch library directory (lib/x86_64-linux-gnu on Debian) puts the .pc
# file one level deeper than lib/ does; its prefix must still come out right.
multiarch=$("$cc" -print-multiarch 2>/dev/null || true)
libdir=lib${multiarch:+/$multiarch}

echo "-- library: configure, build, install into $work/prefix (libdir $libdir)"
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DASF_DEMUX_BUILD_TESTS=OFF -DASF_DEMUX_BUILD_TOOLS=ON -DASF_DEMUX_BUILD_BENCH=OFF \
  -DASF_DEMUX_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_LIBDIR="$libdir" >/dev/null
cmake --build "$work/build" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix

# What was installed: exactly these files, and not the internal header.
expected=$(cat <<LIST
bin/asfdemux
include/asf_demux.h
$libdir/cmake/asf_demux/asf_demuxConfig.cmake
$libdir/cmake/asf_demux/asf_demuxConfigVersion.cmake
$libdir/cmake/asf_demux/asf_demuxTargets-release.cmake
$libdir/cmake/asf_demux/asf_demuxTargets.cmake
$libdir/libasf_demux.a
$libdir/libasf_demux.so
$libdir/libasf_demux.so.$major
$libdir/libasf_demux.so.$version
$libdir/pkgconfig/asf_demux.pc
share/asfdemux/asfdemux.schema.json
share/bash-completion/completions/asfdemux
share/man/man1/asfdemux.1
LIST
)
# The GStreamer plugin, built when GStreamer's development packages are there.
if pkg-config --exists gstreamer-1.0 gstreamer-base-1.0 gstreamer-riff-1.0 gstreamer-tag-1.0 \
  gstreamer-video-1.0; then
  expected=$(printf '%s\n%s' "$expected" "$libdir/gstreamer-1.0/libgstasfpushdemux.so")
fi
installed=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed" != "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ]; then
  printf 'installed:\n%s\nexpected:\n%s\n' "$installed" "$expected" >&2
  fail "the installed files are not the expected ones"
fi
cmp -s "$root/include/asf_demux.h" "$prefix/include/asf_demux.h" || fail "installed header differs"
[ "$(readlink "$prefix/$libdir/libasf_demux.so")" = "libasf_demux.so.$major" ] ||
  fail "libasf_demux.so does not point to libasf_demux.so.$major"
[ "$(readlink "$prefix/$libdir/libasf_demux.so.$major")" = "libasf_demux.so.$version" ] ||
  fail "libasf_demux.so.$major does not point to libasf_demux.so.$version"
soname=$(readelf -d "$prefix/$libdir/libasf_demux.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libasf_demux.so.$major" ] || fail "SONAME is '$soname', not libasf_demux.so.$major"

data=$root/tests/data/av_wmv2.wmv
echo "-- the installed tool runs as installed"
tool_version=$(env -u LD_LIBRARY_PATH "$prefix/bin/asfdemux" --version) ||
  fail "the installed asfdemux does not start: $tool_version"
[ "$tool_version" = "asfdemux $version" ] || fail "asfdemux --version says '$tool_version'"
readelf -d "$prefix/bin/asfdemux" | grep -q 'RUNPATH.*\$ORIGIN/\.\./'"$libdir"']' ||
  fail "the installed asfdemux has no run path \$ORIGIN/../$libdir"
# Moved elsewhere with its library directory, it still runs.
mkdir -p "$work/moved"
cp -a "$prefix/bin" "$prefix/lib" "$work/moved/"
env -u LD_LIBRARY_PATH "$work/moved/bin/asfdemux" info "$data" | grep -q '^Stream 1: video' ||
  fail "the moved asfdemux does not run"
rm -rf "$work/moved"

echo "-- static library: only the exported functions are global"
map_names=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$root/src/asf_demux.map" | LC_ALL=C sort)
[ "$(wc -l <<<"$map_names")" -ge 10 ] || fail "no exported names read from asf_demux.map"
globals=$(nm -g --defined-only "$prefix/$libdir/libasf_demux.a" | awk 'NF == 3 { print $3 }' | LC_ALL=C sort)
if [ "$globals" != "$map_names" ]; then
  diff <(printf '%s\n' "$map_names") <(printf '%s\n' "$globals") >&2 || true
  fail "libasf_demux.a defines other global names than the exported functions"
fi
# Every name the library's objects define but do not export, defined again
# by a C program that links the static library (and calls into it).
internal=$(nm --defined-only "$work/build/src/libasf_demux_static_internal.a" |
  awk 'NF == 3 && $2 ~ /^[TDRB]$/ { print $2, $3 }' | LC_ALL=C sort -u -k2 |
  while read -r kind name; do grep -qx "$name" <<<"$map_names" || echo "$kind $name"; done)
[ "$(wc -l <<<"$internal")" -ge 10 ] || fail "too few internal names found: $internal"
{
  echo '#include <asf_demux.h>'
  echo '#include <stdlib.h>'
  while read -r kind name; do
    case $kind in
      T) echo "void $name(void); void $name(void) {}" ;;
      *) echo "char $name[1];" ;;
    esac
  done <<<"$internal"
  echo 'int main(void)'
  echo '{'
  echo '    asf_demux_state_t *st = malloc(asf_demux_state_t_getsize());'
  echo '    int r = st != NULL && asf_demux_init(st, NULL) == 0 ? 0 : 1;'
  echo '    free(st);'
  echo '    return r;'
  echo '}'
} >"$work/clash.c"
"$cc" -std=c99 -o "$work/clash" "$work/clash.c" -I"$prefix/include" "$prefix/$libdir/libasf_demux.a" ||
  fail "a program defining the library's internal names does not link with libasf_demux.a"
"$work/clash" || fail "the program defining the library's internal names fails"
echo "   $(wc -l <<<"$internal") internal names defined by the program: ok"

echo "-- the README's pkg-config example, as written"
example=$(awk '/^## Use from pkg-config/ { on = 1 } on && /^```sh/ { inblock = 1; next }
  inblock && /^```/ { exit } inblock { print }' "$root/README.md")
grep -q 'pkg-config --cflags --libs asf_demux' <<<"$example" || fail "no pkg-config example in the README"
mkdir -p "$work/readme"
cp "$here/consumer/consumer.c" "$work/readme/player.c"
cp "$data" "$work/readme/file.wmv"
readme_out=$(cd "$work/readme" && sed -e "s|/opt/asf_demux/lib|$prefix/$libdir|g" \
  -e "s|/opt/asf_demux|$prefix|g" <<<"$example" | env -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH bash -euo pipefail) ||
  fail "the README's pkg-config example fails: $readme_out"

echo "-- consumer: CMake find_package"
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null

echo "-- consumer: pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion asf_demux)" = "$version" ] ||
  fail "pkg-config reports version $(pkg-config --modversion asf_demux), not $version"
[ "$(pkg-config --variable=prefix asf_demux)" -ef "$prefix" ] ||
  fail "pkg-config prefix $(pkg-config --variable=prefix asf_demux) is not $prefix"
# shellcheck disable=SC2046 # the flags are meant to be split
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/pc_shared" "$here/consumer/consumer.c" \
  $(pkg-config --cflags --libs asf_demux)
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/pc_static" "$here/consumer/consumer.c" \
  $(pkg-config --cflags asf_demux) -Wl,-Bstatic $(pkg-config --static --libs asf_demux) -Wl,-Bdynamic

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
reference=$(sed -n 's/.*"stream": *\([0-9]*\).*"size": *\([0-9]*\).*/\1 \2/p' "$data.ffprobe.jsonl" |
  awk '{ b[$1] += $2; n[$1]++ } END { for (s in b) printf "stream %d: %d bytes, %d objects\n", s, b[s], n[s] }' |
  sort -t' ' -k2,2n)
[ -n "$reference" ] || fail "no media objects in $data.ffprobe.jsonl"

first=
for program in "$work/consumer/consumer_shared" "$work/consumer/consumer_static" \
  "$work/pc_shared" "$work/pc_static"; do
  name=$(basename "$program")
  deps=$(needed "$program")
  case $name in
    *_shared) grep -qx "libasf_demux.so.$major" <<<"$deps" || fail "$name does not need libasf_demux.so.$major" ;;
    *_static) ! grep -q libasf_demux <<<"$deps" || fail "$name needs the shared library" ;;
  esac
  ! grep -q 'libstdc++' <<<"$deps" || fail "$name needs libstdc++"
  out=$(LD_LIBRARY_PATH="$prefix/$libdir" "$program" "$data") || fail "$name failed: $out"
  [ "$(grep '^stream' <<<"$out")" = "$reference" ] ||
    fail "$name: per-stream counts differ from the reference"$'\n'"$out"$'\n'"reference:"$'\n'"$reference"
  if [ -z "$first" ]; then
    first=$out
    printf '%s\n' "$out" | sed 's/^/   /'
  fi
  [ "$out" = "$first" ] || fail "$name prints something else than the first build"
  echo "   $name: ok"
done
# The README example ran two programs, shared then static: each printed the
# reference's counts.
[ "$(grep '^stream' <<<"$readme_out")" = "$(printf '%s\n%s\n' "$reference" "$reference")" ] ||
  fail "the README's pkg-config example prints other counts:"$'\n'"$readme_out"
grep -qx "libasf_demux.so.$major" <<<"$(needed "$work/readme/player")" ||
  fail "the README's shared player does not need libasf_demux.so.$major"
echo "   README pkg-config example: ok"

# The installed plugin loads from the prefix's plugin directory and plays the
# sample file to its end.
if [ -e "$prefix/$libdir/gstreamer-1.0/libgstasfpushdemux.so" ] && command -v gst-launch-1.0 >/dev/null; then
  echo "-- GStreamer plugin from $libdir/gstreamer-1.0"
  GST_PLUGIN_PATH="$prefix/$libdir/gstreamer-1.0" GST_REGISTRY="$work/gst-registry.bin" \
    gst-launch-1.0 -q filesrc location="$data" ! asfpushdemux ! fakesink >/dev/null ||
    fail "the installed plugin does not play $data"
  echo "   plugin: ok"
fi
echo "-- packaging: all checks passed"
