#!/usr/bin/env bash
# Smoke test in a real Nautilus: a private mount namespace puts the built module folder
# in place of Nautilus' extension folder, Nautilus runs in a private D-Bus session under
# Xvfb with a window manager and a compositor, xdotool right-clicks a generated zip and
# chooses "用 kavo 解压", and the kavo desktop entry (a program that logs its arguments)
# must be launched with the extract URL of that zip.
#   nautilus-smoke.sh MODULE_DIR EXTENSION_DIR LOGGER [SCREENSHOT.png]
# Clicks go by coordinate: xdotool's keys do not reach GTK 4 windows under Xvfb.
set -euo pipefail

fail() { echo "nautilus smoke: $*" >&2; exit 1; }

# Polls COMMAND every 50 ms for at most SECONDS.
wait_for() {
    local seconds=$1 what=$2; shift 2
    local tries=$((seconds * 20))
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    fail "timed out after ${seconds}s waiting for $what"
}

if [[ ${1-} == --in-session ]]; then
    shift
    scratch=$1 logger=$2 screenshot=${3-}
    folder=$scratch/smoke
    archive="$folder/我的 资料.zip"
    log_dir=$KAVO_TEST_LOG_DIR
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT

    openbox >"$scratch/openbox.log" 2>&1 &
    pids+=($!)
    wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    wait_for 20 "the window manager" wm_ready

    # A compositor, as on a desktop: without one GTK paints the menu's shadow black.
    xcompmgr -n >"$scratch/xcompmgr.log" 2>&1 &
    pids+=($!)
    nautilus --new-window "$folder" >"$scratch/nautilus.log" 2>&1 &
    pids+=($!)
    window=
    find_window() { window=$(xdotool search --onlyvisible --name '^smoke$' 2>/dev/null | head -n 1); [[ -n $window ]]; }
    wait_for 60 "the Nautilus window" find_window

    # A known place and size, so that the zip's icon (the folder's only item, first in
    # the grid) sits at a known offset from the window's corner.
    xdotool windowmove "$window" 0 0 windowsize "$window" 900 560
    geometry() { xdotool getwindowgeometry --shell "$window"; }
    placed() { local X Y WIDTH HEIGHT; eval "$(geometry | grep -E '^(X|Y|WIDTH|HEIGHT)=')"; [[ $X-$Y-$WIDTH-$HEIGHT == 0-0-900-560 ]]; }
    wait_for 20 "the window to move" placed
    icon_x=336 icon_y=125

    # The colour of the screen at X Y, as rrggbb.
    pixel() { import -silent -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n 1; }
    icon_drawn() { local p; p=$(pixel "$icon_x" "$icon_y"); [[ -n $p && $p != '#FFFFFF' && $p != '#FAFAFA' ]]; }
    wait_for 30 "the zip's icon" icon_drawn

    xdotool mousemove "$icon_x" "$icon_y" click 3
    menu=
    find_menu() {
        local w h
        for w in $(xdotool search --onlyvisible --name '^org.gnome.Nautilus$' 2>/dev/null); do
            h=$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^HEIGHT=//p')
            ((h > 100)) && { menu=$w; return 0; }
        done
        return 1
    }
    wait_for 20 "the context menu" find_menu
    eval "$(xdotool getwindowgeometry --shell "$menu" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    # The menu ends with the extension's section and "Properties" (GTK 4's popover keeps
    # a margin for its shadow): "用 kavo 解压" is the fifth row from the bottom.
    item_x=$((X + WIDTH / 2)) item_y=$((Y + HEIGHT - 158))
    menu_drawn() { [[ $(pixel $((X + 40)) $((Y + 40))) == '#FFFFFF' ]]; }
    wait_for 20 "the context menu to be drawn" menu_drawn
    if [[ -n $screenshot ]]; then
        import -silent -window root -crop "$((X + WIDTH > 900 ? X + WIDTH : 900))x$((Y + HEIGHT > 560 ? Y + HEIGHT : 560))+0+0" "$screenshot"
    fi

    xdotool mousemove "$item_x" "$item_y" click 1
    launched() { compgen -G "$log_dir/exec-*" >/dev/null; }
    if ! (wait_for 30 "kavo to be launched" launched); then
        import -silent -window root "$scratch/failure.png" || true
        echo "--- nautilus log" >&2; cat "$scratch/nautilus.log" >&2
        fail "choosing 用 kavo 解压 launched nothing (the screen as it was: $scratch/failure.png)"
    fi
    escaped=${archive//\//%2F}
    escaped=${escaped/我的 资料/%E6%88%91%E7%9A%84%20%E8%B5%84%E6%96%99}
    expected=$(printf 'exec\nkavo://extract?path=%s' "$escaped")
    got=$(cat "$log_dir"/exec-*)
    [[ $got == "$expected" ]] || fail "kavo got"$'\n'"$got"$'\n'"instead of"$'\n'"$expected"
    echo "nautilus smoke: 用 kavo 解压 launched kavo with ${got#exec$'\n'}"
    exit 0
fi

if [[ ${1-} == --in-namespace ]]; then
    shift
    scratch=$1 display=$2 module_dir=$3 extension_dir=$4 logger=$5 screenshot=${6-}
    # Only this namespace sees the build's module folder in place of the extension folder.
    mount --bind "$module_dir" "$extension_dir"

    mkdir -m 700 "$scratch/runtime"
    mkdir -p "$scratch/home" "$scratch/config" "$scratch/cache" "$scratch/log" "$scratch/smoke" \
        "$scratch/data/applications" "$scratch/data/dbus-1/services"
    cat >"$scratch/data/applications/com.kavo.Kavo.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=kavo
Exec="$logger" %U
ENTRY
    # The file indexer is of no use here and would crawl the scratch home.
    for name in org.freedesktop.Tracker3.Miner.Files org.freedesktop.LocalSearch3; do
        printf '[D-BUS Service]\nName=%s\nExec=/bin/false\n' "$name" >"$scratch/data/dbus-1/services/$name.service"
    done
    printf 'kavo smoke\n' >"$scratch/readme.txt"
    (cd "$scratch" && bsdtar -a -cf "smoke/我的 资料.zip" readme.txt)

    export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_DATA_HOME=$scratch/data
    export XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache KAVO_TEST_LOG_DIR=$scratch/log
    export GDK_BACKEND=x11 GSK_RENDERER=cairo GSETTINGS_BACKEND=memory GIO_USE_VOLUME_MONITOR=unix
    export NO_AT_BRIDGE=1 GTK_A11Y=none LANG=C.UTF-8 LC_ALL=C.UTF-8
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
    export DISPLAY=$display

    # This shell is the namespace's first process: it reaps what the session leaves
    # behind, and whatever still runs (file-system daemons) ends when it does.
    status=0
    dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$scratch" "$logger" "$screenshot" </dev/null || status=$?
    exit "$status"
fi

[[ $# -ge 3 ]] || fail "usage: nautilus-smoke.sh MODULE_DIR EXTENSION_DIR LOGGER [SCREENSHOT.png]"
for tool in nautilus Xvfb openbox xcompmgr xdotool xprop import bsdtar dbus-run-session unshare; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[[ -d $2 ]] || fail "Nautilus' extension folder $2 does not exist"
# Root gets plain mount and process namespaces; anyone else maps themselves to root in a
# user namespace first, which is enough to bind-mount inside it. When the namespace's
# first process ends, the kernel ends every process of the session with it.
namespace=(unshare --mount --propagation private --pid --fork --kill-child)
[[ $(id -u) -eq 0 ]] || namespace=(unshare --map-root-user "${namespace[@]:1}")
scratch=$(mktemp -d /tmp/kavo-nautilus.XXXXXX)
# The X server stays outside the process namespace: X servers tell a display in use from
# a stale one by the process number in its lock file, which only means something here.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
display_ready() { [[ $(wc -l <"$scratch/display") -ge 1 ]]; }
wait_for 20 "Xvfb" display_ready

status=0
"${namespace[@]}" bash "${BASH_SOURCE[0]}" --in-namespace "$scratch" ":$(head -n 1 "$scratch/display")" "$@" || status=$?
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
if [[ $status -eq 0 ]]; then
    rm -rf "$scratch"
else
    echo "nautilus smoke: the session's files are kept in $scratch" >&2
fi
exit "$status"
