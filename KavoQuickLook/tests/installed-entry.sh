#!/usr/bin/env bash
# cmake --install puts kavo-preview and its desktop entry where file managers look for them,
# and the entry is one they accept: valid, hidden from menus, for archive types the system knows.
set -euo pipefail
cmake=$1 build=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

"$cmake" --install "$build" --component preview --prefix "$stage/usr" >/dev/null
[[ -x $stage/usr/bin/kavo-preview ]] || { echo "kavo-preview not installed"; exit 1; }
entry=$stage/usr/share/applications/com.kavo.Kavo.Preview.desktop

report=$(desktop-file-validate "$entry" 2>&1) || { echo "$report"; exit 1; }
[[ -z $report ]] || { echo "$report"; exit 1; }
grep -qx 'NoDisplay=true' "$entry" || { echo "the entry shows in menus"; exit 1; }
grep -qx 'Exec=kavo-preview %f' "$entry" || { echo "unexpected Exec line"; exit 1; }

types=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d')
[[ -n $types ]] || { echo "no MIME types"; exit 1; }
while read -r type; do
  grep -qx "$type" /usr/share/mime/types || { echo "unknown MIME type $type"; exit 1; }
done <<< "$types"

# Without a file it says how to use it, and starts no window.
if "$stage/usr/bin/kavo-preview" 2>/dev/null; then echo "ran without a file"; exit 1; fi
[[ $("$stage/usr/bin/kavo-preview" 2>&1 || true) == 用法* ]] || { echo "no usage line"; exit 1; }
[[ $("$stage/usr/bin/kavo-preview" --help) == 用法* ]] || { echo "--help shows no usage"; exit 1; }
