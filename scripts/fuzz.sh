#!/usr/bin/env bash
# Builds the libFuzzer targets of the console link and the session reader (tests/fuzz) with
# clang and runs each one for a bounded time against its seed corpus in
# tests/fuzz/corpus/<target>. Fails on any finding
# (crash, sanitizer report, leak, time-out); the input that caused it is kept in
# <build-dir>/findings/<target>/.
#
# Usage: scripts/fuzz.sh [build-dir] [seconds-per-target]
#   build-dir           default: build-fuzz in the repository
#   seconds-per-target  default and at most 30; the targets run side by side (on two cores as
#                       much fuzzing as 20 s each, one after another)
# Environment: FUZZ_JOBS (build jobs, default 2), FUZZ_CC / FUZZ_CXX (default clang-14 / clang++-14),
#   FUZZ_BUILD_ONLY=1 (build the targets and run none).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build-fuzz}"
seconds="${2:-30}"
jobs="${FUZZ_JOBS:-2}"
targets=(decode frame_reader session_reader)
max_seconds=30

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "fuzz.sh: seconds per target must be a positive whole number, not '$seconds'" >&2
    exit 2
fi

if [ "$seconds" -gt "$max_seconds" ]; then
    seconds=$max_seconds
    echo "fuzz.sh: keeping to ${max_seconds} s per target"
fi

# Line tables are all a finding's stack trace needs; full debug information costs compile time.
cmake -S "$repo/tests/fuzz" -B "$build" \
    -DCMAKE_C_COMPILER="${FUZZ_CC:-clang-14}" \
    -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-14}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
cmake --build "$build" -j "$jobs"

if [[ "${FUZZ_BUILD_ONLY:-0}" == 1 ]]; then
    exit 0
fi

# The targets run side by side, each for its own bounded time: together they take the time of one.
pids=()

for target in "${targets[@]}"; do
    # New inputs the fuzzer finds go to the build dir; the seed corpus in the repository is only read.
    work="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$work" "$findings"

    echo "fuzz.sh: running $target for ${seconds} s"
    "$build/fuzz_$target" \
        -max_total_time="$seconds" \
        -timeout=10 \
        -rss_limit_mb=2048 \
        -max_len=65536 \
        -print_final_stats=1 \
        -artifact_prefix="$findings/" \
        "$work" "$repo/tests/fuzz/corpus/$target" 2>"$build/$target.log" &
    pids+=($!)
done

failed=()

for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    if ! wait "${pids[$i]}"; then
        tail -n 60 "$build/$target.log" >&2
        failed+=("$target")
    else
        grep -E "^stat::(number_of_executed_units|new_units_added)" "$build/$target.log" | sed "s/^/  $target /" || true
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz.sh: findings in: ${failed[*]} (inputs in $build/findings/)" >&2
    exit 1
fi

echo "fuzz.sh: no findings"
