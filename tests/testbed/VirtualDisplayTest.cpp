/*
 * Tests a virtual X display on its own and with a JUCE window on it. The first test follows one
 * display from start to destruction and checks that its process, socket and environment change are
 * gone afterwards. The second opens a window on the shared display and compares screenshot pixels
 * inside and outside it with the painted colour.
 */
#include "tests/support/VirtualDisplay.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <csignal>

namespace
{
    class ColourPanel : public juce::Component
    {
    public:
        explicit ColourPanel (juce::Colour colourToFill)
            : colour (colourToFill)
        {
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (colour);
            // Tells the test that JUCE has called paint, which does not yet mean that the pixels
            // are on the display.
            painted = true;
        }

        const juce::Colour colour;
        bool painted = false;
    };

    juce::String rgb (juce::Colour colour)
    {
        // Six hex digits without alpha, such as FF3A9C, so that only the visible colour is
        // compared and failures are readable.
        return colour.toDisplayString (false);
    }
} // namespace

TEST (VirtualDisplayTest, DisplayServesClientsAndLeavesNothingBehind)
{
    TempHome home;
    // The fallback text lets an unset variable be compared before and after like any other value.
    const auto previousDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", "(none)");
    pid_t pid = -1;
    juce::File socket;

    {
        // Lives only in this block; its destructor has to undo everything checked after the
        // closing brace.
        VirtualDisplay display (640, 480);
        ASSERT_TRUE (display.isRunning()) << display.getError() << "\n"
                                          << display.getLog();
        EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}), display.getName());
        pid = display.getProcessId();
        // Dropping the leading colon turns a name such as :99 into the socket X99.
        socket = juce::File ("/tmp/.X11-unix/X" + display.getName().substring (1));
        EXPECT_TRUE (socket.exists());

        juce::ChildProcess info;
        ASSERT_TRUE (info.start (juce::StringArray{ "xdpyinfo", "-display", display.getName() }));
        EXPECT_TRUE (info.readAllProcessOutput().contains ("640x480 pixels"));

        const auto shot = home.folder().getChildFile ("screen.png");
        ASSERT_TRUE (display.screenshot (shot));
        const auto image = juce::ImageFileFormat::loadFrom (shot);
        EXPECT_EQ (image.getWidth(), 640);
        EXPECT_EQ (image.getHeight(), 480);
    }

    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for would still be found, so ESRCH also shows that it was reaped.
    EXPECT_TRUE (::kill (pid, 0) != 0 && errno == ESRCH);
    EXPECT_FALSE (socket.exists());
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("DISPLAY", "(none)"), previousDisplay);
}

TEST (VirtualDisplayTest, JuceWindowShowsItsColourOnTheDisplay)
{
    TempHome home;
    auto& display = VirtualDisplay::forWindows();
    ASSERT_TRUE (display.isRunning()) << display.getError() << "\n"
                                      << display.getLog();

    const auto colour = juce::Colour (0xff, 0x3a, 0x9c);
    juce::DocumentWindow window ("Testbed", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (false);
    auto* panel = new ColourPanel (colour);
    panel->setSize (300, 200);
    // The window takes ownership and deletes the panel, so the raw pointer is good only while the
    // window lives.
    window.setContentOwned (panel, true);
    window.setTopLeftPosition (100, 80);
    window.setVisible (true);

    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel->painted; },
                                20000));

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // Component bounds are in logical units and screenshots in physical pixels, which differ when
    // the display is scaled.
    const auto inside = displays.logicalToPhysical (panel->getScreenBounds().getCentre());
    const auto outside = displays.logicalToPhysical (window.getScreenBounds().getBottomRight() + juce::Point<int> (20, 20));
    const auto shot = home.folder().getChildFile ("window.png");
    juce::Colour seenInside, seenOutside;

    // What was painted reaches the server asynchronously; look again until it shows.
    dispatchUntil ([&]
                   {
        // A failed screenshot counts as not yet, and the next round tries again.
        if (! display.screenshot (shot))
            return false;

        const auto image = juce::ImageFileFormat::loadFrom (shot);
        seenInside = image.getPixelAt (inside.x, inside.y);
        seenOutside = image.getPixelAt (outside.x, outside.y);
        return rgb (seenInside) == rgb (colour); },
                   20000);

    // These checks judge the last image read, so the wait's own result is not needed. If no
    // screenshot succeeded, seenInside is still transparent black and this fails.
    EXPECT_EQ (rgb (seenInside), rgb (colour));
    EXPECT_NE (rgb (seenOutside), rgb (colour));
}
