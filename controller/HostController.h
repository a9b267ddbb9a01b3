#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The central controller of the engine's life: channels, device, start and stop, sessions. */
class HostController
{
public:
    /** Buffer sizes in samples that the device bar offers, smallest first. */
    static inline const std::vector<int> bufferSizeOptions { 16, 24, 32, 48, 64, 96, 128, 256, 512 };

    /** Sample rates in Hz that the device bar offers, lowest first. */
    static inline const std::vector<double> sampleRateOptions { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    /** The offered buffer size nearest to samples; of two equally near, the smaller one, so a
        session never asks for more latency than it was saved with when it can be helped. */
    static int nearestBufferSizeOption (int samples) noexcept;
};
