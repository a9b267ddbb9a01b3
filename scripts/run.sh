#!/usr/bin/env bash
# Builds Quenora and starts it (arguments are passed on). A machine without a built program is
# set up first (packages) and its build configured; a built tree only rebuilds what changed.
# Without a sound card it runs on a JACK server with the dummy backend, started here when the
# server the program will use (JACK_DEFAULT_SERVER, else "default") does not run, and kept until
# the program has ended for good: a program that ends without an orderly shut-down is reopened by
# its crash guard, and the reopened program must find its server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUENORA_BUILD_DIR:-$root/build/release}"

if [[ ! -x "$build/Quenora" ]]; then
    "$root/scripts/setup.sh"

    # A tree configured before (a developer's, with its tests) keeps its own options.
    options=()
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENORA_BUILD_TESTS=OFF -DQUENORA_BUILD_BENCHMARKS=OFF)
    fi
    cmake -S "$root" -B "$build" "${options[@]}"
fi

# The program alone (and the check of its translations), not the tests a tree may also hold.
cmake --build "$build" -j"$(nproc)" --target Quenora check_translations

program="$(readlink -f "$build/Quenora")"
server="${JACK_DEFAULT_SERVER:-default}"

# True while a process runs the program's executable, or while its crash guard (a shell named
# quenora-guard, given the executable as its last argument) may still reopen it.
# Shell built-ins only: a look at every process, once a second, should cost next to nothing. A
# program whose executable was rebuilt meanwhile is known by its command line.
program_alive() {
    local proc args IFS=' '
    for proc in /proc/[0-9]*; do
        [[ "$proc/exe" -ef "$program" ]] && return 0
        mapfile -t -d '' args 2>/dev/null <"$proc/cmdline" || continue
        ((${#args[@]})) || continue
        [[ "${args[0]}" == "$program" || " ${args[*]} " == *" quenora-guard "*"$program"* ]] && return 0
    done
    return 1
}

# True when a client can connect to the server: jack_wait's whole answer is "running" (it says
# "not running" otherwise). A server that does not answer within the time counts as not running.
jack_answers() {
    [[ "$(timeout "$1" jack_wait -c 2>/dev/null)" == running ]]
}

# True while the process has not ended (a zombie has).
still_running() {
    local state
    state="$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null)" && [[ "$state" != Z ]]
}

jack_pid=""
jack_log=""
stop_jack() {
    if [[ -n "$jack_pid" ]]; then
        kill "$jack_pid" 2>/dev/null || true
        wait "$jack_pid" 2>/dev/null || true
    fi
    [[ -z "$jack_log" ]] || rm -f "$jack_log"
}

# Starts the dummy server under the program's server name and returns once a client can
# connect; fails, with the reason on stderr, when the server ends or does not answer in time.
start_jack() {
    jack_log="$(mktemp)"
    trap stop_jack EXIT
    jackd --no-realtime -d dummy -r 48000 -p 256 -C 8 -P 8 >"$jack_log" 2>&1 &
    jack_pid=$!

    local deadline=$((SECONDS + 10))
    while ((SECONDS < deadline)); do
        jack_answers 2 && return 0

        if ! still_running "$jack_pid"; then
            wait "$jack_pid" 2>/dev/null || true
            jack_pid=""

            # jackd names a server of that name that runs already: one that takes no clients.
            if grep -q "already active" "$jack_log"; then
                echo "run.sh: the JACK server \"$server\" is running but does not accept clients, so QUENORA would have no audio device." >&2
                echo "run.sh: stop that server, or choose another name with JACK_DEFAULT_SERVER." >&2
            else
                echo "run.sh: the JACK server \"$server\" could not be started:" >&2
                grep -v -e '^jackdmp ' -e '^Copyright' -e 'comes with ABSOLUTELY' -e '^This is free' -e '^under certain' -e '^$' "$jack_log" >&2 || true
            fi
            return 1
        fi

        sleep 0.1
    done

    echo "run.sh: the JACK server \"$server\" started but took no client within 10 s." >&2
    return 1
}

if [[ ! -e /proc/asound/cards ]] || ! grep -q '[0-9]' /proc/asound/cards 2>/dev/null; then
    if ! jack_answers 5; then
        start_jack || exit 1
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
