#!/usr/bin/env bash
# Installs what the build, the tests, the package check and the demo shop need (Debian 12),
# then configures and builds everything into build/. Safe to run again: it installs only what
# is missing. The list holds every tool the commands of tools/ call, so that a minimal Debian
# root (tools/clean-root-check.sh) has them all.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang-format clang-tidy
  qt6-base-dev qt6-base-private-dev qt6-webengine-dev qt6-qpa-plugins libqt6opengl6-dev libgl-dev
  libcurl4-openssl-dev libjpeg62-turbo-dev
  libgtest-dev libbenchmark-dev
  libopencv-dev libopencv-contrib-dev opencv-data python3-skimage libdlib-dev libdlib-data
  # dlib's CMake files link libblas.so and liblapack.so by name, which its package does not
  # depend on.
  libblas-dev liblapack-dev
  python3 python3-pyftpdlib
  fonts-nanum qt6-translations-l10n
  libexif-dev libheif-dev libheif-examples libvips-tools
  xvfb xauth
  libjpeg-turbo-progs imagemagick curl
  # The test command's format and clang-tidy steps list the tracked files with git.
  git
  # The package check: cpack's dpkg-shlibdeps (dpkg-dev) calls file; the installed desktop
  # entry, AppStream data and package are validated; the installed program is started under
  # a headless Wayland compositor and driven under a virtual X display.
  dpkg-dev file desktop-file-utils appstream lintian man-db
  weston qt6-wayland xdotool
  # tools/clean-root-check.sh builds a minimal Debian root to run the test command in.
  mmdebstrap
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  # Set through env: sudo would drop a variable set before it.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi

# Compiler cache keyed on paths relative to the checkout, so any clone reuses it.
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
