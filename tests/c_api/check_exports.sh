#!/bin/sh
# Checks the dynamic symbol table of the shared library: it defines exactly
# the functions listed in the version script, each in the version node of
# the script, and those are exactly the functions the two headers declare
# with ASF_DEMUX_API. Also checks the SONAME and that the library does not
# need the C++ runtime (unless "sanitized" is given: the sanitizer runtimes
# bring it in).
#
#   check_exports.sh NM READELF LIBRARY VERSION_SCRIPT PUBLIC_HEADER INTERNAL_HEADER SONAME [sanitized]
set -eu
[ $# -eq 7 ] || [ $# -eq 8 ] ||
  { echo "usage: $0 NM READELF LIBRARY MAP HEADER INTERNAL_HEADER SONAME [sanitized]" >&2; exit 2; }
nm=$1 readelf=$2 lib=$3 map=$4 header=$5 internal=$6 soname=$7 build=${8:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "exports: $*" >&2; status=1; }

# The version script: one node, its global names up to "local:".
node=$(sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*{.*/\1/p' "$map")
[ "$(printf '%s\n' "$node" | grep -c .)" -eq 1 ] || { fail "expected one version node in $map, got '$node'"; exit 1; }
sed -n '/global:/,/local:/p' "$map" | sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' |
  LC_ALL=C sort >"$tmp/map"
[ -s "$tmp/map" ] || fail "no global names in $map"

# The headers: every declaration that carries ASF_DEMUX_API names its
# function on the same line.
cat "$header" "$internal" | grep '^ASF_DEMUX_API' |
  sed 's/^ASF_DEMUX_API[^(]*[^A-Za-z0-9_(]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/' | LC_ALL=C sort >"$tmp/headers"

# The library: defined dynamic symbols. The version node itself shows as an
# absolute symbol (binutils' nm prints "NODE", llvm-nm "NODE@@NODE"); every
# other one must be a function of that version.
"$nm" -D --defined-only "$lib" >"$tmp/nm"
grep -q "^[0-9a-fA-F]* A $node\(@@$node\)\{0,1\}\$" "$tmp/nm" || fail "version node $node is not defined"
grep -v " A $node\(@@$node\)\{0,1\}\$" "$tmp/nm" >"$tmp/symbols" || true
awk -v node="$node" '$2 != "T" || $3 !~ ("@@" node "$") { print }' "$tmp/symbols" >"$tmp/odd"
if [ -s "$tmp/odd" ]; then
  fail "symbols that are not functions of version $node:"
  cat "$tmp/odd" >&2
fi
awk '{ sub(/@.*/, "", $3); print $3 }' "$tmp/symbols" | LC_ALL=C sort >"$tmp/exported"

if ! cmp -s "$tmp/map" "$tmp/exported"; then
  fail "exported functions differ from $map (< script, > library):"
  diff "$tmp/map" "$tmp/exported" >&2 || true
fi
if ! cmp -s "$tmp/map" "$tmp/headers"; then
  fail "functions declared with ASF_DEMUX_API differ from $map (< script, > headers):"
  diff "$tmp/map" "$tmp/headers" >&2 || true
fi

"$readelf" -d "$lib" >"$tmp/dynamic"
got=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' "$tmp/dynamic")
[ "$got" = "$soname" ] || fail "SONAME is '$got', not '$soname'"
if [ "$build" != sanitized ] && grep '(NEEDED)' "$tmp/dynamic" | grep -q 'libstdc++'; then
  fail "the library needs the C++ runtime:"
  grep '(NEEDED)' "$tmp/dynamic" >&2
fi

[ $status -eq 0 ] && echo "exports: $(wc -l <"$tmp/exported") functions of $node, SONAME $got: ok"
exit $status
