#!/usr/bin/env bash
# Sets everything up (tools/setup.sh), checks the format of the sources and runs clang-tidy
# on the changed ones, runs the whole test suite without a display, runs it once more built
# with the address and undefined-behaviour sanitizers (build-asan), then
# proves the Debian package (tools/package-check.sh): builds it, checks it with lintian,
# installs it into this machine, runs the installed kestrin-sheet on a photo and the installed
# KestrinIndex (offscreen, under a headless Wayland compositor, and under a virtual X display
# with a login typed in) until its window is up, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# The tree keeps the format of .clang-format: a file that does not fails the run, named.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
# The checks of .clang-tidy on the C++ files changed since main (or the previous commit): a
# finding fails the run.
bash tools/tidy-changed.sh build
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir build --output-on-failure -j2
# The whole suite under ASan and UBSan: a memory error, undefined behaviour or a leak fails it.
bash tools/sanitize-suite.sh
bash tools/package-check.sh
