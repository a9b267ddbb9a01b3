#pragma once

#include "core/HostPlayHead.h"

/** Puts the process's shared transport as it is made (120 BPM at 48 kHz, stopped, at the
    start) when made and again when it goes, for the next test in this process. */
struct ScopedTransport
{
    ScopedTransport() { reset(); }
    ~ScopedTransport() { reset(); }

    static void reset()
    {
        auto& host = HostPlayHead::shared();
        host.bpm = 120.0;
        host.playing = false;
        host.sampleRate = 48000.0;
        host.requestRewind();
        host.beginBlock(); // takes back a rewind a test left asked for
    }
};
