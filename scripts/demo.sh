#!/usr/bin/env bash
# A demo share on a machine without a display: a host shares an Xvfb screen of 1280x720 with
# moving content (scripts/moving_desktop.py), a viewer on an Xvfb screen of its own joins by the
# direct link on loopback, a screenshot of the viewer's screen is saved near the end, and the
# latency table of both traces is printed (scripts/latency.py).
# Usage: scripts/demo.sh [--seconds S] [--traces DIR] [--fps N] [glintway] [screenshot.png]
#   --seconds S   how long the viewer watches (20 by default; at least 10)
#   --traces DIR  keep the host's and the viewer's trace there (host.csv, viewer.csv)
#   --fps N       the host's frame-rate cap (by default the screen's refresh rate, above the
#                 content's 30 moves a second)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=20
traces=
fps=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --traces) traces=$2; shift 2 ;;
    --fps) fps=(--fps "$2"); shift 2
      case "${fps[1]}" in '' | *[!0-9]*) echo "--fps: a whole number" >&2; exit 2 ;; esac ;;
    *) break ;;
  esac
done
case "$seconds" in '' | *[!0-9]*) echo "--seconds: a whole number of seconds" >&2; exit 2 ;; esac
[ "$seconds" -ge 10 ] || { echo "--seconds: at least 10" >&2; exit 2; }
program=$(realpath "${1:-build/linux-release/app/glintway}")
shot=$(realpath -m "${2:-demo-viewer.png}")
[ -x "$program" ] || { echo "no program at $program (bash scripts/run.sh --help builds it)" >&2; exit 1; }
mkdir -p "$(dirname "$shot")" && rm -f "$shot"  # never name an old screenshot as this run's
work=$(mktemp -d)
if [ -n "$traces" ]; then mkdir -p "$traces"; traces=$(realpath "$traces"); else traces=$work; fi
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then
    # Ask glintway to end (it writes its trace), then wait for its Xvfb to go.
    if [ -s "$work/host.pid" ]; then kill "$(cat "$work/host.pid")" 2>/dev/null || true; fi
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The host: its own display (kept alive between clients) with moving content. It runs longer
# than the viewer watches and is stopped as soon as the viewer is done.
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" sh -c \
  "python3 scripts/moving_desktop.py & moving=\$!; sleep 1
   LOCALAPPDATA='$work/host' '$program' --bind 127.0.0.1 --port 0 --duration $((seconds + 30)) ${fps[*]} --no-audio \
     --trace '$traces/host.csv' 2>'$work/host.txt' & echo \$! >'$work/host.pid'
   wait \$(cat '$work/host.pid'); kill \$moving; wait \$moving" >/dev/null 2>&1 &
host_pid=$!
link=
for _ in $(seq 150); do
  link=$(sed -n 's/^invite link: //p' "$work/host.txt" 2>/dev/null | head -n 1 || true)
  [ -n "$link" ] && break
  sleep 0.1
done
[ -n "$link" ] || { echo "the host did not start:" >&2; cat "$work/host.txt" >&2 2>/dev/null; exit 1; }
echo "host sharing a moving 1280x720 screen; a viewer joins by the direct link for $seconds s"

# The viewer: its own display; the screenshot after it has had time to join and draw.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" sh -c \
  "LOCALAPPDATA='$work/viewer' LIBGL_ALWAYS_SOFTWARE=1 '$program' '$link' --duration $seconds \
     --trace '$traces/viewer.csv' & viewer=\$!;
   sleep $((seconds - 5)); import -window root '$shot'; wait \$viewer; echo \$? >'$work/viewer.rc'" >/dev/null 2>&1
kill "$(cat "$work/host.pid")" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
host_pid=
status=0
viewer_log=$(ls "$work"/viewer/glintway/logs/*.log 2>/dev/null | head -n 1 || true)
if [ "$(cat "$work/viewer.rc" 2>/dev/null)" != 0 ]; then
  echo "the viewer did not end well; the end of its log:" >&2
  if [ -n "$viewer_log" ]; then tail -n 20 "$viewer_log" >&2; fi
  status=1
fi
if [ -n "$viewer_log" ]; then sed -n 's/^ *[0-9.]* INFO  main *\(joined .*\)/viewer: \1/p' "$viewer_log"; fi
python3 scripts/latency.py "$traces/host.csv" "$traces/viewer.csv" || status=1
if [ -s "$shot" ]; then echo "screenshot of the viewer's screen: $shot"; else echo "no screenshot was taken" >&2; status=1; fi
exit "$status"
