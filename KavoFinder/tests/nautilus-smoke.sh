#!/usr/bin/env bash
# Smoke test in a real Nautilus: a private mount namespace puts the built module folder
# in place of Nautilus' extension folder, Nautilus runs in a private D-Bus session under
# Xvfb with a window manager and a compositor, xdotool right-clicks a generated zip and
# chooses "用 kavo 解压", and the kavo desktop entry (a program that logs its arguments)
# must be launched with the extract URL of that zip; then the folder's own menu's
# "用 kavo 压缩…" must reach a stand-in kavo, started by D-Bus activation, as a
# compress URL of the folder.
#   nautilus-smoke.sh MODULE_DIR EXTENSION_DIR LOGGER STAND_IN [SCREENSHOT.png]
# Clicks go by coordinate (xdotool's keys do not reach GTK 4 windows under Xvfb); the
# coordinates are those of Nautilus 43 with the fonts scripts/setup.sh installs.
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
    scratch=$1 screenshot=${2-}
    folder=$scratch/smoke
    archive="$folder/我的 资料.zip"
    log_dir=$KAVO_TEST_LOG_DIR
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT

    openbox >"$scratch/openbox.log" 2>&1 &
    pids+=($!)
    openbox=$!
    # A window manager that cannot open the display means the X server was lost (see
    # below): the caller tries again with a new one.
    wm_ready() {
        kill -0 "$openbox" 2>/dev/null || { echo "nautilus smoke: $(cat "$scratch/openbox.log")" >&2; exit 75; }
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
    }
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

    # Right-clicks at X Y until a context menu shows (a click that comes while the last
    # menu closes opens none), then sets MX MY MW MH to the menu's place and size.
    open_menu() {
        local x=$1 y=$2 w h
        found_menu() {
            for w in $(xdotool search --onlyvisible --name '^org.gnome.Nautilus$' 2>/dev/null); do
                eval "$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/M&/p')"
                ((MHEIGHT > 100)) && return 0
            done
            return 1
        }
        no_menu() { ! found_menu; }
        wait_for 20 "the last context menu to close" no_menu
        for ((attempt = 0; attempt < 5; attempt++)); do
            xdotool mousemove "$x" "$y" click 3
            for ((i = 0; i < 40; i++)); do
                if found_menu; then
                    # GTK may map the menu before it has its final place and size.
                    local last=
                    settled() {
                        found_menu || return 1
                        local now="$MX $MY $MWIDTH $MHEIGHT"
                        [[ $now == "$last" ]] && return 0
                        last=$now
                        sleep 0.2
                        return 1
                    }
                    wait_for 20 "the context menu to settle" settled
                    MW=$MWIDTH MH=$MHEIGHT
                    menu_drawn() { [[ $(pixel $((MX + 40)) $((MY + 40))) == '#FFFFFF' ]]; }
                    wait_for 20 "the context menu to be drawn" menu_drawn
                    echo "nautilus smoke: a context menu of ${MW}x$MH at $MX,$MY"
                    return 0
                fi
                sleep 0.05
            done
        done
        fail "no context menu opened at $x $y"
    }

    # Chooses the row whose middle lies FROM_BOTTOM pixels above the bottom of the open
    # menu (GTK 4's popover keeps a margin for its shadow), then expects one file
    # LOG_GLOB in the log folder holding EXPECTED.
    choose() {
        local label=$1 from_bottom=$2 log_glob=$3 expected=$4 got
        xdotool mousemove $((MX + MW / 2)) $((MY + MH - from_bottom)) click 1
        logged() { compgen -G "$log_dir/$log_glob" >/dev/null; }
        if ! (wait_for 30 "kavo to receive $label" logged); then
            import -silent -window root "$scratch/failure.png" || true
            echo "--- nautilus log" >&2; cat "$scratch/nautilus.log" >&2
            fail "choosing $label reached nothing (the screen as it was: $scratch/failure.png)"
        fi
        got=$(cat "$log_dir"/$log_glob)
        [[ $got == "$expected" ]] || fail "for $label kavo got"$'\n'"$got"$'\n'"instead of"$'\n'"$expected"
        echo "nautilus smoke: $label reached kavo as: ${got//$'\n'/ }"
    }

    # The zip's menu ends with the extension's three rows and "Properties":
    # "用 kavo 解压" is the fifth row from the bottom.
    open_menu "$icon_x" "$icon_y"
    if [[ -n $screenshot ]]; then
        import -silent -window root -crop "$((MX + MW > 900 ? MX + MW : 900))x$((MY + MH > 560 ? MY + MH : 560))+0+0" "$screenshot"
    fi
    escaped=${archive//\//%2F}
    escaped=${escaped/我的 资料/%E6%88%91%E7%9A%84%20%E8%B5%84%E6%96%99}
    choose "用 kavo 解压" 158 'exec-*' "$(printf 'exec\nkavo://extract?path=%s' "$escaped")"

    # The folder's own menu ends with "用 kavo 压缩…" and "Properties"; the compress
    # command goes over the bus, where the stand-in application is started on demand.
    open_menu 700 400
    choose "用 kavo 压缩…" 94 'open-*' "$(printf 'Open\nkavo://compress?path=%s' "${folder//\//%2F}")"
    exit 0
fi

if [[ ${1-} == --in-namespace ]]; then
    shift
    scratch=$1 display=$2 module_dir=$3 extension_dir=$4 logger=$5 stand_in=$6 screenshot=${7-}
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
    printf '[D-BUS Service]\nName=com.kavo.Kavo\nExec=%s\n' "$stand_in" >"$scratch/data/dbus-1/services/com.kavo.Kavo.service"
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
    dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$scratch" "$screenshot" </dev/null || status=$?
    exit "$status"
fi

[[ $# -ge 4 ]] || fail "usage: nautilus-smoke.sh MODULE_DIR EXTENSION_DIR LOGGER STAND_IN [SCREENSHOT.png]"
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
# Servers that start at the same moment may still take one display number, and then the
# display answers one of them only: a display is used once it answers, and a session
# whose window manager cannot open it is run again on a new server.
xvfb=
stop_xvfb() {
    [[ -z $xvfb ]] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; } || true
    xvfb=
}
trap stop_xvfb EXIT
start_xvfb() {
    : >"$scratch/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
    xvfb=$!
    display_ready() { [[ $(wc -l <"$scratch/display") -ge 1 ]] || ! kill -0 "$xvfb" 2>/dev/null; }
    wait_for 20 "Xvfb" display_ready
    display=:$(head -n 1 "$scratch/display")
    answers() { xprop -display "$display" -root >/dev/null 2>&1; }
    for ((i = 0; i < 40; i++)); do
        answers && return 0
        sleep 0.05
    done
    stop_xvfb
    return 1
}

for ((attempt = 1; ; attempt++)); do
    for ((try = 0; try < 5; try++)); do
        start_xvfb && break
    done
    [[ -n $xvfb ]] || fail "no X server answered (its log: $scratch/xvfb.log)"
    session=$scratch/session-$attempt
    mkdir "$session"
    status=0
    "${namespace[@]}" bash "${BASH_SOURCE[0]}" --in-namespace "$session" "$display" "$@" || status=$?
    stop_xvfb
    ((status == 75 && attempt < 3)) || break
    echo "nautilus smoke: the X server on $display was lost; again on a new one" >&2
done
if [[ $status -eq 0 ]]; then
    rm -rf "$scratch"
else
    echo "nautilus smoke: the session's files are kept in $scratch" >&2
fi
exit "$status"
