#!/bin/sh
# Sets up a fresh Debian 12 machine, builds, and runs the whole test suite:
# every test under ctest, then the tests labelled for AddressSanitizer/UBSan and
# for ThreadSanitizer in builds of their own, then each fuzz target for a
# bounded time.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
log="build/ctest-summary.log"
status=0
(cd build && ctest --output-on-failure -j"$(nproc)") >"$log" 2>&1 || status=$?
cat "$log"
# Rows that only root can run skip themselves elsewhere, each with a message
# that begins with "needs root" (tests/fixtures/NeedsRoot.h); ctest keeps
# every test's output in its log, passed or not. A run that skipped some is
# partial, which the last lines say.
root_skips=$(grep -c '^SKIP   : .*) needs root' build/Testing/Temporary/LastTest.log || :)
say_root_skips() {
    [ "${root_skips:-0}" -eq 0 ] || echo "${root_skips} rows skipped: they need root (run as root for the whole suite)"
}
if [ "$status" -ne 0 ]; then
    say_root_skips
    exit "$status"
fi
./scripts/sanitize.sh asan
./scripts/sanitize.sh tsan
./scripts/fuzz.sh "${CORVANE_FUZZ_SECONDS:-20}"
# The main run's verdict, last, for whoever reads only the end.
passed=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$log" | awk '{ print $1 - $2 }')
failed=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of.*/\1/p' "$log")
say_root_skips
echo "ctest: ${passed} passed, ${failed} failed"
