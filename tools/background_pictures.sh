#!/usr/bin/env bash
# Makes the before/after pictures of the background replacement in docs/ from two development
# portraits: the photo as taken, and the same photo with a white background (the person cut
# out by kestrin-sheet --cutout, laid on white). Run after building into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
sheet=build/cli/kestrin-sheet
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in astronaut curly; do
  "$sheet" --cutout "tests/data/portraits/$name.jpg" -o "$work/$name.png"
  convert "$work/$name.png" -background white -alpha remove -alpha off "$work/$name-white.png"
  convert "tests/data/portraits/$name.jpg" "$work/$name-white.png" -bordercolor '#d0d0d0' \
    -border 1 +append "docs/background-$name.png"
done
