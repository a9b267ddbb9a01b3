#pragma once

#include "plugins/PluginComponent.h"

#include <functional>
#include <vector>

/** Lists the Audio Unit effects of the registry, and watches the registry for changes. */
namespace AudioUnitScan
{
    /** Every effect ('aufx') and music effect ('aumf') in the registry, sorted by name.
        Blocking; runs on a scan thread and touches nothing but the registry. */
    std::vector<PluginComponent> scan();

    /** Fills a component's name and maker from the registry's full name "Maker: Name". */
    void applyFullName (PluginComponent& component, const juce::String& fullName);

    /** Observes the registry from construction to destruction. After every change it posts a
        copy of onChange to the message thread, since the registry may tell of a change on any
        thread. */
    class Registrations
    {
    public:
        explicit Registrations (std::function<void()> onChangeToPost);
        ~Registrations();

        /** The registry's callback; observer is the Registrations. Any thread. */
        static void changed (void* observer);

        std::function<void()> onChange;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Registrations)
    };
}
