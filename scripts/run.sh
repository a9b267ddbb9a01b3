#!/usr/bin/env bash
# Sets up this machine, builds Quenora and starts it. Without a sound card it runs on a JACK
# server with the dummy backend, started here and kept until the program has ended for good:
# a program that ends without an orderly shut-down is reopened by its crash guard, and the
# reopened program must find its server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUENORA_BUILD_DIR:-$root/build/release}"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUENORA_BUILD_TESTS=OFF -DQUENORA_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"$(nproc)"

program="$(readlink -f "$build/Quenora")"

# True while a process runs the program's executable, or while its crash guard (a shell named
# quenora-guard, given the executable as its last argument) may still reopen it.
program_alive() {
    local exe cmdline
    for proc in /proc/[0-9]*; do
        exe="$(readlink "$proc/exe" 2>/dev/null || true)"
        [[ "$exe" == "$program" || "$exe" == "$program (deleted)" ]] && return 0
        cmdline="$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null || true)"
        [[ "$cmdline" == *" quenora-guard "*"$program"* ]] && return 0
    done
    return 1
}

jack_pid=""
stop_jack() {
    if [[ -n "$jack_pid" ]]; then
        kill "$jack_pid" 2>/dev/null || true
        wait "$jack_pid" 2>/dev/null || true
    fi
}

if [[ ! -e /proc/asound/cards ]] || ! grep -q '[0-9]' /proc/asound/cards 2>/dev/null; then
    if ! jack_wait -c 2>/dev/null | grep -q running; then
        jackd --no-realtime -d dummy -r 48000 -p 256 -C 8 -P 8 >/dev/null 2>&1 &
        jack_pid=$!
        trap stop_jack EXIT
        jack_wait -w -t 10 >/dev/null
    fi
fi

status=0
"$program" "$@" || status=$?

# The server goes only once nothing of the program is left to use it.
if [[ -n "$jack_pid" ]]; then
    while program_alive; do
        sleep 1
    done
fi

exit "$status"
