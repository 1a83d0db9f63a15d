#!/usr/bin/env bash
# kestrin-sheet on a folder of 100 camera-sized photos (24 MP, 6000 x 4000, JPEG quality 92,
# 4:2:0 like a camera's), beside djpeg decoding the same photos one after another and
# ImageMagick making a comparable grid (one decode, crop to the tile, 20 tiles by montage).
#   bench/bench_sheet_cli.sh [BUILD_DIR] [PHOTO_DIR]
# The photos are made once (five different noisy gradients, each file present 20 times) and
# kept in PHOTO_DIR (default BUILD_DIR/bench-photos) for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
photos=${2:-$build/bench-photos}
sheet_cmd=$build/cli/kestrin-sheet
[ -x "$sheet_cmd" ] || { echo "build first: $sheet_cmd is missing" >&2; exit 2; }
count=100
distinct=5

mkdir -p "$photos"
if [ "$(ls "$photos"/*.jpg 2>/dev/null | wc -l)" -ne "$count" ]; then
  echo "making $count photos of 24 MP in $photos ..."
  rm -f "$photos"/*.jpg
  colours=(skyblue-tan lightpink-darkgreen khaki-navy gray90-sienna lavender-olive)
  for i in $(seq 1 $distinct); do
    convert -size 6000x4000 -seed "$i" "gradient:${colours[$((i - 1))]}" -attenuate 0.4 \
      +noise Gaussian -sampling-factor 2x2 -quality 92 "$photos/base$i.jpg"
  done
  for n in $(seq 1 $count); do
    cp "$photos/base$(((n - 1) % distinct + 1)).jpg" "$photos/$(printf 'IMG_%04d' "$n").jpg"
  done
  rm -f "$photos"/base*.jpg
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
TIMEFORMAT='%R %U %S'
cores=$(nproc)

# djpeg: full decode of every photo, one after another (one core).
read -r djpeg_wall djpeg_user djpeg_sys < <({ time (for f in "$photos"/*.jpg; do
  djpeg -outfile /dev/null "$f"; done); } 2>&1)

# djpeg on every core at once (one process per core): what this machine gives to parallel work
# right now, as a yardstick for the sheet maker's use of the cores.
read -r djpegp_wall djpegp_user djpegp_sys < <({ time (ls "$photos"/*.jpg |
  xargs -P "$cores" -n 1 djpeg -outfile /dev/null); } 2>&1)

# kestrin-sheet: the whole folder into sheets, on every core.
read -r sheet_wall sheet_user sheet_sys < <({ time "$sheet_cmd" --type 0 "$photos" \
  -o "$out/sheets" >/dev/null; } 2>&1)
made=$(ls "$out/sheets" | wc -l)

# ImageMagick: decode, crop to the tile, repeat 20 times in a 4 x 5 grid (first 10 photos).
im_n=10
read -r im_wall im_user im_sys < <({ time (for f in $(ls "$photos"/*.jpg | head -n $im_n); do
  convert "$f" -resize '295x354^' -gravity center -extent 295x354 -duplicate 19 miff:- |
    montage - -tile 4x5 -geometry +19+19 -background white "$out/montage.jpg"; done); } 2>&1)

awk -v n="$count" -v made="$made" -v cores="$cores" -v im_n="$im_n" \
  -v dw="$djpeg_wall" -v du="$djpeg_user" -v ds="$djpeg_sys" \
  -v pw="$djpegp_wall" -v pu="$djpegp_user" -v ps="$djpegp_sys" \
  -v sw="$sheet_wall" -v su="$sheet_user" -v ss="$sheet_sys" \
  -v iw="$im_wall" -v iu="$im_user" -v is="$im_sys" 'BEGIN {
  printf "photos: %d of 6000 x 4000 (24 MP); cores: %d\n", n, cores
  printf "%-44s %8s %8s %10s\n", "", "wall/ph", "CPU/ph", "cores busy"
  printf "%-44s %6.1fms %6.1fms %10.2f\n", "djpeg, one after another", dw*1000/n, (du+ds)*1000/n, (du+ds)/dw
  printf "%-44s %6.1fms %6.1fms %10.2f\n", "djpeg, one process per core", pw*1000/n, (pu+ps)*1000/n, (pu+ps)/pw
  printf "%-44s %6.1fms %6.1fms %10.2f\n", "kestrin-sheet (decode, sheet, JPEG)", sw*1000/n, (su+ss)*1000/n, (su+ss)/sw
  printf "%-44s %6.1fms %6.1fms %10.2f\n", "ImageMagick convert | montage (10 photos)", iw*1000/im_n, (iu+is)*1000/im_n, (iu+is)/iw
  printf "kestrin-sheet per photo: %.2f x djpeg one after another, %.2f x djpeg per core; %d sheets\n",
    sw / dw, sw / pw, made
}'
