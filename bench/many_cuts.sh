#!/usr/bin/env bash
# An export whose timeline has about 1,200 pauses cut (one of 0.5 s every 3 s of a one-hour take)
# against the same take exported without cuts, side by side. The take is small (320 × 180 at
# 10 frames a second) so that the sound's cut, not the picture, is what differs.
set -euo pipefail
tarnwick=${1:?usage: many_cuts.sh path/to/tarnwick}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=3600
for name in plain cut; do mkdir -p "$work/$name"; done
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=s=320x180:r=10" -f lavfi \
  -i "aevalsrc=exprs='0.4*sin(2*PI*440*t)*lt(mod(t,3),2.5)':s=48000:c=mono" -t "$seconds" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -f mov "$work/plain/screen.mov"
ln "$work/plain/screen.mov" "$work/cut/screen.mov"
python3 - "$work" "$seconds" <<'PY'
import json, sys
work, seconds = sys.argv[1], int(sys.argv[2])
base = {"duration": seconds, "width": 320, "height": 180, "zooms": []}
json.dump(base, open(f"{work}/plain/project.json", "w"))
cut = dict(base, blanks={"threshold_db": -45.0, "min_pause_secs": 1.0, "margin_secs": 0.25},
           cuts=[{"start": s + 2.5, "end": s + 3.0} for s in range(0, seconds, 3)])
json.dump(cut, open(f"{work}/cut/project.json", "w"))
PY
measure() { /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }
plain=$(measure "$tarnwick" export "$work/plain" --size 320 --fps 10 -o "$work/plain.mp4")
cut=$(measure "$tarnwick" export "$work/cut" --size 320 --fps 10 -o "$work/cut.mp4")
spans=$(( seconds / 3 ))
echo "one-hour take, $spans spans kept: ${cut} s; without cuts: ${plain} s; ratio $(echo "scale=3; $cut / $plain" | bc)"
ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 "$work/cut.mp4" | tr '\n' ' '; echo
