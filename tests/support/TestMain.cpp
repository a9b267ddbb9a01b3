#include "base/AppVariant.h"
#include "platform/JackAudio.h"
#include "plugins/PluginScanner.h"
#include "tests/support/JackServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    // A scan started without a scanner executable of its own launches the running program as
    // its child, which here is this test program: it would run every test again, unseen, on
    // displays and servers that are not its own. It ends at once instead, and the scan reports
    // a child that did not start.
    const auto scannerMarker = ("--" + PluginScanner::processUID + ":").toStdString();

    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], scannerMarker.c_str(), scannerMarker.size()) == 0)
        {
            std::fprintf (stderr, "%s: started as a plugin scanner child; a test must name the scanner executable\n", argv[0]);
            std::_Exit (2);
        }
    }

    // Before any thread exists: JACK servers and clients of parallel test processes must not
    // meet in a shared /dev/shm.
    JackServer::isolateSharedMemory();

    // Xlib falls back to display :0 when DISPLAY is unset, and a test's own Xvfb may be serving
    // :0 just then: a process connected to it would die when that test stops its server. Point
    // every process that was given no display (and its children) at one that never exists.
    if (juce::String (std::getenv ("DISPLAY")).isEmpty())
        ::setenv ("DISPLAY", ":32767", 1);

    // Without an application object JUCE installs no X error handlers; returning none here
    // keeps Xlib's default handler from ending the process on a harmless error.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    // As the program names its JACK client, for the tests that open devices without a controller.
    JackAudio::setClientName (AppVariant::audioClientName);

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();

    // The result is in. A test that stopped a JACK server under a client may leave a thread
    // inside libjack, and the process's exit handlers (static destructors, stderr) can then wait
    // on it for ever: end here, without them.
    std::fflush (stdout);
    std::_Exit (result);
}
