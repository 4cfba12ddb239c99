#!/usr/bin/env bash
# Installs the Debian packages the build, the twin and the tests need, only
# those that are missing. Usage: install-deps.sh [host|target|web|all|flash]
set -euo pipefail
what=${1:-all}
host_pkgs=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev
           libpng-dev libgif-dev libcli11-dev gnuplot-nox)
target_pkgs=(cmake ninja-build gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
             libstdc++-arm-none-eabi-newlib qemu-system-arm gdb-multiarch python3)
# The lab tools: plant files (TOML) and fitting the plant (least squares).
lab_pkgs=(libtomlplusplus-dev libeigen3-dev)
# The board emulator: the Unicorn CPU engine, found through pkg-config.
emulator_pkgs=(libunicorn-dev pkg-config)
# The web page: emscripten finds its JavaScript helpers through node-acorn;
# Chromium runs the page's tests headless.
web_pkgs=(cmake ninja-build emscripten binaryen python3 node-acorn chromium libtomlplusplus-dev libeigen3-dev)
# Node.js may come from elsewhere with its own npm; Debian's only if none.
command -v npm >/dev/null 2>&1 || web_pkgs+=(nodejs npm)
# The lab guide's number check and figure script.
docs_pkgs=(python3)
# Only for writing an image into a board (scripts/flash.sh).
flash_pkgs=(openocd stlink-tools)
# Fuzzing with libFuzzer (make fuzz); the corpus replay in make test needs only the host set.
fuzz_pkgs=(clang libfuzzer-14-dev)
case "$what" in
  host) pkgs=("${host_pkgs[@]}" "${lab_pkgs[@]}" "${emulator_pkgs[@]}" "${docs_pkgs[@]}") ;;
  target) pkgs=("${target_pkgs[@]}") ;;
  web) pkgs=("${web_pkgs[@]}") ;;
  all) pkgs=("${host_pkgs[@]}" "${lab_pkgs[@]}" "${emulator_pkgs[@]}" "${docs_pkgs[@]}" "${target_pkgs[@]}" "${web_pkgs[@]}") ;;
  flash) pkgs=("${flash_pkgs[@]}") ;;
  fuzz) pkgs=("${host_pkgs[@]}" "${lab_pkgs[@]}" "${emulator_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
  *) echo "usage: $0 [host|target|web|all|flash|fuzz]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
