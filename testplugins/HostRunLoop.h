#pragma once

#include <cstdint>

namespace juce
{
    class AudioProcessorEditor;
}

/** The run loop of the host that shows an editor, as a plugin's view finds it on Linux: asked
    of the frame the host gave the view that holds the editor. */
namespace HostRunLoop
{
    /** Registers callback for when fd can be read with that run loop, for good (neither the
        handler nor the registration is ever taken back). Returns the run loop's address, or 0
        when the editor is not (yet) held by a host view whose frame offers a run loop. Message
        thread only. */
    std::uintptr_t watch (juce::AudioProcessorEditor& editor, int fd, void (*callback)());
} // namespace HostRunLoop
