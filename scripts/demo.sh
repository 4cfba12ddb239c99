#!/bin/sh
# The P-control program on the twin for 12 s, square-wave button held from
# 0.5 s to 8.5 s: the glass at the end, an animation of every refresh, a
# trace of every main-loop pass and a plot of reference and output speed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build/host}"
out="$root/out"
twin="$build/twin/motor_pcontrol"

if [ ! -x "$twin" ]; then
  echo "demo: $twin is missing; build first (cmake --preset host && cmake --build --preset host)" >&2
  exit 1
fi
mkdir -p "$out"
"$twin" --time 12 --press 1@0.5-8.5 \
  --screen "$out/screen.png" --frames "$out/frames.gif" \
  --trace "$out/trace.csv" --plot "$out/plot.png"
echo
echo "Demo output in $out:"
echo "  screen.png  the display at the end of the run"
echo "  frames.gif  every screen refresh at true timing"
echo "  trace.csv   one row per main-loop pass"
echo "  plot.png    reference and output speed over time"
