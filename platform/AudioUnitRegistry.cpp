/*
 * Keeps the process's components and their observers in a single shared object, with a separate
 * lock for each list. Registering or unregistering changes the component list, lets go of its lock
 * and then calls the observers on the same thread. Lookups scan the list from the front under its
 * lock and hand back copies, so nothing outside points into it.
 */
#include "platform/AudioUnitRegistry.h"

#include <vector>

namespace
{
    struct RegisteredComponent
    {
        AudioUnitRegistry::Component handle;
        AudioUnitRegistry::ComponentDescription description;
        std::optional<juce::String> name;
    };

    struct Observer
    {
        void* observer;
        AudioUnitRegistry::ChangeCallback callback;
    };

    struct Registry
    {
        juce::CriticalSection componentLock;
        std::vector<RegisteredComponent> components; // in registration order
        // Raised before each use, so the first handle given is 1 and 0 stays free to mean
        // noComponent.
        AudioUnitRegistry::Component lastHandle = AudioUnitRegistry::noComponent;

        // Held while observers are told, so that removing an observer waits for a callback in
        // flight. Recursive, so a callback may remove itself.
        juce::CriticalSection observerLock;
        std::vector<Observer> observers;
    };

    Registry& registry()
    {
        static Registry instance;
        return instance;
    }

    // Only flag bits inside the mask are compared. A search with flags 2 and flagsMask 3 accepts a
    // component with flags 6 (6 & 3 = 2) and turns down one with flags 7 (7 & 3 = 3).
    bool matches (const AudioUnitRegistry::ComponentDescription& component, const AudioUnitRegistry::ComponentDescription& search)
    {
        return (search.type == 0 || search.type == component.type)
               && (search.subType == 0 || search.subType == component.subType)
               && (search.manufacturer == 0 || search.manufacturer == component.manufacturer)
               && (component.flags & search.flagsMask) == (search.flags & search.flagsMask);
    }

    // The result points into the vector, so it holds only while the caller keeps componentLock.
    const RegisteredComponent* find (const std::vector<RegisteredComponent>& components, AudioUnitRegistry::Component handle)
    {
        for (auto& c : components)
            if (c.handle == handle)
                return &c;

        return nullptr;
    }

    void notifyObservers()
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.observerLock);

        // Walked by index on the live list: a callback may remove observers, and one removed
        // that way must not be called afterwards (its owner may free it at once).
        for (size_t i = 0; i < r.observers.size(); ++i)
        {
            // A copy, because a callback that adds or removes observers moves the elements a
            // reference would point to. One added by a callback lands at the end and is told in
            // this same round.
            const auto o = r.observers[i];
            o.callback (o.observer);
        }
    }
}

namespace AudioUnitRegistry
{
    // noComponent is 0, below any handle given out, so it starts the walk at the front. With
    // handles 1, 2 and 4 left, a previous of 3 goes on to 4.
    Component findNext (Component previous, const ComponentDescription& search)
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.componentLock);

        // Handles grow with registration order, so "after previous" holds even when previous
        // has been removed meanwhile.
        for (auto& c : r.components)
            if (c.handle > previous && matches (c.description, search))
                return c.handle;

        return noComponent;
    }

    bool getDescription (Component component, ComponentDescription& result)
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.componentLock);

        if (auto* c = find (r.components, component))
        {
            result = c->description;
            return true;
        }

        return false;
    }

    std::optional<juce::String> copyName (Component component)
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.componentLock);

        if (auto* c = find (r.components, component))
            return c->name;

        return std::nullopt;
    }

    bool hasComponents()
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.componentLock);
        return ! r.components.empty();
    }

    Component registerComponent (const ComponentDescription& description, std::optional<juce::String> name)
    {
        auto& r = registry();
        Component handle;

        {
            // This lock must end before the observers are told. A callback holding observerLock
            // may look components up; if another thread held componentLock while waiting for
            // observerLock, the two would block each other.
            const juce::ScopedLock sl (r.componentLock);
            handle = ++r.lastHandle;
            r.components.push_back ({ handle, description, std::move (name) });
        }

        notifyObservers();
        return handle;
    }

    void unregisterComponent (Component component)
    {
        auto& r = registry();

        {
            const juce::ScopedLock sl (r.componentLock);
            auto it = std::find_if (r.components.begin(), r.components.end(), [component] (auto& c)
                                    { return c.handle == component; });

            if (it == r.components.end())
                return;

            r.components.erase (it);
        }

        notifyObservers();
    }

    void addObserver (void* observer, ChangeCallback callback)
    {
        jassert (callback != nullptr);
        auto& r = registry();
        const juce::ScopedLock sl (r.observerLock);
        r.observers.push_back ({ observer, callback });
    }

    void removeEveryObserver (void* observer)
    {
        auto& r = registry();
        // Waits for a whole round of callbacks running on another thread. A caller must not hold a
        // lock that one of those callbacks needs.
        const juce::ScopedLock sl (r.observerLock);
        std::erase_if (r.observers, [observer] (auto& o)
                       { return o.observer == observer; });
    }
}
