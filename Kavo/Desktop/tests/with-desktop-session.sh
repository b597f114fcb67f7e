#!/usr/bin/env bash
# Runs a command on a throwaway desktop: its own Xvfb (display chosen by the server) and a
# private D-Bus session whose only activatable services are the ones in $KAVO_TEST_SERVICES,
# under a fresh HOME, so a test never sees or starts the user's notification server or file manager.
#   with-desktop-session.sh PROGRAM [ARGUMENTS...]
set -euo pipefail

for tool in dbus-daemon dbus-run-session Xvfb; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavo-desktop.XXXXXX")
xvfb=
cleanup() {
    if [[ -n $xvfb ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 700 "$scratch/runtime"
mkdir "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/services"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for ((try = 0; try < 400; try++)); do  # at most about 20 s
    [[ -s $scratch/display ]] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb ended:" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
[[ -s $scratch/display ]] || { echo "Xvfb gave no display number in time" >&2; exit 1; }

cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export DISPLAY=:$(head -n 1 "$scratch/display")
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_DATA_HOME=$scratch/data
export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
export KAVO_TEST_SERVICES=$scratch/services
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP

status=0
dbus-run-session --config-file="$scratch/session.conf" -- "$@" </dev/null || status=$?
exit "$status"
