#!/bin/sh
# Makes every figure of the lab sheets again, into docs/figures, by running
# the twin commands the sheets show.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build/host}"
for tool in motor_openloop motor_pcontrol motor_gaintuning gain_sweep ziegler_nichols controller_trial; do
  if [ ! -x "$build/twin/$tool" ]; then
    echo "make-figures: $build/twin/$tool is missing; build first (cmake --preset host && cmake --build --preset host)" >&2
    exit 1
  fi
done
rm -f "$root"/docs/figures/*.png "$root"/docs/figures/*.gif "$root"/docs/figures/*.svg
/usr/bin/python3 "$root/docs/labdocs.py" figures "$build" "$root/docs/figures"
