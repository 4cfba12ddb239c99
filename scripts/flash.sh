#!/usr/bin/env bash
# Writes a chip image into the board's flash through an ST-LINK probe.
#
#   scripts/flash.sh [--tool openocd|st-flash] [--dry-run] build/target/<program>.elf
#
# openocd (default) programs the ELF, verifies it and resets the board;
# st-flash writes the .bin built next to the ELF at 0x08000000. --dry-run
# prints the command instead of running it. Usually called as
# `make flash PROGRAM=motor_pcontrol`.
set -euo pipefail

usage() {
  echo "usage: $0 [--tool openocd|st-flash] [--dry-run] IMAGE.elf" >&2
  exit 2
}

tool=openocd
dry_run=0
image=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tool)
      [ $# -ge 2 ] || usage
      tool=$2
      shift 2
      ;;
    --dry-run) dry_run=1; shift ;;
    -h|--help) usage ;;
    -*) echo "unknown option: $1" >&2; usage ;;
    *)
      [ -z "$image" ] || { echo "only one image at a time" >&2; usage; }
      image=$1
      shift
      ;;
  esac
done

[ -n "$image" ] || usage
case "$image" in
  *.elf) ;;
  *) echo "not an ELF image: $image" >&2; exit 2 ;;
esac
[ -f "$image" ] || { echo "no such image: $image (build it first: cmake --build --preset target)" >&2; exit 2; }

case "$tool" in
  openocd)
    # The path goes into a Tcl command: braced, so spaces stay in it; a path
    # that braces cannot hold is refused.
    case "$image" in
      *[{}\\]*) echo "openocd cannot take this path (braces or backslashes): $image" >&2; exit 2 ;;
    esac
    cmd=(openocd -f interface/stlink.cfg -f target/stm32f4x.cfg -c "program {$image} verify reset exit")
    ;;
  st-flash)
    bin=${image%.elf}.bin
    [ -f "$bin" ] || { echo "no binary next to the image: $bin" >&2; exit 2; }
    cmd=(st-flash --reset write "$bin" 0x08000000)
    ;;
  *) echo "unknown tool: $tool" >&2; usage ;;
esac

if [ "$dry_run" -eq 1 ]; then
  for arg in "${cmd[@]}"; do
    if [[ $arg == *" "* ]]; then printf '"%s" ' "$arg"; else printf '%s ' "$arg"; fi
  done
  echo
  exit 0
fi

if ! command -v "${cmd[0]}" >/dev/null 2>&1; then
  "$(dirname "$0")/install-deps.sh" flash
fi
exec "${cmd[@]}"
