#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent and non-interactive: apt-get update runs once, and only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  clang libclang-rt-14-dev libfuzzer-14-dev clang-tidy cppcheck
  libsodium-dev libseccomp-dev nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libgl-dev
  qt6-websockets-dev libxcb1-dev
  xvfb xauth trayer jwm fonts-noto-cjk x11-utils xdotool
  xfce4-panel xfconf dbus-daemon dbus-user-session libglib2.0-bin util-linux iproute2 procps python3
  at-spi2-core python3-pyatspi
  xdg-desktop-portal xdg-desktop-portal-gtk dconf-service gsettings-desktop-schemas
  chromium nodejs wrk nginx-light openjdk-17-jdk-headless
  librsvg2-bin imagemagick icnsutils
  dpkg-dev lintian desktop-file-utils appstream man-db systemd curl file
  g++-mingw-w64-x86-64-posix wine wine64 wixl msitools
  sway waybar grim foot qt6-wayland xwayland gnome-shell gnome-shell-extension-appindicator
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "${missing[@]}" </dev/null
