/*
 * Drives the trim captions of channel strips, mostly with real pointer and key events sent by
 * xdotool, and checks the controller's slots, the readout, the routing menu and the gains of a
 * running JACK graph. Events arrive asynchronously, so a test sends them, dispatches messages
 * until an expected state appears, and delivers what is still posted before it checks for side
 * effects. The fixture tests share a window rig and a count of ended looks. The last two tests
 * build their own window after choosing whether a window manager runs, and the final one also
 * needs its JACK server up before the controller starts.
 */
#include "tests/support/ControllerOnJack.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/ui/MainComponentRig.h"
#include "ui/ChannelStripComponent.h"
#include "ui/TrimReadout.h"

#include <cmath>

using namespace MainComponentRig;

namespace
{
    /** The pop-up menu (or other modal window) in front, or null. */
    juce::Component* frontModal()
    {
        const auto count = juce::Component::getNumCurrentlyModalComponents();
        return count > 0 ? juce::Component::getCurrentlyModalComponent (count - 1) : nullptr;
    }

    /** Closes every menu and modal window the test left open. */
    void closeModals()
    {
        // A dismissed menu stays modal until messages have been dispatched, so the wait goes on
        // until no modal component is left. Without it, a menu could still take the next press.
        juce::PopupMenu::dismissAllActiveMenus();
        dispatchUntil ([]
                       { return frontModal() == nullptr; },
                       5000);
    }

    /** Presses at the point, moves by (0, dy) in one step and releases there. */
    ::testing::AssertionResult pressMoveRelease (juce::Point<int> at, int dy, const juce::String& before = {})
    {
        // All steps go into one xdotool command, which runs them in the order they are added.
        juce::StringArray args{ "mousemove", juce::String (at.x), juce::String (at.y) };

        // The extra steps come between the first move and the press: "click 1" puts a full click
        // at the same point just before the held press.
        if (before.isNotEmpty())
            args.addArray (juce::StringArray::fromTokens (before, " ", ""));

        // Screen y grows downwards, so a negative dy drags up.
        args.addArray ({ "mousedown", "1", "mousemove", juce::String (at.x), juce::String (at.y + dy), "mouseup", "1" });
        return ScreenTest::xdotool (args);
    }

    struct Sides : WindowFixture
    {
        // Runs after a failed ASSERT as well, so a menu left open by one test does not reach the
        // next.
        void TearDown() override { closeModals(); }

        /** Counts the ends of trim looks and changes of a strip (the readout still gets them). */
        void countEnds (ChannelStripComponent& s)
        {
            // The earlier callback is copied into the new one and called after counting. Calling
            // this twice for one strip would count each end twice.
            auto previous = s.onTrimDragEnd;
            s.onTrimDragEnd = [this, previous]
            {
                ++ends;

                if (previous)
                    previous();
            };
        }

        // Starts at 0 for each test, as GoogleTest makes a new fixture object. It only grows, so
        // loops compare it with a value taken before the press.
        int ends = 0;
    };

    using UiStripTrims = Sides;
} // namespace

TEST_F (UiStripTrims, DragsTurnTheTrimByFortyFivePixelsADecibelAndStopAtTheEnds)
{
    auto& s = strip (1);
    auto& slot = rig().controller.channels[1];
    countEnds (s);

    struct Case
    {
        const char* name;
        bool input;
        float startDb;
        int up; // pixels moved upwards
        float expected;
        // Whether the drag must leave an autosave due, which happens just where the rounded and
        // limited value differs from startDb.
        bool notifies;
    };

    // The sides take turns, so that no two presses in a row make a double-click.
    const Case cases[]{
        { "45 px up from 0", true, 0.0f, 45, 1.0f, true },
        { "2 px: 0.044 dB rounds to 0", false, 0.0f, 2, 0.0f, false },
        { "3 px: 0.1 dB", true, 0.0f, 3, 0.1f, true },
        { "45 px down", false, 0.0f, -45, -1.0f, true },
        { "up to the top end", true, 11.5f, 45, 12.0f, true },
        { "beyond the top end", false, 12.0f, 90, 12.0f, false },
        { "down to the bottom end", true, -11.5f, -45, -12.0f, true },
        { "beyond the bottom end", false, -12.0f, -90, -12.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        (c.input ? slot.inputTrimDb : slot.outputTrimDb) = c.startDb;
        // Cleared before the drag, so that a time above 0 afterwards can come only from this case.
        rig().controller.autosaveDue = 0.0;
        auto& caption = (c.input ? s.inputSide : s.outputSide).trim;
        const auto endsBefore = ends;

        ASSERT_TRUE (pressMoveRelease (ScreenTest::onScreen (caption), -c.up));
        // The caption is not adjusting before the press arrives either, so the count must have
        // risen too; otherwise the wait could end before the drag began.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ends > endsBefore && ! caption.adjusting; }));
        // The change message is posted, not sent at once, so it has to be delivered before
        // autosaveDue tells anything.
        ASSERT_TRUE (deliverPosted());

        EXPECT_FLOAT_EQ (c.input ? slot.inputTrimDb : slot.outputTrimDb, c.expected);
        EXPECT_EQ (rig().controller.autosaveDue > 0.0, c.notifies) << "an unchanged value is dropped without a change message";
        EXPECT_FALSE (DragScrollViewport::scrolling) << "the drag is the caption's, not the strips' scrolling";
    }
}

TEST_F (UiStripTrims, DoubleClickResetsAndAHeldSecondPressGoesOnFromZero)
{
    auto& s = strip (2);
    auto& slot = rig().controller.channels[2];
    countEnds (s);
    const auto at = ScreenTest::onScreen (s.inputSide.trim);

    slot.inputTrimDb = 6.5f;
    // Two clicks 80 ms apart make a double-click. Waiting for two ends as well as for 0 dB lets
    // the second release be handled before the next part starts.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "click", "--repeat", "2", "--delay", "80", "1" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return slot.inputTrimDb == 0.0f && ends >= 2; }))
        << slot.inputTrimDb;

    // Set back to 6.5 dB so the two outcomes differ: the reset followed by 45 px up gives 1.0 dB,
    // a drag counted from the old value would give 7.5 dB.
    slot.inputTrimDb = 6.5f;
    ASSERT_TRUE (pressMoveRelease (at, -45, "click 1"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! s.inputSide.trim.adjusting && slot.inputTrimDb != 6.5f; }));
    ASSERT_TRUE (deliverPosted());
    EXPECT_FLOAT_EQ (slot.inputTrimDb, 1.0f) << "the drag counts from the 0 dB the double-click set";
}

TEST_F (UiStripTrims, TheReadoutShowsOnHoverAndStaysThroughADragThatLeaves)
{
    auto& s = strip (3);
    auto& readout = rig().main().trimReadout;
    auto& caption = s.outputSide.trim;
    rig().controller.channels[3].outputTrimDb = -2.5f;
    const auto at = ScreenTest::onScreen (caption);

    // Hover: the value; leaving lets it go (its hide wait starts).
    ASSERT_TRUE (ScreenTest::moveMouse (at));
    // The readout's timer is its hide wait, so a stopped timer means that the hover still holds
    // it.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return readout.isVisible() && readout.valueText == "-2.5 dB" && ! readout.isTimerRunning(); }));
    EXPECT_EQ (readout.captionText, "Output trim");
    // No button is down here, so this move is a plain exit, in contrast to the drag below.
    ASSERT_TRUE (ScreenTest::moveMouse (at.translated (-150, 0)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return readout.isTimerRunning(); }));

    // A drag that leaves the caption keeps it up with every step until the release.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "mousedown", "1", "mousemove", juce::String (at.x), juce::String (at.y - 90) }));
    // 90 px up is 2 dB, which takes the trim from -2.5 to -0.5 dB.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return readout.valueText == "-0.5 dB"; }))
        << readout.valueText;
    // Gives an exit event still in the queue the chance to start the timer, so that the checks
    // below would notice it.
    ASSERT_TRUE (deliverPosted());
    EXPECT_TRUE (readout.isVisible());
    EXPECT_FALSE (readout.isTimerRunning()) << "leaving during a drag does not let the readout go";
    EXPECT_TRUE (caption.adjusting);

    // The release is a command of its own, which is what lets the state in the middle of the drag
    // be checked above.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return readout.isTimerRunning() && ! caption.adjusting; }));
}

TEST (UiStripTrimsModifiers, RightCtrlAndAltPressesOpenTheRoutingMenuAndLeaveTheTrim)
{
    // Alt-clicks reach the program only where no window manager takes them for itself.
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    // Built after prepare(), so the window opens in the environment chosen there.
    Window rig;
    ASSERT_TRUE (ScreenTest::waitUntilShown (*rig.window));
    auto& s = *rig.main().strips[4];
    auto& slot = rig.controller.channels[4];

    struct Case
    {
        const char* name;
        juce::StringArray press;
    };

    // Modifier keys go up again in the same command, so that none is still held in the next case.
    const Case cases[]{
        { "Ctrl", { "keydown", "ctrl", "click", "1", "keyup", "ctrl" } },
        { "right button", { "click", "3" } },
        { "Alt", { "keydown", "alt", "click", "1", "keyup", "alt" } },
    };

    for (auto input : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (input ? " on IN" : " on OUT"));
            // The sides get different values, so a changed, reset or swapped trim shows on either.
            slot.inputTrimDb = 3.0f;
            slot.outputTrimDb = -3.0f;
            const auto at = ScreenTest::onScreen ((input ? s.inputSide : s.outputSide).trim);
            juce::StringArray args{ "mousemove", juce::String (at.x), juce::String (at.y) };
            args.addArray (c.press);
            ASSERT_TRUE (ScreenTest::xdotool (args));

            // Filled by the wait's own condition, which ends with the component it found.
            juce::Component* menu = nullptr;
            ASSERT_TRUE (dispatchUntil ([&]
                                        { return (menu = frontModal()) != nullptr; }));
            juce::StringArray titles;

            // The entries are read through their accessibility titles; children without a handler
            // are passed over.
            for (auto* item : menu->getChildren())
                if (auto* handler = item->getAccessibilityHandler())
                    titles.add (handler->getTitle());

            EXPECT_TRUE (titles.contains ("Reset routing of this channel")) << titles.joinIntoString (", ");
            EXPECT_FLOAT_EQ (slot.inputTrimDb, 3.0f);
            EXPECT_FLOAT_EQ (slot.outputTrimDb, -3.0f);
            EXPECT_FALSE ((input ? s.inputSide : s.outputSide).trim.adjusting);
            // The menu has to be gone before the next case presses, since a modal component keeps
            // input from the strips.
            closeModals();
        }
}

TEST (UiStripTrimsRunning, GainsReachTheRunningStripAndAreHeardInTheCapture)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer::Options options;
    options.numInputs = 2;
    options.numOutputs = 2;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();
    Window rig;
    auto& controller = rig.controller;
    // The order matters: the server runs first, then the controller is pointed at it, gets a route
    // for channel 0 and starts.
    ASSERT_TRUE (ControllerOnJack::useServer (controller));
    ControllerOnJack::route (controller, 0, 0, 0);
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller));
    auto* graph = controller.engine.graph.get();
    ASSERT_NE (graph, nullptr);
    // Borrowed from the graph, which owns the strip, so it must not be used after the controller
    // stops.
    RunningStrip* running = nullptr;

    for (auto& strip : graph->strips)
        if (strip->route.slot == 0)
            running = strip.get();

    ASSERT_NE (running, nullptr);
    auto& strip = *rig.main().strips[0];

    struct Case
    {
        bool input;
        float dB;
        float inputGain, outputGain;
    };

    // The rows build on each other, because a side keeps its gain while the other is set. After -6
    // dB in (10^(-6/20), about 0.501), the +3 dB row expects that same input gain beside an output
    // gain of about 1.413. Reordering rows changes the expected values.
    const Case cases[]{
        { true, -6.0f, std::pow (10.0f, -0.3f), 1.0f },
        { false, 3.0f, std::pow (10.0f, -0.3f), std::pow (10.0f, 0.15f) },
        { true, 0.0f, 1.0f, std::pow (10.0f, 0.15f) },
        { false, 0.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dB) + (c.input ? " in" : " out"));
        // Another value first, so that each side's gain is seen re-sent by the other side's set.
        running->inputGain = 0.5f;
        running->outputGain = 0.5f;
        (c.input ? strip.inputSide : strip.outputSide).trim.setDb (c.dB);
        EXPECT_EQ (running->inputGain.load(), c.inputGain);
        EXPECT_EQ (running->outputGain.load(), c.outputGain);
    }

    EXPECT_EQ (running->inputGain.load(), 1.0f) << "exactly unity at 0 dB";
    EXPECT_EQ (running->outputGain.load(), 1.0f);

    // Heard: a constant 0.5 through the channel at unity, then with the input trim at -6 dB.
    JackTestClient client (1, 1);
    ASSERT_TRUE (client.isOpen()) << client.getError();
    ASSERT_TRUE (client.connectToProgram());
    // 24000 frames, half a second at 48 kHz.
    const auto frames = 48000 / 2;
    juce::AudioBuffer<float> level (1, frames);
    level.clear();

    for (int i = 0; i < frames; ++i)
        level.setSample (0, i, 0.5f);

    for (const auto dB : { 0.0f, -6.0f })
    {
        strip.inputSide.trim.setDb (dB);
        ASSERT_TRUE (client.start (level, frames));
        ASSERT_TRUE (client.waitUntilFinished (60000));
        const auto recording = client.getRecording();
        // Frame 16000 of 24000 lies far from both ends of the recording, where the level is
        // steady. At -6 dB about 0.2506 is expected there.
        const auto heard = recording.getSample (0, frames / 2 + 4000);
        EXPECT_NEAR (heard, 0.5f * std::pow (10.0f, dB / 20.0f), 1.0e-4f) << dB << " dB";
    }

    // Stops the engine while the server still exists. The locals then go in reverse order: client,
    // window, server.
    controller.stop();
}
