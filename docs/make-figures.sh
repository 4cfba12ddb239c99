#!/bin/sh
# Makes every figure of the lab sheets again, into docs/figures, by running
# the twin commands the sheets show (build them with `make lab`).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build/host}"
if [ ! -d "$build/twin" ]; then
  echo "make-figures: $build/twin is missing; build the tools first (make lab)" >&2
  exit 1
fi
rm -f "$root"/docs/figures/*.png "$root"/docs/figures/*.gif "$root"/docs/figures/*.svg
/usr/bin/python3 "$root/docs/labdocs.py" figures "$build" "$root/docs/figures"
