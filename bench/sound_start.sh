#!/usr/bin/env bash
# Whether a recording's sound keeps its first second whole. A steady 440 Hz tone plays into the
# default sound output while `tarnwick record` takes several short takes of what that output plays
# (its monitor). Any run of exact silence in a take's sound is silence that the recording put in
# while it followed the sound's time stamps: the tone itself never pauses. Prints, for each take, the
# silences (where and how long) and the sound's length beside the picture's.
#
#   sound_start.sh path/to/tarnwick [TAKES]          on a private Xvfb and a private sound server
#                                                    (PulseAudio, or SERVER=pipewire)
#   sound_start.sh path/to/tarnwick [TAKES] --here   on this desktop ($DISPLAY) and its sound server
# With --here the tone is heard on the speakers for the whole run.
set -euo pipefail
tarnwick=${1:?usage: sound_start.sh path/to/tarnwick [TAKES] [--here]}
takes=${2:-4}
here=${3:-}
source "$(dirname "$0")/lib/private_session.sh"
private_session_init "$(mktemp -d)"
work=$private_work
export TARNWICK_LIBRARY="$work/library"

if [ "$here" != "--here" ]; then
  private_sound "${SERVER:-pulseaudio}"
  private_display 640x360
fi

private_background ffmpeg -v fatal -nostdin -re -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=3600" \
  -af volume=0.3 -f pulse default
sleep 1

for take_number in $(seq "$takes"); do
  take=$("$tarnwick" record --seconds 4 --no-microphone --system-audio 2>/dev/null | head -1)
  picture=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$take/screen.mov")
  ffmpeg -v error -nostdin -i "$take/screen.mov" -map 0:a -ac 1 -ar 48000 -f f32le "$work/sound.raw"
  od -An -v -f -w4 "$work/sound.raw" | awk -v take="$take_number" -v picture="$picture" '
    function close_run() {
      if (quiet >= 48) silences = silences sprintf("%s%.0f ms at %.2f s", silences == "" ? "" : ", ", quiet / 48, (n - quiet) / 48000)
      quiet = 0
    }
    { value = $1 + 0; if (value < 1e-4 && value > -1e-4) quiet++; else close_run(); n++ }
    END { close_run()
          printf "take %s: sound %.3f s, picture %.3f s; silences: %s\n", take, n / 48000, picture, silences == "" ? "none" : silences }'
  rm -f "$work/sound.raw"
done
