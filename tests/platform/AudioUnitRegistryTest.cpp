/*
 * Checks the audio unit registry through its free functions: walking and searching components,
 * reading their descriptions and names, and telling observers of changes. The registry is shared
 * by the tests, so components are added through scoped objects whose end takes them out again, and
 * the inner blocks use that to time a removal. Each test therefore counts on the ones before it
 * having left nothing behind.
 */
#include "platform/AudioUnitRegistry.h"
#include "tests/support/ScopedAudioUnit.h"

#include <gtest/gtest.h>

namespace
{
    std::vector<AudioUnitRegistry::Component> findAll (const AudioUnitRegistry::ComponentDescription& search)
    {
        std::vector<AudioUnitRegistry::Component> found;

        // noComponent serves as both the start of the walk and its end, so an empty registry gives
        // an empty list.
        for (auto c = AudioUnitRegistry::findNext (AudioUnitRegistry::noComponent, search);
             c != AudioUnitRegistry::noComponent;
             c = AudioUnitRegistry::findNext (c, search))
            found.push_back (c);

        return found;
    }

    struct CountingObserver
    {
        // The registry hands back the pointer given to addObserver, which must therefore be a
        // CountingObserver.
        static void changed (void* observer) { ++static_cast<CountingObserver*> (observer)->count; }
        int count = 0;
    };
}

TEST (AudioUnitRegistry, HoldsNothingUntilComponentsAreRegistered)
{
    EXPECT_FALSE (AudioUnitRegistry::hasComponents());
    EXPECT_TRUE (findAll ({}).empty());
    EXPECT_TRUE (findAll ({ fourCC ("aufx"), 0, 0, 0, 0 }).empty());
}

TEST (AudioUnitRegistry, SearchMatchesGivenCodesAndZeroMatchesAny)
{
    ScopedAudioUnit delay (fourCC ("aufx"), fourCC ("Dely"), fourCC ("Acme"), "Acme: Delay");
    ScopedAudioUnit synth (fourCC ("aumu"), fourCC ("Synt"), fourCC ("Acme"), "Acme: Synth");
    ScopedAudioUnit verb (fourCC ("aufx"), fourCC ("Verb"), fourCC ("Zeta"), "Zeta: Verb");

    using V = std::vector<AudioUnitRegistry::Component>;
    // Comparing whole vectors checks the order too: matches come in the order they were
    // registered.
    EXPECT_EQ (findAll ({}), (V { delay.component, synth.component, verb.component }));
    EXPECT_EQ (findAll ({ fourCC ("aufx"), 0, 0, 0, 0 }), (V { delay.component, verb.component }));
    EXPECT_EQ (findAll ({ 0, 0, fourCC ("Acme"), 0, 0 }), (V { delay.component, synth.component }));
    EXPECT_EQ (findAll ({ fourCC ("aufx"), fourCC ("Verb"), fourCC ("Zeta"), 0, 0 }), (V { verb.component }));
    EXPECT_TRUE (findAll ({ fourCC ("aumf"), 0, 0, 0, 0 }).empty());

    AudioUnitRegistry::ComponentDescription read;
    // Asserted, since the checks below read what this call fills in.
    ASSERT_TRUE (AudioUnitRegistry::getDescription (verb.component, read));
    EXPECT_EQ (read.type, fourCC ("aufx"));
    EXPECT_EQ (read.subType, fourCC ("Verb"));
    EXPECT_EQ (read.manufacturer, fourCC ("Zeta"));
    EXPECT_EQ (AudioUnitRegistry::copyName (verb.component), juce::String ("Zeta: Verb"));
}

TEST (AudioUnitRegistry, RemovedComponentStopsAnsweringAndTheWalkGoesOn)
{
    ScopedAudioUnit first (fourCC ("aufx"), 1, 1, "One");
    AudioUnitRegistry::Component gone;

    {
        ScopedAudioUnit second (fourCC ("aufx"), 2, 1, "Two");
        // The handle is kept past the closing brace, where the unit is unregistered, so that a
        // stale handle can be tried below.
        gone = second.component;
    }

    ScopedAudioUnit third (fourCC ("aufx"), 3, 1, std::nullopt);

    AudioUnitRegistry::ComponentDescription read;
    EXPECT_FALSE (AudioUnitRegistry::getDescription (gone, read));
    EXPECT_FALSE (AudioUnitRegistry::copyName (gone).has_value());

    // A walk that stood on the removed component continues with the next one.
    EXPECT_EQ (AudioUnitRegistry::findNext (gone, {}), third.component);

    // Handles are not reused, and a nameless component reads as such.
    EXPECT_NE (third.component, gone);
    EXPECT_TRUE (AudioUnitRegistry::getDescription (third.component, read));
    EXPECT_FALSE (AudioUnitRegistry::copyName (third.component).has_value());
}

TEST (AudioUnitRegistry, ObserversHearOfEveryChangeUntilRemoved)
{
    CountingObserver observer;
    AudioUnitRegistry::addObserver (&observer, &CountingObserver::changed);

    {
        ScopedAudioUnit unit (fourCC ("aufx"), 1, 1, "One");
        EXPECT_EQ (observer.count, 1);
    }

    // One call for registering and one for unregistering at the end of the block.
    EXPECT_EQ (observer.count, 2);

    AudioUnitRegistry::unregisterComponent (123456789); // never registered: no change
    EXPECT_EQ (observer.count, 2);

    // The observer lives on the stack, so it must be removed before the test returns. Registering
    // another unit then leaves the count at 2.
    AudioUnitRegistry::removeEveryObserver (&observer);
    ScopedAudioUnit later (fourCC ("aufx"), 2, 1, "Two");
    EXPECT_EQ (observer.count, 2);
}
