#!/usr/bin/env bash
# Sets up this machine, then builds and runs every test and the end-to-end check in an optimised
# build, and again in a debug build with AddressSanitizer and UndefinedBehaviorSanitizer (there
# without the window tests, which the end-to-end check stands for). Then runs the threaded engine
# tests (strip workers, graph hand-over, load statistics) once more under ThreadSanitizer, and
# the fuzz targets for a bounded time. Prints a timing summary at the end. Any failure fails the whole run.
#   --quick   only the optimised build
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
builds="${QUENORA_BUILD_ROOT:-$root/build}"
jobs="${QUENORA_JOBS:-$(nproc)}"
# The tests side by side: most of them wait on deadlines, servers and child programs, so twice as
# many as the cores (at most two more) keep a small machine busy without crowding a large one.
test_jobs="${QUENORA_TEST_JOBS:-$((jobs + (jobs < 2 ? jobs : 2)))}"
# One compiler more than the cores keeps them busy while another waits on the disk.
build_jobs="${QUENORA_BUILD_JOBS:-$((jobs + 1))}"
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1

export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quenora-ccache}"
# juce_core stamps __TIME__ into one file; without this every build misses the cache there.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"

summary=()
step() {
    local name="$1"; shift
    local start=$SECONDS
    echo "=== $name"
    "$@"
    summary+=("$(printf '%-34s %4d s' "$name" $((SECONDS - start)))")
}

# The tests that drive real windows, each on an X display of its own, run one at a time after
# the others: beside other tests on a small machine they would measure how late the window
# manager and the X server answer under load rather than what the program does. Newer suites
# that drive windows are named Ui<Something>. A test that starts an X display among the others
# fails (QUENORA_TESTS_SIDE_BY_SIDE below), so a window test this pattern misses is found.
window_tests='(^|/)(AboutWindowTest|Appearance|Commands|ConfirmSheet|ControlLock|LockOverlay|MainWindow|Menus|MidiMenu|NativeWindows|PluginEditorWindowTest|Program|ScreenTestKit|SegmentedControl|Sheet|UpdateDialogsTest|VirtualDisplayTest|Vst3ScanOfferTest|Ui[A-Za-z0-9_]*)\.'
# Tests that need a display for a dialog or a window of the program but drive no window: one at
# a time too, and in the sanitizer build as well.
display_tests='(^|/)((ConfirmComponent|HostControllerSessionDialogs|ScannerChildMode)\.|HostControllerConsoleTest\.AnUnknownConsoleSessionAsksTheUserAndSucceedsAtOnce$)'

# Ninja where there is one, for a folder configured for the first time (a folder keeps the
# generator it was made with); our files compiled in batches (QUENORA_UNITY_BUILD), which takes a
# cold build to about a third of the time.
generator_for() {
    if [[ ! -f "$1/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
        echo "-GNinja"
    fi
}

configure_and_build() {
    local dir="$1" target="$2"; shift 2
    step "configure $(basename "$dir")" cmake -S "$root" -B "$dir" $(generator_for "$dir") -DQUENORA_UNITY_BUILD=ON "$@"
    step "build $(basename "$dir")" cmake --build "$dir" -j"$build_jobs" ${target:+--target "$target"}
}

# A test that opens a window among these, its suite missed by the patterns above, fails at once.
side_by_side_tests() {
    local dir="$1" count="$2"; shift 2
    step "test $(basename "$dir")" env QUENORA_TESTS_SIDE_BY_SIDE=1 ctest --test-dir "$dir" -j"$count" --output-on-failure --timeout 600 -E "$window_tests|$display_tests" "$@"
}

# The test files' own code in the optimised build: -O1 takes half the compile time of -O2, and
# the code they test, the test support library and the programs they start keep -O2.
release_options=(-DCMAKE_BUILD_TYPE=Release -DQUENORA_BUILD_TESTS=ON -DQUENORA_BUILD_BENCHMARKS=ON
    -DQUENORA_TEST_COMPILE_OPTIONS=-O1)

# Our code instrumented, with line tables for the reports (-g1: full debug information doubles
# the compile time and adds nothing to a sanitizer's stack trace). JUCE is not instrumented, so
# the optimised build's library serves, and so do its test plugins. The test files are compiled
# without optimisation and without the three undefined-behaviour checks that cost them most
# (dynamic type, null and alignment on every member access: a third of their compile time):
# they are half the build, the code they call keeps every check, and the end-to-end check runs
# the whole program with all of them.
sanitize_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
    "-DQUENORA_TEST_COMPILE_OPTIONS=-O0;-fno-sanitize=vptr,null,alignment"
    -DQUENORA_SANITIZE=ON -DQUENORA_BUILD_BENCHMARKS=OFF
    -DQUENORA_JUCE_FROM="$builds/release/libquenora_juce.a"
    -DQUENORA_TESTPLUGINS_FROM="$builds/release/testplugins/bundles")
# Only the tests whose threads share state: quenora_tsan_tests holds the test files that
# QUENORA_TSAN_TEST_SOURCES lists in tests/CMakeLists.txt (the one list of them).
tsan_options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1"
    -DQUENORA_TSAN=ON -DQUENORA_BUILD_BENCHMARKS=OFF
    -DQUENORA_TESTPLUGINS_FROM="$builds/release/testplugins/bundles")

# The builds of the later stages, made while the window tests and the end-to-end check run:
# those mostly wait on the X server and the programs they start, and the builds take that idle
# time at the lowest priority, the processor and the disk alike, so the tests have the machine
# whenever they want it. Their output and timings go to a log of their own, shown when they fail.
later_builds_log="$builds/later-builds.log"
later_builds_pid=
later_builds() {
    summary=()
    configure_and_build "$builds/sanitize" "" "${sanitize_options[@]}"
    printf '%s\n' "${summary[@]}" > "$later_builds_log.sanitize-built"
    configure_and_build "$builds/tsan" quenora_tsan_tests "${tsan_options[@]}"
    if [[ -x "$root/scripts/fuzz.sh" ]]; then
        step "build fuzz" env FUZZ_BUILD_ONLY=1 "$root/scripts/fuzz.sh" "$builds/fuzz"
    fi
    printf '%s\n' "${summary[@]}" > "$later_builds_log.timing"
}

# Where the run stops, for whatever reason, the later builds stop with it and the timings so far
# are shown.
finish() {
    local status=$?
    if [[ -n "$later_builds_pid" ]]; then
        kill -- -"$later_builds_pid" 2>/dev/null || kill "$later_builds_pid" 2>/dev/null || true
    fi
    echo
    echo "=== timing"
    printf '%s\n' "${summary[@]}"
    printf '%-34s %4d s\n' "total" $((SECONDS - total_start))
    exit $status
}

total_start=$SECONDS
trap finish EXIT

# .ci/run has set the machine up already before its source checks.
if [[ "${QUENORA_SETUP_DONE:-0}" != 1 ]]; then
    step "setup" "$root/scripts/setup.sh" --tests
fi

# A tree that scripts/run.sh configured has the tests and benchmarks off: on again here.
configure_and_build "$builds/release" "" "${release_options[@]}"
# Before the later builds start: beside them (a compiler on each core, the disk busy with its
# output) the tests that play through a JACK server measure the machine's load instead of what
# they check, even at the lowest priority for the builds.
side_by_side_tests "$builds/release" "$test_jobs"

if ((quick == 0)); then
    mkdir -p "$builds"
    rm -f "$later_builds_log.timing" "$later_builds_log.sanitize-built"
    # A process group of its own, so that a stop ends its compilers too.
    set -m
    nice -n 19 ionice -c 3 bash -c "$(declare -p root builds jobs build_jobs sanitize_options tsan_options later_builds_log); $(declare -f step generator_for configure_and_build later_builds); set -euo pipefail; later_builds" > "$later_builds_log" 2>&1 &
    later_builds_pid=$!
    set +m
    echo "=== the sanitizer, ThreadSanitizer and fuzz builds run meanwhile at the lowest priority (log: $later_builds_log)"
fi

# A window test that fails is run once more before it fails the run: some of the tests that
# start the whole program still depend on how fast a loaded machine answers (the window
# manager's focus, a start racing the end before it). The output keeps the first failure, so
# such a test stays visible until its cause is mended.
step "window tests release" ctest --test-dir "$builds/release" -j1 --output-on-failure --timeout 600 --repeat until-pass:2 -R "$window_tests|$display_tests"
# The program itself driven end to end; its screenshots stay in build/release/e2e-screenshots.
step "end-to-end release" "$root/scripts/e2e.sh" "$builds/release"

if ((quick == 0)); then
    waited() {
        local status=0
        wait "$later_builds_pid" || status=$?
        later_builds_pid=
        if ((status != 0)); then
            tail -n 200 "$later_builds_log"
            echo "the later builds failed (status $status); their whole output: $later_builds_log"
            return 1
        fi
    }
    # The end-to-end check under the sanitizers needs only the sanitizer build: it runs as soon
    # as that is done, beside the ThreadSanitizer and fuzz builds at their lowest priority, as the
    # window tests do (it too mostly waits on the X server and the program). The window tests run
    # one at a time in the optimised build only: under the sanitizers they take twice as long,
    # most of it waiting on the X server. The program's windows, menus, sheets and plugin windows
    # still run under the sanitizers here, in the end-to-end check that drives the real program
    # through them.
    sanitize_built() {
        while [[ ! -e "$later_builds_log.sanitize-built" ]]; do
            if ! kill -0 "$later_builds_pid" 2>/dev/null; then
                waited
                return 1
            fi
            sleep 1
        done
    }
    step "wait for the sanitizer build" sanitize_built

    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    step "end-to-end sanitize" "$root/scripts/e2e.sh" "$builds/sanitize"

    step "rest of the later builds" waited
    while IFS= read -r line; do
        summary+=("  (meanwhile) $line")
    done < "$later_builds_log.timing"

    side_by_side_tests "$builds/sanitize" "$test_jobs"
    step "display tests sanitize" ctest --test-dir "$builds/sanitize" -j1 --output-on-failure --timeout 600 -R "$display_tests"
    unset ASAN_OPTIONS UBSAN_OPTIONS

    # Suppressions cover JUCE alone (tests/tsan.supp). Left out of the ThreadSanitizer tests:
    # the ones that play and record through an in-process JACK client, whose port buffers
    # libjack orders with futexes TSan cannot see; and the link's near-1-MiB request, a check of
    # time taken that ThreadSanitizer slows several times over (it runs in the other two builds).
    tsan_excluded="ParkOnARunningDevice|CompensatedImpulsesComeOut|NoiseInputsAreTheSeededGenerator"
    tsan_excluded+="|ARequestNearTheFrameLimitIsAnswered"
    # Likewise the load histogram's bin of a plugin that burns a known share of each block: the
    # instrumented engine's own time moves the bin on a small machine.
    tsan_excluded+="|LoadOfABurningPluginOnADeviceLandsInItsHistogramBin"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
    step "test tsan" ctest --test-dir "$builds/tsan" -j"$test_jobs" --output-on-failure --timeout 600 -E "$tsan_excluded"
    unset TSAN_OPTIONS

    if [[ -x "$root/scripts/fuzz.sh" ]]; then
        step "fuzz" "$root/scripts/fuzz.sh" "$builds/fuzz"
    fi
fi
