#!/usr/bin/env bash
# The GStreamer element against GStreamer's own ASF demuxer (asfdemux, from
# gstreamer1.0-plugins-ugly, run as a black box), on bench/data/bench.wmv,
# in one process that runs the pipelines (build/bin/asfpushdemux_pipelines:
# RUNS plays to EOS after one to warm up, in THREADS threads):
#
# 1. CPU per data packet (user + system time of the process over the runs,
#    one thread), for each demuxer and for the same pipeline without one, in
#      push 4096   filesrc blocksize=4096 ! queue ! DEMUX
#      push 65536  filesrc blocksize=65536 ! queue ! DEMUX
#      pull        filesrc ! DEMUX            (the demuxer reads the file)
#    every demuxer pad to its own fakesink (sync=false async=false
#    enable-last-sample=false qos=false). A demuxer's own share is its
#    pipeline less the pipeline without one: push, filesrc ! queue !
#    fakesink at the same block size; pull, filesrc blocksize=262144 !
#    fakesink (the element reads 256 KiB blocks).
# 2. Concurrency: the wall time of four pipelines at once in one process
#    (four threads, each its own pipeline) against one, in each mode.
# Rounds are interleaved; figures are medians.
# Usage: scripts/bench-gst.sh [ROUNDS] [RUNS] (default 5 and 5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --packages gstreamer1.0-tools gstreamer1.0-plugins-base \
  gstreamer1.0-plugins-ugly libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
[ -x build/bin/asfdemux ] && [ -x build/bin/asfpushdemux_pipelines ] &&
  [ -e build/gst-plugins/libgstasfpushdemux.so ] || bash scripts/build.sh
bash scripts/make-bench-file.sh >/dev/null
export GST_PLUGIN_PATH="$PWD/build/gst-plugins"
exec python3 - "${1:-5}" "${2:-5}" <<'EOF'
import json, os, statistics, subprocess, sys

rounds, runs = int(sys.argv[1]), int(sys.argv[2])
big = "bench/data/bench.wmv"
demuxers = ["asfpushdemux", "asfdemux"]
modes = {"push 4096": 4096, "push 65536": 65536, "pull": 0}
sink = "fakesink sync=false async=false enable-last-sample=false qos=false"

info = json.loads(subprocess.run(["build/bin/asfdemux", "info", big, "--json"], check=True,
                                 capture_output=True, text=True).stdout)
packets = info["file"]["stored"]["data_packets_count"]

def pipeline(demux, block):
    src = f"filesrc location={big}"
    if demux is None:
        size = block if block else 262144
        return f"{src} blocksize={size} ! {'queue ! ' if block else ''}{sink}"
    if block:
        src += f" blocksize={block} ! queue"
    return f"{src} ! {demux} name=d d. ! {sink} d. ! {sink}"

def measure(threads, description):
    out = subprocess.run(["build/bin/asfpushdemux_pipelines", str(threads), str(runs),
                          description], check=True, capture_output=True, text=True).stdout.split()
    return float(out[1]), float(out[3])  # wall, cpu

print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
print(f"{rounds} rounds of {runs} runs, medians; {packets} packets in {big}")
print()
print("1. CPU per packet, ns (one thread); own = less the pipeline without a demuxer")
cpu = {(d, m): [] for d in demuxers + [None] for m in modes}
wall = {(d, m, t): [] for d in demuxers for m in modes for t in (1, 4)}
for _ in range(rounds):
    for m, block in modes.items():
        for d in demuxers + [None]:
            w, c = measure(1, pipeline(d, block))
            cpu[(d, m)].append(c / runs / packets * 1e9)
            if d is not None:
                wall[(d, m, 1)].append(w)
                wall[(d, m, 4)].append(measure(4, pipeline(d, block))[0])
print(f"{'mode':11s} {'asfpushdemux':>13s} {'asfdemux':>10s} {'no demuxer':>11s} "
      f"{'own: asfpushdemux':>18s} {'asfdemux':>9s} {'ratio':>6s}")
for m in modes:
    med = {d: statistics.median(cpu[(d, m)]) for d in demuxers + [None]}
    own = {d: med[d] - med[None] for d in demuxers}
    ratio = own["asfdemux"] / own["asfpushdemux"] if own["asfpushdemux"] > 0 else float("inf")
    print(f"{m:11s} {med['asfpushdemux']:13.0f} {med['asfdemux']:10.0f} {med[None]:11.0f} "
          f"{own['asfpushdemux']:18.0f} {own['asfdemux']:9.0f} {ratio:6.2f}")
print()
print("2. Wall time of one play, ms: one pipeline, four at once in one process")
print(f"{'mode':11s} {'demuxer':13s} {'one':>7s} {'four':>7s} {'four/one':>9s}")
for m in modes:
    for d in demuxers:
        a = statistics.median(wall[(d, m, 1)]) / runs * 1e3
        b = statistics.median(wall[(d, m, 4)]) / runs * 1e3
        print(f"{m:11s} {d:13s} {a:7.1f} {b:7.1f} {b / a:9.2f}")
print(f"load average {os.getloadavg()[0]:.1f} at the end")
EOF
