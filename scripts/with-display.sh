#!/usr/bin/env bash
# Runs a command with a private Xvfb display and a private session bus (no service activation:
# nothing installed on the machine is started by a call to its name).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
# Xvfb picks a free display itself and writes its number once it is ready for clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 600); do
  [ -s "$dir/display" ] && grep -q . "$dir/display" && break
  kill -0 $xvfb 2>/dev/null || break
  sleep 0.05
done
num=$(head -n1 "$dir/display" | tr -dc 0-9)
[ -n "$num" ] || { echo "with-display: Xvfb did not start within 30 s" >&2; exit 1; }
export DISPLAY=":$num"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
dbus-run-session --config-file="$here/session-bus.conf" -- "$@"
