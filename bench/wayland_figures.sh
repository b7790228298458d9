#!/bin/bash
# Recording 1080p60 on the two headless Wayland desktops and on Xvfb, one after another in one run:
# the CPU of `tarnwick record` and of its ffmpeg from 5 s to 55 s into a 60-second take while the
# pointer moves, and the frames dropped. Needs the team's test beds (TARNWICK_WAYLAND_BEDS, else
# ../shared/wayland beside the source tree) and a release build.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
beds=${TARNWICK_WAYLAND_BEDS:-$top/../shared/wayland}
[ -d "$beds" ] || beds=/work/shared/wayland
binary="$top/build/release/src/app/tarnwick"
S="$beds/sway/testbed.sh"
G="$beds/gnome/gnomebed.sh"
work=$(mktemp -d /tmp/tarnwick-wayland-figures-XXXXXX)
chmod 755 "$work"
mkdir -m 777 "$work/library"
trap '"$S" down "$work/sway" >/dev/null 2>&1; "$G" down "$work/gnome" >/dev/null 2>&1; kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
xvfb=

ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# CPU of the newest `tarnwick record` and of the newest ffmpeg over 50 s, in percent of one core.
measure() {
  sleep 5
  local t f t0 f0
  t=$(pgrep -n -f "tarnwick record"); f=$(pgrep -n -x ffmpeg)
  t0=$(ticks "$t"); f0=$(ticks "$f")
  sleep 50
  echo "$1: tarnwick $(( ($(ticks "$t") - t0) / 50 ))%, ffmpeg $(( ($(ticks "$f") - f0) / 50 ))% of one core"
}
record() { "$@" env TARNWICK_LIBRARY="$work/library" "$binary" record --seconds 60 --no-microphone 2>&1 | grep Recorded; }

"$S" up "$work/sway" >/dev/null 2>&1 || { echo "the sway desktop did not come up"; exit 1; }
gcc -O2 -o "$work/vptr" "$beds/sway/vptr/vptr.c" "$beds/sway/vptr/virtual-pointer-protocol.c" -I"$beds/sway/vptr" \
  -lwayland-client
( for i in $(seq 1300); do echo "move $((100 + (i * 17) % 1700)) $((100 + (i * 7) % 900))"; echo "sleep 50"; done ) |
  "$S" run "$work/sway" "$work/vptr" - >/dev/null 2>&1 &
record "$S" run "$work/sway" & measure sway; wait
"$S" down "$work/sway" >/dev/null 2>&1

"$G" up "$work/gnome" >/dev/null 2>&1 || { echo "the GNOME desktop did not come up"; exit 1; }
mkdir -p "$work/gnome/config/tarnwick"
cp "$work/gnome/restore_token" "$work/gnome/config/tarnwick/screen-share-token"
chown -R --reference="$work/gnome" "$work/gnome/config/tarnwick" 2>/dev/null
( for i in $(seq 200); do "$G" input "$work/gnome" "move $((100 + (i * 170) % 1700)) $((100 + (i * 70) % 900)) sleep 300"; done ) \
  >/dev/null 2>&1 &
mover=$!
record "$G" run "$work/gnome" & measure gnome; wait %2 2>/dev/null
kill $mover 2>/dev/null
"$G" down "$work/gnome" >/dev/null 2>&1

Xvfb :77 -screen 0 1920x1080x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
( for i in $(seq 1200); do DISPLAY=:77 xdotool mousemove $((100 + (i * 17) % 1700)) $((100 + (i * 7) % 900)); sleep 0.05; done ) \
  >/dev/null 2>&1 &
mover=$!
record env DISPLAY=:77 TARNWICK_CAPTURE=x11 & measure "xvfb (X11)"; wait %2 2>/dev/null
kill $mover 2>/dev/null
