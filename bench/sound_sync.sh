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
work=$(mktemp -d)
pids=()
groups=()
trap 'kill "${pids[@]}" 2>/dev/null; for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null; done; rm -rf "$work"' EXIT
export TARNWICK_LIBRARY="$work/library"

case "$server" in
  pulseaudio)
    mkdir -p "$work/pulse"
    pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false \
      --load="module-null-sink sink_name=nullsink" \
      --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" >/dev/null 2>&1 &
    pids+=($!)
    ;;
  pipewire)
    for program in pipewire wireplumber pipewire-pulse; do
      command -v "$program" >/dev/null ||
        { echo "sound_sync.sh: $program is missing (apt-get install pipewire pipewire-pulse wireplumber)" >&2; exit 2; }
    done
    # PipeWire, its session manager and its PulseAudio service on a private session bus, with
    # their sockets in a private runtime folder. Without a sound card it plays into a null sink.
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    setsid dbus-run-session -- sh -c 'pipewire & sleep 0.5; wireplumber & sleep 0.5; exec pipewire-pulse' \
      >/dev/null 2>&1 &
    groups+=($!)  # a process group of its own, stopped as a whole
    mkdir -p "$work/pulse" && ln -s "$XDG_RUNTIME_DIR/pulse/native" "$work/pulse/native"
    ;;
  *) echo "sound_sync.sh: the server is pulseaudio or pipewire" >&2; exit 2 ;;
esac
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
unset WAYLAND_DISPLAY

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
