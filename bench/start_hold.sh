#!/usr/bin/env bash
# How long a recording holds its first frame before the picture moves. A moving test picture
# (ffplay, 60 frames a second, in the top left corner) plays while `tarnwick record` takes three
# seconds; the movie's frames over that corner are compared from the start. Prints how many
# leading frames repeat the first one, and the longest run of repeated frames in the first
# second and a half.
#
#   start_hold.sh path/to/tarnwick          on a private Xvfb and a private sound server
#   start_hold.sh path/to/tarnwick --here   on this desktop ($DISPLAY) and its sound server
# Both record the microphone, whose opening is one suspect of a held start. On a busy machine the
# test picture itself can stall for a few frames while the recording starts; `take_timing_figures`
# times the first frame against a clock on the screen instead.
set -euo pipefail
tarnwick=${1:?usage: start_hold.sh path/to/tarnwick [--here]}
here=${2:-}
source "$(dirname "$0")/lib/private_session.sh"
private_session_init "$(mktemp -d)"
export TARNWICK_LIBRARY="$private_work/library"

if [ "$here" != "--here" ]; then
  private_sound pulseaudio
  private_display 1280x720
fi

private_background ffplay -loglevel error -an -noborder -left 0 -top 0 -f lavfi -i "testsrc2=s=640x360:r=60" \
  >/dev/null 2>&1
sleep 2
xdotool mousemove 320 180 2>/dev/null || true  # the display under the pointer is recorded
take=$("$tarnwick" record --seconds 3 --fps 60 2>/dev/null | head -1)

ffmpeg -v error -nostdin -i "$take/screen.mov" -vf "crop=640:360:0:0" -frames:v 90 -f framemd5 - |
  grep -v '^#' | awk -F', *' '
    { sum = $NF; if (NR == 1) first = sum
      if (NR > 1 && sum == last) run++; else run = 1
      if (run > longest) { longest = run; at = NR - run }
      if (leading_done == 0 && sum == first) leading++; else leading_done = 1
      last = sum }
    END { printf "first frame shown %d times (%.0f ms); longest run of one frame in the first 1.5 s: %d (%.0f ms) from frame %d\n",
                 leading, leading * 1000 / 60, longest, longest * 1000 / 60, at }'
