#!/usr/bin/env bash
# The Debian package: made by scripts/package, unpacked into a fresh root, and checked for its
# fields, its dependencies, its files, and a program that runs and knows its version.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
version=${TARNWICK_VERSION:?the project version}
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$("$top/scripts/package" | tail -n 1)
[ "$(basename "$deb")" = "tarnwick_${version}_amd64.deb" ] || fail "package named $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tarnwick ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
depends=$(field Depends)
# The programs it starts, and libraries found in the binary.
for needed in ffmpeg xdg-utils gstreamer1.0-libav gstreamer1.0-plugins-good libwebkit2gtk-4.1-0 libgtk-3-0 libcairo2 libpulse0; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/tarnwick" ] || fail "no usr/bin/tarnwick"
desktop="$root/usr/share/applications/org.tarnwick.Tarnwick.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
grep -qx 'StartupWMClass=Tarnwick' "$desktop" || fail "the window would not group under its launcher"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml" >/dev/null ||
  fail "the AppStream metadata does not validate"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml" ||
  fail "the metadata names another version"
for size in 16 24 32 48 64 128 256 512; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/tarnwick.png"
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "icon $icon"
done
[ "$("$root/usr/bin/tarnwick" --version)" = "tarnwick $version" ] || fail "tarnwick --version"
echo "ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
