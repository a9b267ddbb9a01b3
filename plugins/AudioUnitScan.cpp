/*
 * Walks the Audio Unit registry for two effect types to build a list sorted by name, and
 * separately passes the registry's change notices on to the message thread. scan() makes a
 * PluginComponent of each entry and lets applyFullName() split its name. Registrations does not
 * rescan: its callback only posts onChange, and what follows is up to that function.
 */
#include "plugins/AudioUnitScan.h"

#include "platform/AudioUnitRegistry.h"

#include <juce_events/juce_events.h>

namespace
{
    constexpr uint32_t effectType = 0x61756678;      // 'aufx'
    constexpr uint32_t musicEffectType = 0x61756d66; // 'aumf'
}

namespace AudioUnitScan
{
    void applyFullName (PluginComponent& component, const juce::String& fullName)
    {
        component.name = fullName;
        component.manufacturerName = {};

        // Only the first colon splits: "Maker: Delay: Long" gives the name "Delay: Long". Without
        // a colon the whole text is the name and the maker stays empty.
        const auto colon = fullName.indexOfChar (':');

        if (colon >= 0)
        {
            component.manufacturerName = fullName.substring (0, colon).trim();
            component.name = fullName.substring (colon + 1).trim();
        }

        if (component.name.isEmpty())
            component.name = "<Unknown>";
    }

    std::vector<PluginComponent> scan()
    {
        std::vector<PluginComponent> list;

        for (auto type : { effectType, musicEffectType })
        {
            AudioUnitRegistry::ComponentDescription search;
            search.type = type;

            for (auto c = AudioUnitRegistry::findNext (AudioUnitRegistry::noComponent, search);
                 c != AudioUnitRegistry::noComponent;
                 c = AudioUnitRegistry::findNext (c, search))
            {
                // A component can go away between the walk and the read: leave it out.
                AudioUnitRegistry::ComponentDescription description;

                if (! AudioUnitRegistry::getDescription (c, description))
                    continue;

                PluginComponent component;
                component.format = PluginFormat::audioUnit;
                component.type = description.type;
                component.subType = description.subType;
                component.manufacturer = description.manufacturer;

                applyFullName (component, AudioUnitRegistry::copyName (c).value_or (juce::String()));
                list.push_back (std::move (component));
            }
        }

        sortByName (list);
        return list;
    }

    Registrations::Registrations (std::function<void()> onChangeToPost)
        : onChange (std::move (onChangeToPost))
    {
        // Done last, with onChange already set, since changed() may run as soon as the observer is
        // added.
        AudioUnitRegistry::addObserver (this, &Registrations::changed);
    }

    Registrations::~Registrations()
    {
        // Waits for a notification in flight, so changed() never sees a freed object.
        AudioUnitRegistry::removeEveryObserver (this);
    }

    void Registrations::changed (void* observer)
    {
        auto* self = static_cast<Registrations*> (observer);

        if (self == nullptr || ! self->onChange)
            return;

        // The posted copy can still run after this object has gone, so whatever onChange captures
        // must not depend on the object's lifetime.
        juce::MessageManager::callAsync (self->onChange);
    }
}
