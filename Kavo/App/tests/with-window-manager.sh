#!/usr/bin/env bash
# Runs a command with a window manager (openbox) on $DISPLAY, so windows are framed, placed
# and focused as on a desktop. Meant to run inside with-desktop-session.sh.
#   with-window-manager.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
command -v openbox >/dev/null || { echo "openbox is missing (scripts/setup.sh installs it)" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || { echo "no DISPLAY" >&2; exit 1; }

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
cleanup() { kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; }
trap cleanup EXIT
for ((try = 0; try < 400; try++)); do  # at most about 20 s
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm" 2>/dev/null || { echo "openbox ended" >&2; exit 1; }
    sleep 0.05
done
status=0
"$@" || status=$?
exit "$status"
