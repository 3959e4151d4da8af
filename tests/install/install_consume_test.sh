#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small
# consumer against it twice: through the CMake package and through
# pkg-config.
#   install_consume_test.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build="$1" source="$2" cc="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$(dirname "$(find "$prefix" -name libkorvane_utils.so | head -1)")"
export LD_LIBRARY_PATH="$libdir"

echo "-- CMake package"
cmake -S "$source/tests/install" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

echo "-- pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/consumer-pc" "$source/tests/install/consumer.c" \
  $(pkg-config --cflags --libs korvane_utils)
"$work/consumer-pc"
pkg-config --print-requires-private korvane_utils | grep -qx expat
echo "install and consume: ok"
