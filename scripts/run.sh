#!/usr/bin/env bash
# Sets up this machine, builds Quenora and starts it. Without a sound card it runs on a JACK
# server with the dummy backend, started here for the program's lifetime.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUENORA_BUILD_DIR:-$root/build/release}"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUENORA_BUILD_TESTS=OFF -DQUENORA_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"$(nproc)"

program="$build/Quenora"
if [[ ! -x "$program" ]]; then
    echo "Built the libraries in $build; the application itself is not part of this build yet."
    exit 0
fi

jack_pid=""
if [[ ! -e /proc/asound/cards ]] || ! grep -q '[0-9]' /proc/asound/cards 2>/dev/null; then
    if ! jack_wait -c 2>/dev/null | grep -q running; then
        jackd --no-realtime -d dummy -r 48000 -p 256 -C 8 -P 8 >/dev/null 2>&1 &
        jack_pid=$!
        jack_wait -w -t 10 >/dev/null
        trap '[[ -n "$jack_pid" ]] && kill "$jack_pid" 2>/dev/null' EXIT
    fi
fi

"$program" "$@"
