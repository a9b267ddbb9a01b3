#include "tests/support/JackServer.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    // Before any thread exists: JACK servers and clients of parallel test processes must not
    // meet in a shared /dev/shm.
    JackServer::isolateSharedMemory();

    // Without an application object JUCE installs no X error handlers; returning none here
    // keeps Xlib's default handler from ending the process on a harmless error.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
