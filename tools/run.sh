#!/usr/bin/env bash
# Starts the program. With a display it simply runs. Without one it runs on a private Xvfb
# display, waits for the main window, writes a screenshot of it next to the program
# (screenshot.png) and ends the program again.
set -euo pipefail
program=$1
shift
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
shot="$(dirname "$program")/screenshot.png"
screenshot="$(dirname "$program")/tools/screenshot/screenshot"
echo "run: no display; starting under Xvfb" >&2
# Room for the main window's 1920 × 1080 and the menu bar.
export PELSOR_XVFB_SCREEN=1920x1200x24
exec "$here/with-xvfb.sh" bash -c '
  set -u
  program=$1 shot=$2 screenshot=$3
  shift 3
  "$program" "$@" &
  pid=$!
  window=""
  for _ in $(seq 1 200); do
    window=$(xdotool search --name "^Vantreck Pelsor$" 2>/dev/null | head -n1) && [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; exit $?; }
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "run: the main window did not appear" >&2
    kill "$pid"; exit 1
  fi
  sleep 3   # let the page load and paint
  "$screenshot" "$shot" "$window" && echo "run: screenshot of the main window: $shot"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
' run "$program" "$shot" "$screenshot" "$@"
