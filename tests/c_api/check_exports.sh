#!/bin/sh
# Checks the dynamic symbol table of the shared library: it defines exactly
# the functions listed in the version script, each in the version node the
# script puts it in, and those are exactly the functions the two headers declare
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

# The version script: its nodes, each with its global names up to "local:"
# or the node's end; "name node" per line.
awk '
  /^[A-Za-z_][A-Za-z0-9_.]*[ \t]*\{/ { node = $1; sub(/[ \t]*\{.*/, "", node); next }
  /local:/ { node = "" }
  /^\}/ { node = "" }
  node != "" && /^[ \t]*[A-Za-z_][A-Za-z0-9_]*;/ { name = $1; sub(/;.*/, "", name); print name, node }
' "$map" | LC_ALL=C sort >"$tmp/map_nodes"
cut -d' ' -f1 "$tmp/map_nodes" >"$tmp/map"
cut -d' ' -f2 "$tmp/map_nodes" | LC_ALL=C sort -u >"$tmp/nodes"
[ -s "$tmp/map" ] || fail "no global names in $map"

# The headers: every declaration that carries ASF_DEMUX_API names its
# function on the same line.
cat "$header" "$internal" | grep '^ASF_DEMUX_API' |
  sed 's/^ASF_DEMUX_API[^(]*[^A-Za-z0-9_(]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/' | LC_ALL=C sort >"$tmp/headers"

# The library: defined dynamic symbols. Each version node shows as an
# absolute symbol (binutils' nm prints "NODE", llvm-nm "NODE@@NODE"); every
# other one must be a function of the node the script puts it in.
"$nm" -D --defined-only "$lib" >"$tmp/nm"
: >"$tmp/symbols"
cp "$tmp/nm" "$tmp/rest"
while read -r node; do
  grep -q "^[0-9a-fA-F]* A $node\(@@$node\)\{0,1\}\$" "$tmp/nm" || fail "version node $node is not defined"
  grep -v " A $node\(@@$node\)\{0,1\}\$" "$tmp/rest" >"$tmp/rest.next" || true
  mv "$tmp/rest.next" "$tmp/rest"
done <"$tmp/nodes"
awk '$2 != "T" || $3 !~ /@@/ { print }' "$tmp/rest" >"$tmp/odd"
if [ -s "$tmp/odd" ]; then
  fail "symbols that are not versioned functions:"
  cat "$tmp/odd" >&2
fi
awk '$2 == "T" && $3 ~ /@@/ { split($3, v, "@@"); print v[1], v[2] }' "$tmp/rest" |
  LC_ALL=C sort >"$tmp/exported_nodes"
if ! cmp -s "$tmp/map_nodes" "$tmp/exported_nodes"; then
  fail "exported functions or their version nodes differ from $map (< script, > library):"
  diff "$tmp/map_nodes" "$tmp/exported_nodes" >&2 || true
fi
cut -d' ' -f1 "$tmp/exported_nodes" >"$tmp/exported"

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

[ $status -eq 0 ] && echo "exports: $(wc -l <"$tmp/exported") functions of $(tr '\n' ' ' <"$tmp/nodes")SONAME $got: ok"
exit $status
