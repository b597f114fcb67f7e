#!/usr/bin/env bash
# Installs what is missing, builds Kavo and starts it on the archives given:
#   ./scripts/run.sh [archive…]
set -euo pipefail

# The archives as the caller named them, before this script changes folder.
archives=()
for item in "$@"; do
    if [[ $item == /* || $item =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]]; then
        archives+=("$item")
    else
        archives+=("$PWD/$item")
    fi
done
cd "$(dirname "$0")/.."

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "kavo needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set" >&2
    exit 1
fi

./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec ./build/default/bin/kavo "${archives[@]}"
