#!/usr/bin/env bash
# Builds the Debian package from build/ (cpack), installs it with apt, and checks the installed
# programs: kestrin-sheet makes a 1500 x 2100 sheet from a photo, and KestrinIndex, on the
# offscreen platform, shows its window: its first activation loads the shop's banner page,
# which a local web server sees arrive. Then the package is removed (unless it was installed
# before). Needs root or sudo; no display.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
work=$(mktemp -d)
web_pid=""
app_pid=""
was_installed=0
dpkg-query -W -f='${Status}' kestrin 2>/dev/null | grep -q "install ok installed" && was_installed=1

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "$was_installed" -eq 0 ] && dpkg-query -W -f='${Status}' kestrin 2>/dev/null | grep -q "installed"; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -q kestrin >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package check: $*" >&2
  exit 1
}

echo "== Debian package: build"
rm -f build/kestrin_*.deb
(cd build && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls build/kestrin_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "no library dependencies in $deb"

echo "== Debian package: install $deb"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "./$deb" \
  >"$work/apt.log" || { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
[ -x /usr/bin/KestrinIndex ] && [ -x /usr/bin/kestrin-sheet ] || fail "programs not installed"
desktop-file-validate /usr/share/applications/io.kestrin.KestrinIndex.desktop 2>/dev/null ||
  [ $? -eq 127 ] || fail "desktop entry is not valid"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net /usr/share/metainfo/io.kestrin.KestrinIndex.metainfo.xml \
    >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "AppStream data not valid"; }
fi
[ -f /usr/share/icons/hicolor/48x48/apps/io.kestrin.KestrinIndex.png ] || fail "icon missing"

echo "== installed kestrin-sheet"
convert -size 900x1200 gradient:navy-wheat "$work/photo.jpg"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
  /usr/bin/kestrin-sheet --type 1 photo.jpg -o sheet.jpg) || fail "kestrin-sheet failed"
size=$(identify -format '%wx%h' "$work/sheet.jpg")
[ "$size" = "1500x2100" ] || fail "sheet is $size, not 1500x2100"

echo "== installed KestrinIndex (offscreen)"
/usr/bin/python3 tests/support/http_test_server.py >"$work/web.out" 2>"$work/web.log" &
web_pid=$!
for _ in $(seq 100); do grep -q '^PORT' "$work/web.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$work/web.out")
[ -n "$port" ] || fail "the local web server did not start"
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" KESTRIN_WEB_SERVER="127.0.0.1:$port" \
  QT_QPA_PLATFORM=offscreen /usr/bin/KestrinIndex ci-check >"$work/app.log" 2>&1 &
app_pid=$!
shown=0
for _ in $(seq 120); do
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "KestrinIndex ended early"; }
  if grep -q 'GET /clients/index_top.html' "$work/web.log"; then shown=1; break; fi
  sleep 0.5
done
[ "$shown" -eq 1 ] || { cat "$work/app.log" >&2; fail "KestrinIndex did not show its window in 60 s"; }
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "package check: ok"
