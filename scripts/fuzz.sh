#!/usr/bin/env bash
# Runs every fuzz target for FUZZ_SECONDS seconds (default 60) and prints a
# report. A working corpus grows in build/fuzz/corpus/<target>; an input that
# finds a fault is written to fuzz/corpus/<target>/, which the host tests
# replay, so it belongs in the repository once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
case "$seconds" in ''|*[!0-9]*) echo "FUZZ_SECONDS must be a whole number of seconds" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

report=build/fuzz/report.txt
status=0
{
  printf '%-18s %10s %8s %6s %7s  %s\n' target runs "exec/s" cov corpus result
  for exe in build/fuzz/fuzz/fuzz_*; do
    name=${exe##*/fuzz_}
    kept=fuzz/corpus/$name
    work=build/fuzz/corpus/$name
    log=build/fuzz/$name.log
    mkdir -p "$kept" "$work"
    # The command line target prints its messages; nobody reads them here.
    mask=1
    [ "$name" = twin_cli ] && mask=3
    if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=$mask \
        -print_final_stats=1 -artifact_prefix="$kept/" "$work" "$kept" >"$log" 2>&1; then
      result=clean
    else
      result="FAULT (see $log)"
      status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    corpus=$(find "$work" -type f | wc -l)
    printf '%-18s %10s %8s %6s %7s  %s\n' "$name" "${runs:-?}" "${speed:-?}" "${cov:-?}" "$corpus" "$result"
  done
} | tee "$report"
grep -q FAULT "$report" && status=1
exit $status
