#!/usr/bin/env bash
# Argument handling of the flash script (no probe attached: dry runs only).
set -u
flash=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/my board"
touch "$tmp/prog.elf" "$tmp/prog.bin" "$tmp/other.elf" "$tmp/prog.hex" "$tmp/my board/prog.elf" "$tmp/odd{.elf"
fails=0

# expect STATUS OUTPUT-PATTERN ARGS...
expect() {
  local want=$1 pattern=$2
  shift 2
  local out status
  out=$("$flash" "$@" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || ! grep -q -- "$pattern" <<<"$out"; then
    echo "FAIL: flash.sh $* -> status $status, output: $out"
    fails=1
  else
    echo "ok   flash.sh $*"
  fi
}

expect 2 usage
expect 2 "only one image" --dry-run "$tmp/prog.elf" "$tmp/other.elf"
expect 2 "no such image" --dry-run "$tmp/missing.elf"
expect 2 "not an ELF" --dry-run "$tmp/prog.hex"
expect 2 "unknown tool" --tool jlink --dry-run "$tmp/prog.elf"
expect 2 usage --tool
expect 2 "unknown option" --force "$tmp/prog.elf"
expect 0 "program {$tmp/prog.elf} verify reset exit" --dry-run "$tmp/prog.elf"
expect 0 "program {$tmp/my board/prog.elf} verify reset exit" --dry-run "$tmp/my board/prog.elf"
expect 2 "cannot take this path" --dry-run "$tmp/odd{.elf"
expect 0 "st-flash --reset write $tmp/prog.bin 0x08000000" --tool st-flash --dry-run "$tmp/prog.elf"
expect 2 "no binary next to the image" --tool st-flash --dry-run "$tmp/other.elf"
exit $fails
