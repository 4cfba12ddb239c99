#!/usr/bin/env bash
# The full soak: each program for SOAK_HOURS virtual hours (default 24),
# once with seeded random presses and the millisecond counter starting 12 h
# before its wrap, once with presses, load changes and display unplug
# windows. Prints each run's figures and writes them to build/host/soak/report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
hours=${SOAK_HOURS:-24}
cmake --preset host >/dev/null
cmake --build --preset host --target soak_motor_openloop soak_motor_pcontrol soak_motor_gaintuning
report=build/host/soak/report.txt
: >"$report"
status=0
# 12 h before the wrap, in ms: 2^32 - 43200000.
wrap_start=4251767296
for program in motor_openloop motor_pcontrol motor_gaintuning; do
  for run in "--seed 11 --tick-start $wrap_start" "--seed 12 --faults"; do
    # shellcheck disable=SC2086
    if ! build/host/soak/soak_$program --hours "$hours" $run | tee -a "$report"; then
      status=1
    fi
  done
done
exit $status
