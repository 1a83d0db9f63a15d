#!/usr/bin/env bash
# Builds the Debian package from build/ (cpack), checks it with lintian (errors and warnings
# fail the check) and its control fields, installs it with apt, and checks the installed
# programs: their man pages, --help and --version; kestrin-sheet makes a 1500 x 2100 sheet
# from a photo and links no widget, network or web-engine library (ldd); KestrinIndex shows its window on the offscreen platform (its first activation
# loads the shop's banner page, which a local web server sees arrive) and under a headless
# Wayland compositor (weston) without an X display; and, under a virtual X display (Xvfb),
# the login is typed in with "save the ID" ticked, as root: the ID lands in the user's
# configuration folder, nothing beside /usr/bin/KestrinIndex, and the window's WM_CLASS is the
# desktop entry's StartupWMClass. Then the package is removed (unless it was installed
# before). Needs root or sudo; no display.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
work=$(mktemp -d)
pids=()
was_installed=0
dpkg-query -W -f='${Status}' kestrin 2>/dev/null | grep -q "install ok installed" && was_installed=1

cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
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

# Stops a process this check started and forgets it.
stop() {
  local p=$1 i
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  for i in "${!pids[@]}"; do [ "${pids[i]}" != "$p" ] || unset 'pids[i]'; done
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local n=$1 i
  shift
  for ((i = 0; i < n; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

echo "== Debian package: build"
rm -f build/kestrin_*.deb
(cd build && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls build/kestrin_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 qt6-wayland qt6-translations-l10n fonts-nanum opencv-data; do
  # A package name in the list: at its start or after ", ", then a version, a comma or the end.
  grep -Eq "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
# The face landmark model is recommended: the program works without it, less exactly. So is
# xdg-utils, which opens a saved sheet's folder.
recommends=$(dpkg-deb -f "$deb" Recommends)
for want in libdlib-data xdg-utils; do
  grep -Eq "(^|, )$want( |,|$)" <<<"$recommends" || fail "Recommends lacks $want: $recommends"
done

echo "== lintian"
# Every tag is checked; errors and warnings fail. Nothing is suppressed.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian found errors or warnings"; }
cat "$work/lintian.log"

echo "== Debian package: install $deb"
# --reinstall: a package of the same version installed before would otherwise be kept as it
# is, and the checks below would run its programs instead of the ones just built.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --reinstall --no-install-recommends \
  "./$deb" >"$work/apt.log" || { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
[ -x /usr/bin/KestrinIndex ] && [ -x /usr/bin/kestrin-sheet ] || fail "programs not installed"
for f in usr/bin/KestrinIndex usr/bin/kestrin-sheet; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$f" | cmp -s - "/$f" ||
    fail "/$f is not the program in $deb"
done
desktop=/usr/share/applications/io.kestrin.KestrinIndex.desktop
desktop-file-validate "$desktop" || fail "desktop entry is not valid"
appstreamcli validate --no-net /usr/share/metainfo/io.kestrin.KestrinIndex.metainfo.xml \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "AppStream data not valid"; }
[ -f /usr/share/icons/hicolor/48x48/apps/io.kestrin.KestrinIndex.png ] || fail "icon missing"
for page in KestrinIndex kestrin-sheet; do
  # The page is the program's help: it names the program and its --help option.
  man -E UTF-8 -l "/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q -- "--help" ||
    fail "man page of $page is missing or empty"
done

echo "== installed KestrinIndex --help, --version (no display)"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/KestrinIndex --help >"$work/help.txt" ||
  fail "KestrinIndex --help failed"
grep -q "^사용법: KestrinIndex" "$work/help.txt" || fail "KestrinIndex --help says no usage"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/KestrinIndex --version)
[ "$version" = "KestrinIndex $(dpkg-deb -f "$deb" Version)" ] || fail "KestrinIndex --version: $version"

echo "== installed kestrin-sheet"
convert -size 900x1200 gradient:navy-wheat "$work/photo.jpg"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
  /usr/bin/kestrin-sheet --type 1 photo.jpg -o sheet.jpg) || fail "kestrin-sheet failed"
size=$(identify -format '%wx%h' "$work/sheet.jpg")
[ "$size" = "1500x2100" ] || fail "sheet is $size, not 1500x2100"
# The sheet maker needs no window system, network or browser engine: none of their libraries
# may be among its shared libraries, also not through another library.
ldd /usr/bin/kestrin-sheet >"$work/ldd-sheet.txt" || fail "ldd kestrin-sheet failed"
if grep -E 'libQt6(Widgets|Network|WebEngine[A-Za-z]*)\.so' "$work/ldd-sheet.txt" >&2; then
  fail "kestrin-sheet links a widget, network or web-engine library (above)"
fi
echo "kestrin-sheet: $(grep -c '=>' "$work/ldd-sheet.txt") shared libraries, none of Qt's widgets, network or web engine"

# The local web server: the banner page (404 is enough, the request is what counts) and the
# login check (password "secret" is accepted).
/usr/bin/python3 tests/support/http_test_server.py >"$work/web.out" 2>"$work/web.log" &
pids+=($!)
wait_for 100 grep -qs '^PORT' "$work/web.out" || fail "the local web server did not start"
port=$(sed -n 's/^PORT //p' "$work/web.out")

# Starts the installed KestrinIndex with the environment given (env's options and
# assignments), the user ID ci-check
# and a fresh home, and waits until its window's first activation asks for the banner page.
banner_requests=0
start_window() {
  local name=$1 i
  shift
  mkdir -p "$work/home-$name"
  env "$@" HOME="$work/home-$name" XDG_CONFIG_HOME="$work/home-$name/.config" \
    KESTRIN_WEB_SERVER="127.0.0.1:$port" /usr/bin/KestrinIndex ci-check \
    >"$work/app-$name.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  for ((i = 0; i < 120; i++)); do
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/app-$name.log" >&2; fail "KestrinIndex ($name) ended early"; }
    if [ "$(grep -c 'GET /clients/index_top.html' "$work/web.log")" -gt "$banner_requests" ]; then
      banner_requests=$((banner_requests + 1))
      stop "$app_pid"
      return 0
    fi
    sleep 0.5
  done
  cat "$work/app-$name.log" >&2
  fail "KestrinIndex ($name) did not show its window in 60 s"
}

echo "== installed KestrinIndex (offscreen)"
start_window offscreen QT_QPA_PLATFORM=offscreen

echo "== installed KestrinIndex (Wayland: weston, headless, no X display)"
runtime="$work/runtime"
mkdir -m 700 "$runtime"
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket=kestrin-check \
  --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
weston_pid=$!
pids+=("$weston_pid")
wait_for 200 test -S "$runtime/kestrin-check" || { cat "$work/weston.log" >&2; fail "weston did not start"; }
# No QT_QPA_PLATFORM: the program finds the Wayland display by itself. The headless back end
# has no seat (no keyboard, no pointer), so no window becomes active there and the banner is
# not asked for; the compositor's own word is the proof instead: the client's protocol log
# (WAYLAND_DEBUG) shows the main window's title set on its toplevel and weston's event that
# the window's surface entered its output, i.e. the window is on the screen.
mkdir -p "$work/home-wayland"
env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=kestrin-check \
  WAYLAND_DEBUG=client HOME="$work/home-wayland" XDG_CONFIG_HOME="$work/home-wayland/.config" \
  KESTRIN_WEB_SERVER="127.0.0.1:$port" /usr/bin/KestrinIndex ci-check >"$work/app-wayland.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
shown_on_wayland() {
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app-wayland.log" >&2; fail "KestrinIndex (Wayland) ended early"; }
  grep -qs 'xdg_toplevel@[0-9]*\.set_title("Kestrin 증명사진 ' "$work/app-wayland.log" &&
    grep -Eq '^\[[0-9. ]+\] wl_surface@[0-9]+\.enter\(wl_output@' "$work/app-wayland.log"
}
wait_for 600 shown_on_wayland || { tail -n 40 "$work/app-wayland.log" >&2; fail "KestrinIndex did not show its window under Wayland in 60 s"; }
grep -q "qt.qpa" "$work/app-wayland.log" && { grep "qt.qpa" "$work/app-wayland.log" >&2; fail "Qt's platform plugin complained"; }
stop "$app_pid"
stop "$weston_pid"

echo "== installed KestrinIndex (X11: Xvfb) as $(id -un): login with the ID saved"
# Windows are found by the ASCII part of their names: the legacy name property that xdotool
# matches is in the program's locale, which may be "C" (a fresh system has none), where the
# Korean part does not survive. The class (WM_CLASS) is UTF-8 in any locale.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
exec 3>&-
pids+=($!)
wait_for 200 grep -q '[0-9]' "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"
home="$work/home-x11"
mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME="$home/.config" KESTRIN_WEB_SERVER="127.0.0.1:$port" \
  QT_QPA_PLATFORM=xcb /usr/bin/KestrinIndex >"$work/app-x11.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
# There is no window manager: the check gives the main window the keyboard as one would,
# which is the window's first activation, and that opens the login dialog.
main=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$app_pid" \
  --name '^Kestrin .* [0-9.]+$' | head -n1) ||
  { cat "$work/app-x11.log" >&2; fail "no main window on the X display"; }
xdotool windowfocus --sync "$main"
login=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$app_pid" --name ' 1\.2$' |
  head -n1) || { cat "$work/app-x11.log" >&2; fail "no login dialog on the X display"; }
# The dialog gets the keyboard likewise; its ID field has the focus.
xdotool windowfocus --sync "$login"
xdotool type --delay 20 abc
xdotool key Tab
xdotool type --delay 20 secret
xdotool key Tab space Tab Return
cfg="$home/.config/kestrin/Kestrin.cfg"
wait_for 600 test -s "$cfg" || { cat "$work/app-x11.log" >&2; fail "the saved ID did not arrive in $cfg"; }
grep -q '^UserID=abc' "$cfg" || fail "$cfg holds no UserID=abc"
leftovers=$(find /usr/bin -maxdepth 1 \( -iname 'kestrin*.cfg' -o -name '.kestrin*' \) -print)
[ -z "$leftovers" ] || fail "the installed program wrote beside itself: $leftovers"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
# The main window, once the login closed, carries that class.
timeout 30 xdotool search --all --sync --onlyvisible --pid "$app_pid" --class "^${wm_class}\$" >/dev/null ||
  fail "no window of class \"$wm_class\" (StartupWMClass)"
stop "$app_pid"

echo "package check: ok"
