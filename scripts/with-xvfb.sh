#!/usr/bin/env bash
# Runs a command under an Xvfb of its own (1920x1080, 24 bits, or XVFB_SCREEN, for example
# 1280x720x24) on a free display, so that GUI tests run in parallel and never touch the user's
# display. The server is stopped by its pid
# when the command ends; the command's exit status is passed on.
# Usage: scripts/with-xvfb.sh COMMAND [ARGS...]
set -uo pipefail

work=$(mktemp -d)
mkfifo "$work/display"
# -displayfd: Xvfb picks a free display and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1920x1080x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if ! read -r display <"$work/display" || [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
"$@"
exit $?
