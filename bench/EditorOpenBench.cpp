// Opening a plugin's editor window: the time from HostController::openEditor to the plugin's
// own editor first painted on the screen, for the Gain test plugin (its editor is one solid
// colour). Runs on a JACK dummy server with the engine running, on an Xvfb display of its own
// under openbox. Each round opens a new window (the previous one is closed) and reads the
// pixel under the editor from the X server, with the message loop running between reads.
//
//     quenora_editor_open_bench [--rounds N]

#include "bench/support/Bench.h"
#include "controller/HostController.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "ui/PluginEditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
    const auto rounds = Bench::intOption (argc, argv, "--rounds", 20, 1);
    Bench::Process process;

    if (! Bench::openDisplay())
        return 1;

    PixelReader pixels;

    if (! pixels.isOpen())
    {
        std::fprintf (stderr, "cannot read the screen\n");
        return 1;
    }

    JackServer server ({ .numInputs = 2, .numOutputs = 2 });

    if (! Bench::isRunning (server))
        return 1;

    HostController controller;
    PluginEditorWindow::install (controller);
    const auto ids = Bench::playStrips (controller, 1, 1, TestPlugins::Plugin::gain);

    if (! ids)
        return 1;

    const auto gainId = ids->front();

    // Whatever the last round left posted is delivered first, then the window closes.
    const auto closeAll = [&controller]
    {
        deliverPosted();
        deliverPosted();
        controller.closeEditors ([] (int)
                                 { return true; });
        deliverPosted();
    };

    std::vector<double> times;

    for (int round = 0; round < rounds; ++round)
    {
        closeAll();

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

    closeAll();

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
