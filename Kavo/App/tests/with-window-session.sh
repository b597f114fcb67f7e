#!/usr/bin/env bash
# A throwaway desktop with a window manager: with-desktop-session.sh around with-window-manager.sh.
#   with-window-session.sh PROGRAM [ARGUMENTS...]
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../Desktop/tests/with-desktop-session.sh" "$here/with-window-manager.sh" "$@"
