#!/usr/bin/env bash
# Runs a command against a throwaway Secret Service: a private D-Bus session with its own
# gnome-keyring under a fresh HOME, so a test never sees or changes the user's keyring.
# Works without a display, without a terminal and as root.
#   with-private-keyring.sh PROGRAM [ARGUMENTS...]
set -euo pipefail

if [[ ${1-} == --inside-session ]]; then
    shift
    log=$XDG_RUNTIME_DIR/keyring.log
    # The login keyring's password comes on stdin. It must not be empty: with an empty one
    # the daemon tries to prompt. --foreground keeps the daemon our child, so we reap it.
    printf %s kavo-test-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
    daemon=$!
    trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

    has_owner() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
    }
    for ((try = 0; try < 400; try++)); do  # at most about 20 s
        has_owner && break
        if ! kill -0 "$daemon" 2>/dev/null; then
            echo "gnome-keyring-daemon ended before it took its bus name:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.05
    done
    if ! has_owner; then
        echo "gnome-keyring-daemon did not take org.freedesktop.secrets in time:" >&2
        cat "$log" >&2
        exit 1
    fi
    status=0
    "$@" || status=$?
    exit "$status"
fi

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavo-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
mkdir "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_DATA_HOME=$scratch/data
export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK SECRET_BACKEND

status=0
dbus-run-session -- bash "${BASH_SOURCE[0]}" --inside-session "$@" </dev/null || status=$?
exit "$status"
