#!/usr/bin/env bash
# The linker script keeps 0x200 bytes of heap and 0x400 of stack free in the
# 128 KB RAM: .bss that leaves exactly that much links, 8 bytes more fails.
set -u
cxx=$1
script=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

link() {  # link BSS_BYTES -> status, output in $tmp/out
  cat >"$tmp/t.c" <<SRC
char big[$1];
void Reset_Handler(void) { for (;;) big[0]++; }
SRC
  "$cxx" -x c -mcpu=cortex-m4 -mthumb -nostdlib -nostartfiles -T "$script" "$tmp/t.c" -o "$tmp/t.elf" >"$tmp/out" 2>&1
}

if link $((0x20000 - 0x600)); then
  echo "ok   .bss of 0x1FA00 bytes leaves the reserve and links"
else
  echo "FAIL: .bss of 0x1FA00 bytes should link"; cat "$tmp/out"; fails=1
fi
if link $((0x20000 - 0x600 + 8)); then
  echo "FAIL: .bss eating into the reserve linked"; fails=1
elif grep -q -e "heap and stack reserve" -e "overflowed" "$tmp/out"; then
  echo "ok   8 bytes more: link error"
else
  echo "FAIL: unexpected link error"; cat "$tmp/out"; fails=1
fi
exit $fails
