#!/bin/sh
# Builds the tests labelled for a sanitizer in a tree of their own and runs them.
# Usage: scripts/sanitize.sh asan|tsan
set -eu
cd "$(dirname "$0")/.."
label="${1:?usage: sanitize.sh asan|tsan}"
case "$label" in
    asan) flags="address,undefined" ;;
    tsan) flags="thread" ;;
    *) echo "unknown sanitizer label: $label" >&2; exit 2 ;;
esac
dir="build-$label"
cmake -S . -B "$dir" -DCORVANE_SANITIZE="$flags" -DCORVANE_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1 >/dev/null
if ! cmake --build "$dir" --target help | grep -q "tests_$label"; then
    echo "no tests labelled $label"
    exit 0
fi
cmake --build "$dir" -j"$(nproc)" --target "tests_$label"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan.supp"
ctest --test-dir "$dir" -L "^$label\$" --output-on-failure -j"$(nproc)"
