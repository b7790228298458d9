#!/usr/bin/env bash
# Exports the 20-second demo take at 1080p60 and, side by side, runs the floor for that work: one
# ffmpeg that decodes, scales, pads and encodes the same movie with the same encoder arguments.
# Prints both wall times, their ratio, the export's speed against real time, and peak memory.
# The floor never zooms, and x264 works harder on zooming pictures: the same take with its zooms
# taken out is exported too, which shows what the pipeline itself costs.
set -euo pipefail
tarnwick=${1:?usage: export_vs_floor.sh path/to/tarnwick}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARNWICK_LIBRARY="$work/library"

take=$("$tarnwick" demo --seconds 20)
movie="$take/screen.mov"
unzoomed="$work/library/unzoomed"
cp -r "$take" "$unzoomed"
python3 -c 'import json, sys
path = sys.argv[1]
project = json.load(open(path))
project["zooms"] = []
json.dump(project, open(path, "w"))' "$unzoomed/project.json"
seconds=20

measure() {  # prints "wall_seconds peak_kilobytes" of a command
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}

ours=() plain=() floor=()
for round in 1 2 3; do
  read -r wall memory < <(measure "$tarnwick" export "$take" --size 1920 --fps 60 -o "$work/ours.mp4")
  ours+=("$wall"); ours_memory=$memory
  read -r wall memory < <(measure "$tarnwick" export "$unzoomed" --size 1920 --fps 60 -o "$work/plain.mp4")
  plain+=("$wall")
  # The same output geometry as the export: content 1790 × 1006 centred on 1920 × 1080.
  read -r wall memory < <(measure ffmpeg -v error -nostdin -y -i "$movie" \
    -vf "fps=60,scale=1790:1006:flags=bicubic,pad=1920:1080:65:37,scale=out_color_matrix=bt709:out_range=tv" \
    -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
    -c:v libx264 -preset veryfast -profile:v high -b:v 12441600 -c:a aac -b:a 192k -movflags +faststart \
    "$work/floor.mp4")
  floor+=("$wall"); floor_memory=$memory
done

median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
o=$(median "${ours[@]}"); p=$(median "${plain[@]}"); f=$(median "${floor[@]}")
echo "export of the demo take, 1080p60, median of 3:"
echo "  tarnwick export  ${o} s   peak ${ours_memory} KB   ($(echo "scale=2; $seconds / $o" | bc)x real time)"
echo "  ffmpeg floor     ${f} s   peak ${floor_memory} KB"
echo "  ratio            $(echo "scale=2; $o / $f" | bc)"
echo "  without zooms    ${p} s   ratio $(echo "scale=2; $p / $f" | bc)"
