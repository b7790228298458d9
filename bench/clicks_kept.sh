#!/usr/bin/env bash
# Presses lost by the pointer logger: 200 clicks (press and release sent together, as a touchpad's
# tap is) at random places and with random pauses, during a recording of a private Xvfb that ends
# (Ctrl-C) a second after the last click, about 30 seconds in. Prints how many "events.json" holds.
set -euo pipefail
tarnwick=${1:?usage: clicks_kept.sh path/to/tarnwick}
source "$(dirname "$0")/lib/private_session.sh"
private_session_init "$(mktemp -d)"
work=$private_work
private_display 1280x720
export TARNWICK_LIBRARY="$work/library"

"$tarnwick" record --seconds 120 --no-microphone >"$work/take" 2>/dev/null &
recording=$!
sleep 2
for _ in $(seq 200); do
  button=$(( RANDOM % 2 == 0 ? 1 : 3 ))
  xdotool mousemove $(( RANDOM % 1280 )) $(( RANDOM % 720 )) click "$button"
  sleep "0.0$(( RANDOM % 9 ))"
done
sleep 1
kill -INT "$recording"
wait "$recording"
take=$(head -1 "$work/take")
kept=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["clicks"]))' "$take/events.json")
length=$(python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["duration"]))' "$take/project.json")
[ -n "${KEEP:-}" ] && echo "$take"
echo "clicks kept of 200 quick clicks during a ${length} s recording: $kept (lost: $(( 200 - kept )))"
