#!/usr/bin/env bash
# Installs every Debian package Kavo needs to build, test and run.
# Idempotent and non-interactive; a run with everything present returns at once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libbenchmark-dev nlohmann-json3-dev
  libsecret-1-dev gnome-keyring dbus
  libarchive-dev libarchive-tools libunrar-dev unrar 7zip rar gcab
  qt6-base-dev libnautilus-extension-dev
  qt6-svg-dev dunst nautilus desktop-file-utils xdotool openbox x11-utils imagemagick
  xvfb xauth fonts-wqy-microhei python3
  xcompmgr
  libglib2.0-dev
  shared-mime-info adwaita-icon-theme
  qt6-base-private-dev
  liblzma-dev xz-utils
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  exec sudo -- "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=300)

apt-get "${apt_opts[@]}" update -q
if [[ -z $(apt-cache madison libunrar-dev) ]]; then
  # The UnRAR library lives in Debian's non-free component.
  cat > /etc/apt/sources.list.d/kavo-non-free.sources <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get "${apt_opts[@]}" update -q
fi
apt-get install -y -q --no-install-recommends "${apt_opts[@]}" "${missing[@]}"
