#!/usr/bin/env bash
# Makes the benchmark input bench/data/bench.wmv with ffmpeg: 60 s of noisy
# 1280x720 WMV2 video at 12 Mbit/s and a 440 Hz WMA2 tone. The file is not
# committed; an existing one is kept. Installs ffmpeg when it is missing (as
# root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/data/bench.wmv
if [ -s "$out" ]; then
  echo "$out exists ($(stat -c %s "$out") bytes)"
  exit 0
fi

bash scripts/deps.sh --packages ffmpeg

mkdir -p bench/data
tmp="$out.part.wmv"
rm -f "$tmp"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=1280x720:rate=30:duration=60,noise=alls=60:allf=t" \
  -f lavfi -i sine=frequency=440:duration=60 \
  -c:v wmv2 -b:v 12M -maxrate 12M -bufsize 24M -c:a wmav2 -b:a 128k "$tmp"
mv "$tmp" "$out"
echo "$out: $(stat -c %s "$out") bytes"
