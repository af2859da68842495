#!/usr/bin/env bash
# How much sooner the GStreamer element pushes a media object now that it
# pushes it at its last byte (its bytes add up to its Media Object Size)
# rather than when the next object of its stream begins. Both moments are
# places in the file: the packet of the object's last payload, and the
# packet of the first payload of the next object of its stream. Per stream
# of each file: how many packets later the old rule pushed, how much later
# in send time (the packets' Send Time), and how many objects of any stream
# ended in between. The last object of each stream (pushed at the end of
# the data by both rules) is left out.
# Usage: scripts/object-latency.sh [FILE...] (default: the corpus files).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/asfdemux ] || bash scripts/build.sh
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(tests/data/*.asf tests/data/*.wmv)
exec python3 - "${files[@]}" <<'EOF'
import json, statistics, subprocess, sys

def run(*args):
    return subprocess.run(["build/bin/asfdemux", *args], check=True, capture_output=True,
                          text=True).stdout

def send_times(path, info):
    """The Send Time of each packet, read from its head."""
    head, size = info["header_size"] + 50, info["file"]["max_packet_size"]
    count = info["file"]["stored"]["data_packets_count"]
    data = open(path, "rb").read()
    widths = [0, 1, 2, 4]
    out = []
    for k in range(count):
        p = head + k * size
        flags = data[p]; p += 1
        if flags & 0x80:
            p += flags & 0x0F
            flags = data[p]; p += 1
        p += 1  # Property Flags
        p += widths[(flags >> 5) & 3] + widths[(flags >> 1) & 3] + widths[(flags >> 3) & 3]
        out.append(int.from_bytes(data[p:p + 4], "little"))
    return out

print(f"{'file':24s} {'stream':>6s} {'objects':>7s} {'packets sooner':>16s} "
      f"{'ms sooner':>16s} {'objects sooner':>16s}")
print(f"{'':24s} {'':6s} {'':7s} {'mean':>7s} {'max':>8s} {'mean':>7s} {'max':>8s} "
      f"{'mean':>7s} {'max':>8s}")
for path in sys.argv[1:]:
    info = json.loads(run("info", path, "--json"))
    sends = send_times(path, info)
    # Objects in the order they begin, with the packet of their last payload.
    objects = {}  # (stream, media object, first packet) -> [first packet, last packet]
    order = []
    for line in run("payloads", path, "--jsonl").splitlines():
        p = json.loads(line)
        if p.get("record") != "payload":
            continue  # a fault
        key = (p["stream"], p["media_object"])
        if p["offset"] == 0 or key not in objects:
            objects[key] = [p["packet"], p["packet"]]
            order.append((p["stream"], key, objects[key]))
        objects[key][1] = p["packet"]
    ends = sorted(o[2][1] for o in order)
    by_stream = {}
    for s, key, span in order:
        by_stream.setdefault(s, []).append(span)
    for s, spans in sorted(by_stream.items()):
        packets, ms, between = [], [], []
        for this, nxt in zip(spans, spans[1:]):
            old, new = nxt[0], this[1]  # the next one's first packet; this one's last
            packets.append(old - new)
            ms.append(sends[old] - sends[new])
            # objects of any stream whose last payload lies in between
            between.append(sum(1 for e in ends if new < e <= old))
        if not packets:
            continue
        name = path.split("/")[-1][:24]
        print(f"{name:24s} {s:6d} {len(spans):7d} {statistics.mean(packets):7.2f} "
              f"{max(packets):8d} {statistics.mean(ms):7.1f} {max(ms):8d} "
              f"{statistics.mean(between):7.2f} {max(between):8d}")
EOF
