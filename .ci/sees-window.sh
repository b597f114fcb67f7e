#!/usr/bin/env bash
# Starts ./scripts/run.sh in the clone given and waits (bounded) for a window titled "kavo".
#   sees-window.sh CLONE
set -euo pipefail
clone=$1

# Without a display it says so in one line and fails, before building anything.
if said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$clone/scripts/run.sh" 2>&1); then
    echo "run.sh without a display succeeded" >&2; exit 1
fi
[[ $(wc -l <<<"$said") -eq 1 && $said == *display* ]] || { echo "run.sh without a display said: $said" >&2; exit 1; }

log=$(mktemp)
setsid "$clone/scripts/run.sh" >"$log" 2>&1 </dev/null &
run=$!
stop() { kill -- "-$run" 2>/dev/null || true; wait "$run" 2>/dev/null || true; rm -f "$log"; }
trap stop EXIT
# The clone builds first: allow it the time of a full build.
for ((try = 0; try < 3600; try++)); do
    if xdotool search --onlyvisible --name '^kavo$' >/dev/null 2>&1; then
        echo "the kavo window is on the screen"
        exit 0
    fi
    kill -0 "$run" 2>/dev/null || { echo "run.sh ended without a window:" >&2; tail -n 40 "$log" >&2; exit 1; }
    sleep 0.5
done
echo "no kavo window after 30 minutes:" >&2
tail -n 40 "$log" >&2
exit 1
