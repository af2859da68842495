#!/usr/bin/env bash
# CPU time of a whole GStreamer pipeline in push mode,
#   filesrc blocksize=65536 ! queue ! DEMUX ! fakesink sync=false async=false
# (every demuxer pad to its own fakesink) on bench/data/bench.wmv, for the
# asfpushdemux element of this build and for GStreamer's own ASF demuxer
# (asfdemux, from gstreamer1.0-plugins-ugly), in the same run, rounds
# interleaved. The process start-up is measured as the same pipeline on
# tests/data/av_wmv2.wmv (70 packets) and subtracted. Prints the medians, the
# CPU per packet and the ratio.
# Usage: scripts/bench-gst.sh [ROUNDS] (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --packages gstreamer1.0-tools gstreamer1.0-plugins-base \
  gstreamer1.0-plugins-ugly libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
[ -x build/bin/asfdemux ] && [ -e build/gst-plugins/libgstasfpushdemux.so ] || bash scripts/build.sh
bash scripts/make-bench-file.sh >/dev/null
export GST_PLUGIN_PATH="$PWD/build/gst-plugins"
exec python3 - "${1:-15}" <<'EOF'
import json, resource, statistics, subprocess, sys

rounds = int(sys.argv[1])
big, small = "bench/data/bench.wmv", "tests/data/av_wmv2.wmv"
demuxers = ["asfpushdemux", "asfdemux"]

def packets(path):
    info = json.loads(subprocess.run(["build/bin/asfdemux", "info", path, "--json"],
                                     check=True, capture_output=True, text=True).stdout)
    return info["file"]["stored"]["data_packets_count"]

def cpu(demux, path):
    sink = "fakesink sync=false async=false".split()
    cmd = ["gst-launch-1.0", "-q", "filesrc", "location=" + path, "blocksize=65536", "!",
           "queue", "!"]
    if demux is None:
        cmd += sink
    else:
        cmd += [demux, "name=d", "d.", "!"] + sink + ["d.", "!"] + sink
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

n = packets(big) - packets(small)
for d in demuxers:  # warm the registry and the page cache
    cpu(d, big)
runs = demuxers + [None]
times = {(d, p): [] for d in runs for p in (big, small)}
for _ in range(rounds):
    for d in runs:
        for p in (big, small):
            times[(d, p)].append(cpu(d, p))

net = {}
for d in runs:
    whole = statistics.median(times[(d, big)])
    start = statistics.median(times[(d, small)])
    net[d] = whole - start
    name = d or "(no demuxer)"
    print(f"{name:13s} whole {whole*1000:8.1f} ms  start-up {start*1000:6.1f} ms  "
          f"net {net[d]*1000:8.1f} ms  {net[d]/n*1e9:8.0f} ns/packet")
print(f"{n} packets (benchmark file less start-up file), {rounds} rounds, "
      "medians of user+system CPU time")
print(f"whole pipeline, asfdemux / asfpushdemux CPU per packet: "
      f"{net['asfdemux']/net['asfpushdemux']:.2f}")
own = {d: net[d] - net[None] for d in demuxers}
print(f"demuxer's own share (less the pipeline without one): asfpushdemux "
      f"{own['asfpushdemux']/n*1e9:.0f} ns/packet, asfdemux {own['asfdemux']/n*1e9:.0f} "
      f"ns/packet, ratio {own['asfdemux']/own['asfpushdemux']:.2f}")
EOF
