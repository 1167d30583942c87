#!/bin/sh
# Runs a command on an X display with a window manager: under its own Xvfb (1920 x 1080) when no
# display is given, and with openbox when no window manager runs there yet.
set -eu
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$@"
fi
export WEBKIT_DISABLE_COMPOSITING_MODE="${WEBKIT_DISABLE_COMPOSITING_MODE:-1}"
export NO_AT_BRIDGE="${NO_AT_BRIDGE:-1}"

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wm_pid=""
if ! wm_running; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  i=0
  while ! wm_running; do
    i=$((i + 1))
    if [ "$i" -gt 750 ]; then echo "openbox did not start" >&2; exit 1; fi
    sleep 0.02
  done
fi
status=0
"$@" || status=$?
if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
exit "$status"
