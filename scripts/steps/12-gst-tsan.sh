#!/usr/bin/env bash
# The GStreamer element's concurrent tests under ThreadSanitizer (GCC's,
# in build-tsan/): four pipelines at once, two damaged files at once with
# another thread writing to standard error, and push-mode seeks (a seek
# event's thread against the streaming thread). Fails on any report on the
# element's own state: both accesses in the element's code (gst/, the
# library, tools/describe), or one of them on memory the element owns (its
# globals, what it allocates itself).
#
# GLib and GStreamer are not instrumented: their locks (futexes) and
# reference counts are invisible to TSan, which reports a race wherever
# they hand an object from one thread to another: a buffer another element
# filled and a queue handed over, a buffer the element pushed and another
# thread frees. Those are counted, not failed on. The element tells TSan
# what it relies on for its own memory (gst/tsan.h): its use of the object
# lock, the order of a state change before streaming, the pads before the
# queries that come through them, the payload pieces it publishes.
# Skipped when GStreamer's development packages or GCC's TSan are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
if ! pkg-config --exists gstreamer-1.0 gstreamer-app-1.0 2>/dev/null; then
  echo "GStreamer development packages not installed: TSan run skipped"
  exit 0
fi
if ! echo 'int main(){return 0;}' | g++ -fsanitize=thread -x c++ - -o /dev/null 2>/dev/null; then
  echo "no ThreadSanitizer runtime for g++: TSan run skipped"
  exit 0
fi
# GCC's TSan runtime is a shared library, so the plugin links without it
# being in the test program first. (CC and CXX choose the compilers of a
# new build-tsan only.)
CC=gcc CXX=g++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DASF_DEMUX_BUILD_BENCH=OFF -DASF_DEMUX_BUILD_EXAMPLES=OFF \
  "-DCMAKE_C_FLAGS=-fsanitize=thread" "-DCMAKE_CXX_FLAGS=-fsanitize=thread -DGST_TEST_SANITIZED=1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread >/dev/null
# The build runs the tests' program to list its tests (and GStreamer scans
# every installed plugin in it): TSan neither reports nor fails there.
TSAN_OPTIONS="report_bugs=0 exitcode=0" \
  cmake --build build-tsan --target gstasfpushdemux asfpushdemux_tests asfdemux
ldd build-tsan/bin/asfpushdemux_tests | grep -q libtsan || {
  echo "build-tsan/bin/asfpushdemux_tests is not built with ThreadSanitizer" >&2
  exit 1
}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# GLib's slice allocator reuses memory across threads behind TSan's back:
# plain malloc instead.
G_SLICE=always-malloc \
  TSAN_OPTIONS="log_path=$logs/tsan halt_on_error=0 report_signal_unsafe=0 exitcode=0" \
  build-tsan/bin/asfpushdemux_tests \
  --gtest_filter='Concurrency.*:Files/Seek.StartsWhereTheFlagsSayAndPlaysOn/*_push_50_*:Http.ASeek*'
python3 - "$root" "$logs" <<'EOF'
import glob, re, sys

root, logs = sys.argv[1], sys.argv[2]
mine = (root + "/gst/", root + "/src/", root + "/tools/")
gnome = ("libglib-2.0", "libgobject-2.0", "libgstreamer-1.0", "libgstbase-1.0", "libgstapp-1.0")

def ours(path):
    return path.startswith(mine) and not path.startswith(root + "/gst/tests/")

def sections(report):
    """The report's parts: its title, its accesses ("Read ...", "Write ...",
    "Previous ..."), "Location ...", "Mutex ...", "Thread ..."."""
    return re.split(r"\n  (?=[A-Z])", report)

def frames(section):
    """(source path, module) of each frame: "#N function (args) PATH (MODULE+0x...)"."""
    out = []
    for line in section.split("\n"):
        line = line.strip()
        if not line.startswith("#") or " (" not in line:
            continue
        head, module = line.rsplit(" (", 1)
        out.append((head.split()[-1], module.split("+")[0]))
    return out

def top(section):
    f = frames(section)
    return f[0][0] if f else ""

def own_memory(location):
    """Memory of the element: one of its globals, or allocated by its code
    without GLib or GStreamer on the way (a GstBuffer it asked for is
    GStreamer's memory, handed between threads by GStreamer)."""
    if location.startswith("Location is global"):
        return "libgstasfpushdemux" in location.split("\n")[0]
    f = frames(location)
    return any(ours(path) for path, _ in f) and not any(
        module.startswith(gnome) for _, module in f)

reports = []
for path in glob.glob(logs + "/tsan.*"):
    reports += [r for r in open(path).read().split("==================\n") if "WARNING:" in r]
counted = []
for r in reports:
    parts = sections(r)
    accesses = [p for p in parts if p.startswith(("Read", "Write", "Atomic", "Previous"))]
    location = next((p for p in parts if p.startswith("Location")), "")
    mine_accesses = [a for a in accesses if ours(top(a))]
    if not mine_accesses:
        continue
    if len(mine_accesses) == len(accesses) or own_memory(location):
        counted.append(r)
print(f"ThreadSanitizer: {len(reports)} reports, {len(counted)} on the element's own state "
      "(both accesses in its code, or one in its code on its own memory)")
for r in counted:
    print("==================\n" + r)
sys.exit(1 if counted else 0)
EOF
