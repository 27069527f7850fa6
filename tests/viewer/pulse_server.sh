#!/usr/bin/env bash
# Starts or stops a private PulseAudio server with a null sink for the Windows sound tests (Wine's
# sound driver talks to it through PULSE_SERVER). Usage: pulse_server.sh start|stop <folder>
set -u
cmd=$1
dir=$2
case "$cmd" in
  start)
    rm -rf "$dir" && mkdir -p "$dir"
    XDG_RUNTIME_DIR="$dir" HOME="$dir" nohup pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
      --disable-shm=yes --log-target=stderr --log-level=error \
      -L "module-null-sink sink_name=glw_wine rate=48000" \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" >"$dir/log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 1 100); do
      PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1 && exit 0
      sleep 0.1
    done
    echo "the private PulseAudio server did not start" >&2
    cat "$dir/log" >&2
    exit 1
    ;;
  stop)
    [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null
    exit 0
    ;;
esac
exit 2
