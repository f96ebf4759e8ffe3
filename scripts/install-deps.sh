#!/usr/bin/env bash
# Installs every Debian package that Glimra's build, tests and demo need. Idempotent: when all
# packages are present it only checks and returns.
#
#   scripts/install-deps.sh              what the build, the test suite and CI need
#   scripts/install-deps.sh --desktops   and the desktops the desktop matrix runs besides
#                                        (tests/desktops/run.sh: xfwm4, i3, sway)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpugixml-dev libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libpng-dev zlib1g-dev libdeflate-dev
  libjpeg62-turbo-dev
  qt6-base-dev
  libx11-dev libxcb1-dev libxcb-xfixes0-dev libxcb-screensaver0-dev libxcb-xinput-dev
  xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick dbus
  # Besides openbox, CI runs the player's desktop tests under a compositing manager and under a
  # Wayland compositor through XWayland.
  picom weston xwayland
)
if [ "${1:-}" = --desktops ]; then
  packages+=(xfwm4 i3-wm sway grim)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
