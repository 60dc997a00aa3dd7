#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake -S . -B build-fuzz -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p' | grep -v '_autogen$' || true)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$(nproc)" --target $targets
failed=0
for t in $targets; do
    corpus="build-fuzz/corpus-$t"
    mkdir -p "$corpus"
    seeds="tests/fuzz/seeds/$t"
    echo "== $t (${seconds}s)"
    if [ -d "$seeds" ]; then
        "build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" -max_len=65536 "$corpus" "$seeds" >"build-fuzz/$t.log" 2>&1 || { failed=1; tail -40 "build-fuzz/$t.log"; }
    else
        "build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" -max_len=65536 "$corpus" >"build-fuzz/$t.log" 2>&1 || { failed=1; tail -40 "build-fuzz/$t.log"; }
    fi
done
[ "$failed" -eq 0 ] && echo "fuzzing: all targets ran clean"
exit "$failed"
