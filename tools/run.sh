#!/usr/bin/env bash
# Starts the program. Without a display it runs under a virtual X server.
set -euo pipefail
program=$1
shift
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
echo "run: no display; starting under Xvfb" >&2
export NO_AT_BRIDGE=1
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$@"
