#!/usr/bin/env bash
# Installs the Debian 12 packages Quenora needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    clang-format-14 # the one version scripts/check-format.sh formats with
    juce-modules-source nlohmann-json3-dev
    zlib1g-dev libcurl4-gnutls-dev libfreetype-dev libpng-dev libjpeg-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxrender-dev
    libasound2-dev libjack-jackd2-dev jackd2
    fonts-dejavu-core
    fonts-wqy-microhei # the Chinese interface's face: CJK and Latin in one face
)

if [[ "${1:-}" == "--tests" ]]; then
    packages+=(
        libgtest-dev
        xvfb x11-utils imagemagick # X displays, windows' state (xwininfo, xprop), screenshots
        liblo-dev clang-14 libclang-rt-14-dev iproute2
        jack-midi-clock          # an outside MIDI clock on the JACK server
        xdotool openbox x11-apps # real X input, a window manager, xwd screenshots
        xsettingsd               # the desktop's dark-mode setting, driven by tests
        libssl-dev               # the HTTPS test server and its certificates
        libasound2-plugins       # an ALSA device without a sound card: the JACK plugin PCM
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    as_root=()
    [[ $(id -u) -ne 0 ]] && as_root=(sudo -E)
    # jackd2 asks whether to enable real-time scheduling; the default answer is fine.
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
