// The framework's plugin-hosting module, compiled as it is, with what of its own the host needs
// to reach that the module keeps private to this file.
#include <juce_audio_processors/juce_audio_processors.cpp>

#include "../plugins/PluginViewRunLoop.h"

void PluginViewRunLoop::keep()
{
#if JUCE_LINUX || JUCE_BSD
    // Never deleted: the loop serves whatever is registered with it until the process ends.
    static const auto* const held = new juce::SharedResourcePointer<juce::RunLoop>();
    juce::ignoreUnused (held);
#endif
}
