#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** The process's registry of Audio Unit components.

    Linux has no system-wide Audio Units, so the registry starts empty and stays empty unless
    components are registered in this process (registerComponent), as an application can do with
    an Audio Unit it carries itself. The calls follow the registry the scan was written against:
    walk by search description, read a component's description and name, and hear of changes.

    Every function is safe on any thread.
*/
namespace AudioUnitRegistry
{
    /** A component's codes, or a search pattern where a 0 code matches any value and only the
        bits set in flagsMask of flags must match. */
    struct ComponentDescription
    {
        uint32_t type = 0;
        uint32_t subType = 0;
        uint32_t manufacturer = 0;
        uint32_t flags = 0;
        uint32_t flagsMask = 0;
    };

    /** A registered component; noComponent is none. Handles are never reused within a run, so a
        handle of a removed component simply stops answering. */
    using Component = uint64_t;
    inline constexpr Component noComponent = 0;

    /** The first component after `previous` (or the first of all when previous is noComponent),
        in registration order, that matches the search; noComponent when there is none. */
    Component findNext (Component previous, const ComponentDescription& search);

    /** Fills `result` with the component's description; false when the component is not
        registered (any more). */
    bool getDescription (Component component, ComponentDescription& result);

    /** The component's full name; none when it is not registered or has no name. */
    std::optional<juce::String> copyName (Component component);

    /** True when at least one component is registered. */
    bool hasComponents();

    /** Adds a component to this process's registry and tells every observer. The name may be
        absent: copyName then fails for it. */
    Component registerComponent (const ComponentDescription& description, std::optional<juce::String> name);

    /** Removes a component and tells every observer; a component that is not registered is
        ignored and nobody is told. */
    void unregisterComponent (Component component);

    /** Called after every change of the registry, on the thread that made the change. */
    using ChangeCallback = void (*) (void* observer);

    /** Registers an observer; one observer may be registered more than once. */
    void addObserver (void* observer, ChangeCallback callback);

    /** Removes every registration of the observer. Once this returns, none of its callbacks is
        running or will run. */
    void removeEveryObserver (void* observer);
}
