#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake pkg-config git ca-certificates clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev
  libxcb1-dev libxcb-xfixes0-dev nlohmann-json3-dev libcurl4-openssl-dev
  libboost-dev libsecret-1-dev libkeybinder-3.0-dev libspdlog-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libglib2.0-dev-bin libgl1-mesa-dri
  # the Wayland clipboard watch: wayland-client, and wayland-scanner for its protocol code
  libwayland-dev libwayland-bin
  nodejs npm
  xvfb xauth xclip wl-clipboard sway webkit2gtk-driver gnome-keyring dbus dbus-x11 libxtst6
  libnotify-bin curl python3 iproute2 nginx-light wrk procps openssl
  # a real GTK 3 clipboard owner in the tests
  python3-gi gir1.2-gtk-3.0
  fonts-noto-color-emoji desktop-file-utils
  # wl-copy asks xdg-mime for a type when it is there, as on most desktops
  xdg-utils
  # a compositor without data-control, with its Xwayland
  mutter xwayland
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node/npm may come from elsewhere on a dev machine
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done; missing=("${tmp[@]}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front-end toolchain needs Node 20.19 or later.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20.19 or later is needed to build the front end (found: $(node --version 2>/dev/null || echo none))." >&2
  exit 1
fi

# Front-end packages from the lock file, only when the lock changed.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.lock-stamp
  sum=$(sha256sum web/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    (cd web && npm ci --no-audit --no-fund)
    echo "$sum" > "$stamp"
  fi
fi
