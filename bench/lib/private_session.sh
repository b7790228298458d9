# A private X screen and a private sound server for the benchmark scripts, sourced by them. Each
# start adds what it started to the caller's cleanup, which `private_session_init` sets up with
# the working folder that is removed at the end (kept when KEEP is set).

private_session_init() {
  private_work=$1
  private_pids=()
  private_groups=()
  trap private_session_end EXIT
}

private_session_end() {
  kill "${private_pids[@]}" 2>/dev/null || true
  for group in "${private_groups[@]}"; do kill -- "-$group" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$private_work"
}

# Runs a command in the background until the end of the script.
private_background() {
  "$@" &
  private_pids+=($!)
}

# Xvfb with one screen of the given size (as "1280x720"); sets DISPLAY.
private_display() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$private_work/display" >/dev/null 2>&1 &
  private_pids+=($!)
  for _ in $(seq 100); do [ -s "$private_work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 "$private_work/display")"
  unset WAYLAND_DISPLAY
}

# A sound server with one null output, whose monitor is the default input; "pulseaudio" or
# "pipewire" (PipeWire, its session manager and its PulseAudio service, on a private session bus
# with their sockets in a private runtime folder). Sets PULSE_SERVER.
private_sound() {
  mkdir -p "$private_work/pulse"
  case "$1" in
    pulseaudio)
      pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false \
        --load="module-null-sink sink_name=nullsink" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$private_work/pulse/native" >/dev/null 2>&1 &
      private_pids+=($!)
      ;;
    pipewire)
      for program in pipewire wireplumber pipewire-pulse; do
        command -v "$program" >/dev/null ||
          { echo "$program is missing (apt-get install pipewire pipewire-pulse wireplumber)" >&2; exit 2; }
      done
      export XDG_RUNTIME_DIR="$private_work/runtime"
      mkdir -m 700 "$XDG_RUNTIME_DIR"
      setsid dbus-run-session -- sh -c 'pipewire & sleep 0.5; wireplumber & sleep 0.5; exec pipewire-pulse' \
        >/dev/null 2>&1 &
      private_groups+=($!)  # a process group of its own, stopped as a whole
      ln -s "$XDG_RUNTIME_DIR/pulse/native" "$private_work/pulse/native"
      ;;
    *) echo "the sound server is pulseaudio or pipewire" >&2; exit 2 ;;
  esac
  export PULSE_SERVER="unix:$private_work/pulse/native"
  for _ in $(seq 100); do [ -S "$private_work/pulse/native" ] && break; sleep 0.1; done
  sleep 0.3  # PipeWire's session manager links the null output a moment after the socket is there
}
