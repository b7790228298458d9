#!/usr/bin/env bash
# How far a recording's sound sits from its picture, on a private PulseAudio server or a private
# PipeWire (with its PulseAudio service, as most desktops now run it). The flash puppet flashes the
# screen white exactly when each of its tones is heard, six times, while `tarnwick record` takes
# the screen and what the default output plays. For each take, prints every flash's time minus
# its tone's time in the movie: a take whose sound came out late shows the same negative offset at
# every tone.
#
#   sound_sync.sh path/to/tarnwick [TAKES] [pulseaudio|pipewire]
# The flash puppet is looked for beside the benchmarks (bench/flash_puppet), or at $PUPPET.
set -euo pipefail
tarnwick=$(realpath "${1:?usage: sound_sync.sh path/to/tarnwick [TAKES] [pulseaudio|pipewire]}")
takes=${2:-4}
server=${3:-pulseaudio}
puppet=${PUPPET:-$(dirname "$tarnwick")/../../bench/flash_puppet}
source "$(dirname "$0")/lib/private_session.sh"
private_session_init "$(mktemp -d)"
work=$private_work
export TARNWICK_LIBRARY="$work/library"
private_sound "$server"
private_display 640x360

# Onsets, one per line: the times at which a column of numbers rises above `level` after at least
# `gap` seconds below it. Each line of input is "time value".
onsets() {
  awk -v level="$1" -v gap="$2" '
    { if ($2 > level) { if (!seen || $1 - last_low_start >= gap && was_low) print $1; seen = 1; was_low = 0 }
      else { if (!was_low) last_low_start = $1; was_low = 1 } }'
}

for take_number in $(seq "$takes"); do
  "$tarnwick" record --seconds 7 </dev/null 2>/dev/null >"$work/take" &
  recording=$!
  sleep 1
  "$puppet" flash 6 >/dev/null
  wait "$recording"
  movie="$(head -1 "$work/take")/screen.mov"
  ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$movie" | tr -d , >"$work/times"
  ffmpeg -v error -nostdin -i "$movie" -map 0:v -fps_mode passthrough -vf scale=1:1,format=gray -f rawvideo - |
    od -An -v -tu1 -w1 | paste -d' ' "$work/times" - | onsets 200 0.1 >"$work/flashes"
  ffmpeg -v error -nostdin -i "$movie" -map 0:a -ac 1 -ar 48000 -f f32le - | od -An -v -f -w4 |
    awk '{ v = $1 < 0 ? -$1 : $1; print NR / 48000, v }' | onsets 0.05 0.1 >"$work/tones"
  paste -d' ' "$work/flashes" "$work/tones" |
    awk -v take="$take_number" '{ line = line sprintf(" %+.0f", ($1 - $2) * 1000) }
      END { print "take " take ": flash minus tone, ms:" line }'
done
