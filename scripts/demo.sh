#!/usr/bin/env bash
# A demo share on a machine without a display: a host shares a red Xvfb screen, a viewer on
# an Xvfb screen of its own joins by the direct link on loopback, and a screenshot of the
# viewer's screen is saved. Usage: scripts/demo.sh [glintway] [screenshot.png]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/linux-release/app/glintway}")
shot=$(realpath -m "${2:-demo-viewer.png}")
work=$(mktemp -d)
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The host: its own display (kept alive between clients), painted red.
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" sh -c \
  "xsetroot -solid red; LOCALAPPDATA='$work/host' exec '$program' --bind 127.0.0.1 --port 0 --duration 30 --no-audio" \
  2>"$work/host.txt" &
host_pid=$!
link=
for _ in $(seq 100); do
  link=$(sed -n 's/^invite link: //p' "$work/host.txt" | head -n 1)
  [ -n "$link" ] && break
  sleep 0.1
done
[ -n "$link" ] || { echo "the host did not start:" >&2; cat "$work/host.txt" >&2; exit 1; }
echo "host sharing; the viewer joins by the direct link"

# The viewer: its own display; the screenshot after it has had time to join and draw.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" sh -c \
  "LOCALAPPDATA='$work/viewer' LIBGL_ALWAYS_SOFTWARE=1 '$program' '$link' --duration 20 & viewer=\$!;
   sleep 15; import -window root '$shot'; wait \$viewer"
sed -n 's/^ *[0-9.]* INFO  main *\(joined .*\)/viewer: \1/p' "$work"/viewer/glintway/logs/*.log
echo "screenshot of the viewer's screen: $shot"
