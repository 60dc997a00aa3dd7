#!/bin/sh
# Sets up a fresh Debian 12 machine, builds, and starts corvane-gui.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec ./build/corvane-gui
