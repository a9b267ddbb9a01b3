#!/usr/bin/env bash
# The whole program from a user's seat: builds the program, the test plugins and the driver in
# the given build folder (default build/release), then drives the program through real X input
# on an Xvfb display of its own with openbox, under a fresh HOME whose ~/.vst3 holds the test
# plugins, on a private JACK dummy server. Every step's screenshot is kept in
# $QUENORA_E2E_SCREENSHOTS (default <build>/e2e-screenshots); a failure names its step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUENORA_BUILD_DIR:-$root/build/release}}"
export QUENORA_E2E_SCREENSHOTS="${QUENORA_E2E_SCREENSHOTS:-$build/e2e-screenshots}"

cmake --build "$build" -j"${QUENORA_JOBS:-$(nproc)}" --target quenora_e2e
rm -rf "$QUENORA_E2E_SCREENSHOTS"
mkdir -p "$QUENORA_E2E_SCREENSHOTS"
exec "$build/tests/quenora_e2e" --gtest_brief=0
