#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small
# consumer against it twice: through the CMake package and through
# pkg-config. Where the build has the bindings, a Java program and a Cargo
# project are built and run against the installed tree as well, found
# through pkg-config's variables, the way docs/bindings.md tells a user, and
# run without LD_LIBRARY_PATH.
#   install_consume_test.sh BUILD_DIR SOURCE_DIR C_COMPILER JAVA CARGO
# JAVA and CARGO: 1 when the build has that binding.
set -euo pipefail
build="$1" source="$2" cc="$3" with_java="${4:-0}" with_cargo="${5:-0}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$(dirname "$(find "$prefix" -name libkorvane_utils.so | head -1)")"

echo "-- CMake package"
cmake -S "$source/tests/install" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer"

echo "-- pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/consumer-pc" "$source/tests/install/consumer.c" \
  $(pkg-config --cflags --libs korvane_utils)
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
# Only the shared library is installed and the header names nothing of
# expat: a machine without expat's development files (no expat.pc on the
# search path at all) answers the same.
if ! flags="$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs korvane_utils)"; then
  echo "pkg-config fails where expat's .pc is not on the search path" >&2
  exit 1
fi
[ "$flags" = "$(pkg-config --cflags --libs korvane_utils)" ]
[ -z "$(pkg-config --print-requires-private korvane_utils)" ]

# Nothing below may lean on the build tree's libraries.
unset LD_LIBRARY_PATH

if [ "$with_java" = 1 ]; then
  echo "-- Java binding"
  jar="$(pkg-config --variable=jar korvane_utils)"
  jnidir="$(pkg-config --variable=jnidir korvane_utils)"
  mkdir -p "$work/java"
  javac -d "$work/java" -cp "$jar" "$source/tests/install/java/Consumer.java"
  java -Djava.library.path="$jnidir" -cp "$work/java:$jar" Consumer
  if readelf -d "$jnidir/libkorvane_utils_jni.so" | grep -F "$build"; then
    echo "the installed JNI library has a run path into the build tree" >&2
    exit 1
  fi
fi

if [ "$with_cargo" = 1 ]; then
  echo "-- Rust binding"
  crate="$(pkg-config --variable=cratedir korvane_utils)"
  project="$work/cargo"
  mkdir -p "$project/src"
  cp "$source/tests/install/cargo/src/main.rs" "$project/src/"
  sed "s|@CRATE_DIR@|$crate|" "$source/tests/install/cargo/Cargo.toml.in" > "$project/Cargo.toml"
  # No variable tells the crate where the library is: the installed crate
  # knows. The run path is the user's choice for a prefix outside the
  # loader's own path, as docs/bindings.md shows.
  (cd "$project" &&
   env -u PKG_CONFIG_PATH RUSTFLAGS="-C link-arg=-Wl,-rpath,$libdir" \
     cargo build --offline --quiet --target-dir "$work/cargo-target")
  "$work/cargo-target/debug/korvane_consumer"
fi
echo "install and consume: ok"
