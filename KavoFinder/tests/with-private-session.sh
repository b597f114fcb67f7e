#!/usr/bin/env bash
# Runs a command in a private D-Bus session with throwaway XDG folders. The data folder
# holds a com.kavo.Kavo desktop entry whose program logs its arguments, and a D-Bus
# service file that starts a stand-in com.kavo.Kavo on demand; both write into
# $KAVO_TEST_LOG_DIR. Never touches the user's session, bus or folders.
#   KAVO_TEST_LOGGER=... KAVO_TEST_STAND_IN=... with-private-session.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
: "${KAVO_TEST_LOGGER:?}" "${KAVO_TEST_STAND_IN:?}"
command -v dbus-run-session >/dev/null || { echo "dbus-run-session is missing (scripts/setup.sh installs it)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavo-finder.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
mkdir -p "$scratch/home" "$scratch/config" "$scratch/cache" "$scratch/log" \
    "$scratch/data/applications" "$scratch/data/dbus-1/services"
cat >"$scratch/data/applications/com.kavo.Kavo.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=kavo
Exec="$KAVO_TEST_LOGGER" %U
ENTRY
cat >"$scratch/data/dbus-1/services/com.kavo.Kavo.service" <<SERVICE
[D-BUS Service]
Name=com.kavo.Kavo
Exec=$KAVO_TEST_STAND_IN
SERVICE

export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_DATA_HOME=$scratch/data
export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache KAVO_TEST_LOG_DIR=$scratch/log
export GIO_USE_VFS=local GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

status=0
dbus-run-session -- "$@" </dev/null || status=$?
exit "$status"
