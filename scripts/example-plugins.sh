#!/usr/bin/env bash
# Builds a few of the project's own small VST3 effect plugins and puts them in ~/.vst3, where
# Quenora finds VST3 plugins, so that there is something to play through: a gain, a filter, a
# latency (a delay that reports itself, for the delay compensation) and one that mixes its
# sidechain input into its signal. They are the plugins the tests host; those made to crash,
# hang or refuse to load are left out. Safe to run again: the plugins are built anew where
# changed and replaced. They are built in the program's build tree (QUENORA_BUILD_DIR, else
# build/release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUENORA_BUILD_DIR:-$root/build/release}"
target="$HOME/.vst3"

#       bundle               build target
plugins=(QuenoraTestGain      quenora_testplugin_gain
         QuenoraTestFilter    quenora_testplugin_filter
         QuenoraTestLatency   quenora_testplugin_latency
         QuenoraTestSidechain quenora_testplugin_sidechain)

# A fresh machine is set up and the tree configured as run.sh does, with the test plugins; a tree
# that has them (a developer's, with its tests) is left as it is.
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    "$root/scripts/setup.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENORA_BUILD_TESTS=OFF -DQUENORA_BUILD_BENCHMARKS=OFF \
        -DQUENORA_BUILD_TEST_PLUGINS=ON
elif ! grep -qE '^QUENORA_BUILD_(TESTS|TEST_PLUGINS):BOOL=ON$' "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -DQUENORA_BUILD_TEST_PLUGINS=ON
fi

targets=()
for ((i = 1; i < ${#plugins[@]}; i += 2)); do
    targets+=("${plugins[i]}")
done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

bundles="$(sed -n 's/^QUENORA_TESTPLUGINS_DIR:INTERNAL=//p' "$build/CMakeCache.txt")"
bundles="${bundles:-$build/testplugins/bundles}"
mkdir -p "$target"

for ((i = 0; i < ${#plugins[@]}; i += 2)); do
    name="${plugins[i]}"
    # Copied aside first: a program scanning meanwhile may miss the bundle, never find it half there.
    rm -rf "$target/.$name.vst3.new"
    cp -R "$bundles/$name.vst3" "$target/.$name.vst3.new"
    rm -rf "$target/$name.vst3"
    mv "$target/.$name.vst3.new" "$target/$name.vst3"
    echo "$target/$name.vst3"
done

echo "Installed. In QUENORA, Rescan in the plugin picker (or Scan Now at a first start) lists them."
