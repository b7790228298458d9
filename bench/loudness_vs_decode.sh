#!/usr/bin/env bash
# Measures the loudness of a 10-minute sound track and, side by side, ffmpeg decoding that
# sound track alone. Prints both wall times and their ratio.
set -euo pipefail
tarnwick=${1:?usage: loudness_vs_decode.sh path/to/tarnwick}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARNWICK_LIBRARY="$work/library"
take="$work/library/take"
mkdir -p "$take"
ffmpeg -v error -nostdin -y -f lavfi -i "color=c=gray:s=320x180:r=5" \
  -f lavfi -i "aevalsrc=exprs='0.3*sin(2*PI*220*t)*gt(sin(2*PI*0.2*t),0)':s=48000:c=mono" \
  -t 600 -c:v libx264 -preset ultrafast -c:a aac -b:a 192k -f mov "$take/screen.mov"
printf '{"duration": 600.0, "width": 320, "height": 180, "zooms": []}' > "$take/project.json"

ours=() floor=()
for round in 1 2 3; do
  start=$(date +%s.%N); "$tarnwick" measure take >/dev/null; end=$(date +%s.%N)
  ours+=("$(echo "$end - $start" | bc)")
  start=$(date +%s.%N); ffmpeg -v error -nostdin -i "$take/screen.mov" -map 0:a:0 -f null - ; end=$(date +%s.%N)
  floor+=("$(echo "$end - $start" | bc)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
o=$(median "${ours[@]}"); f=$(median "${floor[@]}")
echo "loudness of a 10-minute sound track, median of 3:"
echo "  tarnwick measure   ${o} s"
echo "  ffmpeg decode      ${f} s"
echo "  ratio              $(echo "scale=2; $o / $f" | bc)"
