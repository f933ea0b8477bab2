#!/usr/bin/env bash
# Runs a command with a private Xvfb display and a private session bus.
set -euo pipefail
num=$(( (RANDOM % 400) + 100 ))
while [ -e "/tmp/.X11-unix/X$num" ] || [ -e "/tmp/.X$num-lock" ]; do num=$((num + 1)); done
Xvfb ":$num" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$num" ] && break; sleep 0.05; done
export DISPLAY=":$num"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
dbus-run-session -- "$@"
