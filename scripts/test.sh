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

build_and_test() {
    local dir="$1" with_windows="$2"; shift 2
    step "configure $(basename "$dir")" cmake -S "$root" -B "$dir" $(generator_for "$dir") -DQUENORA_UNITY_BUILD=ON "$@"
    step "build $(basename "$dir")" cmake --build "$dir" -j"$jobs"
    # A test that opens a window here, its suite missed by the patterns above, fails at once.
    step "test $(basename "$dir")" env QUENORA_TESTS_SIDE_BY_SIDE=1 ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600 -E "$window_tests|$display_tests"
    if ((with_windows)); then
        # A window test that fails is run once more before it fails the run: some of the tests
        # that start the whole program still depend on how fast a loaded machine answers (the
        # window manager's focus, a start racing the end before it). The output keeps the
        # first failure, so such a test stays visible until its cause is mended.
        step "window tests $(basename "$dir")" ctest --test-dir "$dir" -j1 --output-on-failure --timeout 600 --repeat until-pass:2 -R "$window_tests|$display_tests"
    else
        step "display tests $(basename "$dir")" ctest --test-dir "$dir" -j1 --output-on-failure --timeout 600 -R "$display_tests"
    fi
}

total_start=$SECONDS
# .ci/run has set the machine up already before its source checks.
if [[ "${QUENORA_SETUP_DONE:-0}" != 1 ]]; then
    step "setup" "$root/scripts/setup.sh" --tests
fi

# A tree that scripts/run.sh configured has the tests and benchmarks off: on again here.
build_and_test "$builds/release" 1 -DCMAKE_BUILD_TYPE=Release -DQUENORA_BUILD_TESTS=ON -DQUENORA_BUILD_BENCHMARKS=ON
# The program itself driven end to end; its screenshots stay in build/release/e2e-screenshots.
step "end-to-end release" "$root/scripts/e2e.sh" "$builds/release"

if ((quick == 0)); then
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # The window tests run one at a time in the optimised build only: under the sanitizers they
    # take twice as long, most of it waiting on the X server. The program's windows, menus,
    # sheets and plugin windows still run under the sanitizers here, in the end-to-end check
    # that drives the real program through them.
    # Our code instrumented, with line tables for the reports (-g1: full debug information
    # doubles the compile time and adds nothing to a sanitizer's stack trace). JUCE is not
    # instrumented, so the optimised build's library serves, and so do its test plugins. The
    # test files themselves are compiled without optimisation (instrumented all the same): at
    # -O1 they took more than half of this build's compile time, for little of its tests' run
    # time. The test support code (screenshot checks, JACK test clients) and the end-to-end
    # driver keep -O1: they do the work of a test's run.
    build_and_test "$builds/sanitize" 0 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DQUENORA_TEST_COMPILE_OPTIONS=-O0 \
        -DQUENORA_SANITIZE=ON -DQUENORA_BUILD_BENCHMARKS=OFF \
        -DQUENORA_JUCE_FROM="$builds/release/libquenora_juce.a" \
        -DQUENORA_TESTPLUGINS_FROM="$builds/release/testplugins/bundles"
    step "end-to-end sanitize" "$root/scripts/e2e.sh" "$builds/sanitize"
    unset ASAN_OPTIONS UBSAN_OPTIONS

    # Only the tests whose threads share state: quenora_tsan_tests holds the test files that
    # QUENORA_TSAN_TEST_SOURCES lists in tests/CMakeLists.txt (the one list of them). Suppressions
    # cover JUCE alone (tests/tsan.supp). Left out of those files' tests: the ones that play and
    # record through an in-process JACK client, whose port buffers libjack orders with futexes
    # TSan cannot see; and the link's near-1-MiB request, a check of time taken that
    # ThreadSanitizer slows several times over (it runs in the other two builds).
    tsan_excluded="ParkOnARunningDevice|CompensatedImpulsesComeOut|NoiseInputsAreTheSeededGenerator"
    tsan_excluded+="|ARequestNearTheFrameLimitIsAnswered"
    # Likewise the load histogram's bin of a plugin that burns a known share of each block: the
    # instrumented engine's own time moves the bin on a small machine.
    tsan_excluded+="|LoadOfABurningPluginOnADeviceLandsInItsHistogramBin"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
    step "configure tsan" cmake -S "$root" -B "$builds/tsan" $(generator_for "$builds/tsan") -DQUENORA_UNITY_BUILD=ON \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
        -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DQUENORA_TSAN=ON -DQUENORA_BUILD_BENCHMARKS=OFF \
        -DQUENORA_TESTPLUGINS_FROM="$builds/release/testplugins/bundles"
    step "build tsan" cmake --build "$builds/tsan" -j"$jobs" --target quenora_tsan_tests
    step "test tsan" ctest --test-dir "$builds/tsan" -j"$jobs" --output-on-failure --timeout 600 -E "$tsan_excluded"
    unset TSAN_OPTIONS

    if [[ -x "$root/scripts/fuzz.sh" ]]; then
        step "fuzz" "$root/scripts/fuzz.sh" "$builds/fuzz"
    fi
fi

echo
echo "=== timing"
printf '%s\n' "${summary[@]}"
printf '%-34s %4d s\n' "total" $((SECONDS - total_start))
