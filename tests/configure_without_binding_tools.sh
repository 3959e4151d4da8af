#!/usr/bin/env bash
# A host without a JDK or cargo configures with the bindings off and says
# so, instead of failing. The tools are hidden from the configuration: no
# Java package is looked for, and cargo's directories are ignored.
#   configure_without_binding_tools.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
source="$1" cc="$2" cxx="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cargo_dirs="$(for c in $(type -ap cargo); do dirname "$c"; dirname "$(readlink -f "$c")"; done | sort -u | paste -sd';')"
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_TOOLS=OFF -DKORVANE_BUILD_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON -DCMAKE_IGNORE_PATH="$cargo_dirs" > "$work/configure.log"
for said in "bindings: the Java binding is off" "bindings: the Rust binding is off"; do
  grep -F "$said" "$work/configure.log" || { cat "$work/configure.log"; echo "not said: $said" >&2; exit 1; }
done
cmake --build "$work/build" --target korvane_utils > /dev/null
echo "configured and built without the binding tools: ok"
