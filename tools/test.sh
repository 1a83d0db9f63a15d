#!/usr/bin/env bash
# Sets everything up (tools/setup.sh), checks the format of the sources, runs the whole test
# suite without a display, then
# proves the Debian package (tools/package-check.sh): builds it, checks it with lintian,
# installs it into this machine, runs the installed kestrin-sheet on a photo and the installed
# KestrinIndex (offscreen, under a headless Wayland compositor, and under a virtual X display
# with a login typed in) until its window is up, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# The tree keeps the format of .clang-format: a file that does not fails the run, named.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir build --output-on-failure -j2
bash tools/package-check.sh
