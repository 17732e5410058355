#!/usr/bin/env bash
# Runs a command on a private headless X display (Xvfb) inside its own D-Bus session, so that GUI
# tests never touch the developer's desktop and parallel runs never share a display.
set -euo pipefail

display_file=$(mktemp)
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -f "$display_file"
}
trap cleanup EXIT

# -displayfd picks a free display number itself and reports it once the server accepts clients.
Xvfb -displayfd 3 -screen 0 "${PELSOR_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$display_file" ] || { echo "with-xvfb: Xvfb did not report a display" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$display_file")"
export NO_AT_BRIDGE=1
# Not exec: the trap must stop Xvfb afterwards.
dbus-run-session -- "$@"
