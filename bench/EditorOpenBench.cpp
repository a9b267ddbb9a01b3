// Opening a plugin's editor window: the time from HostController::openEditor to the plugin's
// own editor first painted on the screen, for the Gain test plugin (its editor is one solid
// colour). Runs on a JACK dummy server with the engine running, on an Xvfb display of its own
// under openbox. Each round opens a new window (the previous one is closed) and reads the
// pixel under the editor from the X server, with the message loop running between reads.
//
//     quenora_editor_open_bench [--rounds N]

#include "base/AppVariant.h"
#include "controller/HostController.h"
#include "platform/JackAudio.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/PluginEditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace ControllerOnJack;

namespace
{
    const juce::Colour editorColour (0xff12c4a0);

    /** The colour of one screen pixel, read from the X server on a connection of our own. */
    class PixelReader
    {
    public:
        PixelReader()
            : display (XOpenDisplay (nullptr))
        {
        }
        ~PixelReader()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        bool isOpen() const { return display != nullptr; }

        juce::Colour at (juce::Point<int> p) const
        {
            auto* image = XGetImage (display, DefaultRootWindow (display), p.x, p.y, 1, 1, AllPlanes, ZPixmap);

            if (image == nullptr)
                return {};

            const auto pixel = XGetPixel (image, 0, 0);
            XDestroyImage (image);
            return juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff));
        }

    private:
        Display* display;
    };

    bool near (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2 && std::abs (a.getBlue() - b.getBlue()) <= 2;
    }
} // namespace

int main (int argc, char** argv)
{
    JackServer::isolateSharedMemory();

    if (juce::String (std::getenv ("DISPLAY")).isEmpty())
        ::setenv ("DISPLAY", ":32767", 1);

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    JackAudio::setClientName (AppVariant::audioClientName);
    juce::ScopedJuceInitialiser_GUI juce;
    TempHome home;

    auto rounds = 20;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--rounds")
            rounds = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());

    if (auto prepared = ScreenTest::prepare (ScreenTest::WindowManager::yes); ! prepared)
    {
        std::fprintf (stderr, "no display: %s\n", prepared.message());
        return 1;
    }

    PixelReader pixels;

    if (! pixels.isOpen())
    {
        std::fprintf (stderr, "cannot read the screen\n");
        return 1;
    }

    JackServer::Options options;
    options.numInputs = 2;
    options.numOutputs = 2;
    JackServer server (options);

    if (! server.isRunning())
    {
        std::fprintf (stderr, "no JACK server: %s\n", server.getError().toRawUTF8());
        return 1;
    }

    HostController controller;
    PluginEditorWindow::install (controller);

    if (! useServer (controller))
        return 1;

    route (controller, 0, 0, 0);
    const auto gainId = addPlugin (controller, 0, TestPlugins::Plugin::gain).uid;

    if (! startAndSettle (controller))
    {
        std::fprintf (stderr, "the engine did not start\n");
        return 1;
    }

    std::vector<double> times;

    for (int round = 0; round < rounds; ++round)
    {
        deliverPosted();
        deliverPosted();
        controller.closeEditors ([] (int)
                                 { return true; });
        deliverPosted();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        controller.openEditor (0, gainId);
        auto* window = dynamic_cast<PluginEditorWindow*> (controller.editors[gainId].get());

        if (window == nullptr)
        {
            std::fprintf (stderr, "no window\n");
            return 1;
        }

        const auto painted = dispatchUntil ([&]
                                            {
                                                const auto area = window->editor->getScreenBounds();
                                                return window->isShowing() && near (pixels.at (area.getTopLeft() + juce::Point<int> (3, 3)), editorColour)
                                                       && near (pixels.at (area.getBottomRight() - juce::Point<int> (4, 4)), editorColour); },
                                            10000);

        if (! painted)
        {
            std::fprintf (stderr, "round %d: the editor was not painted within 10 s\n", round);
            return 1;
        }

        times.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }

    deliverPosted();
    deliverPosted();
    controller.closeEditors ([] (int)
                             { return true; });
    deliverPosted();

    const auto first = times.front();
    std::sort (times.begin(), times.end());
    std::printf ("openEditor to the editor painted, %d rounds: first %.1f ms, min %.1f ms, median %.1f ms, max %.1f ms\n",
                 rounds,
                 first,
                 times.front(),
                 times[times.size() / 2],
                 times.back());
    std::fflush (stdout);
    std::_Exit (0);
}
