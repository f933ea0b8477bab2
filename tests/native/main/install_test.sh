#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the launcher entry passes
# desktop-file-validate and names an icon the GTK icon theme finds there, at
# every installed size; the program and its helper are installed side by side.
#   install_test.sh BUILD_DIR ICON_LOOKUP
set -euo pipefail
build=$1 lookup=$2
export NO_AT_BRIDGE=1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
timeout 120 cmake --install "$build" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/nembrook.desktop
desktop-file-validate "$entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$icon" = nembrook ] || { echo "Icon=$icon"; exit 1; }
exe=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$prefix/bin/${exe%% *}" ] || { echo "no $prefix/bin/$exe"; exit 1; }
[ -x "$prefix/bin/nembrook-clipboard-record" ] || { echo "no helper beside the program"; exit 1; }

for size in 32 128 256 512; do
  found=$(timeout 60 "$lookup" "$icon" "$size" "$prefix/share") || { echo "no icon $icon at $size"; exit 1; }
  want=$prefix/share/icons/hicolor/${size}x${size}/apps/nembrook.png
  [ "$found" = "$want" ] || { echo "at $size: $found, not $want"; exit 1; }
done
# Sizes in between take the nearest installed one from the same prefix.
found=$(timeout 60 "$lookup" "$icon" 48 "$prefix/share")
case $found in "$prefix"/share/icons/hicolor/*/apps/nembrook.png) ;; *) echo "at 48: $found"; exit 1 ;; esac
echo "installed and found"
