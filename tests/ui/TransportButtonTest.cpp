/*
 * Tests a start/stop button with a draggable knob, and the rehearsal button beside it, in two
 * ways. The painting tests set the controller's flags and the button's fields by hand, paint into
 * an image and compare pixels, with no window shown and no engine started. The UI tests put both
 * buttons in a real window, run the controller against a JACK server and act through clicks and
 * drags on the screen. There a change in the controller reaches the buttons through the window's
 * change listener, so the tests dispatch messages until the expected state appears and only then
 * check the rest.
 */
#include "ui/TransportButton.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/ui/DialogLookup.h"
#include "ui/ConfirmComponent.h"
#include "ui/RehearsalButton.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
    using DialogLookup::confirmIn;

    // Restricted to dialogs that are showing, so a null result can also serve as the sign that a
    // sheet has closed.
    juce::DialogWindow* findSheet (const juce::String& title) { return DialogLookup::findDialog (title, DialogLookup::Shown::showing); }

    const juce::Colour black (0xff000000);

    // Calls the button's paint method directly, so the pointer state is whatever the caller passes
    // in. The opaque black underneath gives translucent parts a fixed colour to blend with, which
    // keeps the pixel checks repeatable.
    juce::Image paintButton (TransportButton& button, bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (black);
        button.paintButton (g, highlighted, down);
        return image;
    }

    /** Whether two images differ anywhere inside the area. */
    bool differIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;

        return false;
    }

    /** Counts white pixels (icon or text ink) in the area. */
    int whiteIn (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Both limits are needed: brightness alone would also count a vivid fill colour, and low
        // saturation alone would count greys and the black background. Blended edge pixels may
        // miss the limits, so callers ask for more than 20 pixels rather than an exact number of
        // inked ones.
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.9f && image.getPixelAt (x, y).getSaturation() < 0.1f)
                    ++count;

        return count;
    }

    /** The header's two buttons on a window of their own, kept in line with the controller as
        the main window's refresh keeps them. */
    struct HeaderWindow : juce::ChangeListener
    {
        explicit HeaderWindow (HostController& c)
            : controller (c)
            , transport (c)
        {
            content.addAndMakeVisible (transport);
            content.addAndMakeVisible (rehearsal);
            transport.setBounds (20, 20, 150, 38);
            rehearsal.setBounds (200, 24, 30, 30);
            rehearsal.onClick = [this]
            { RehearsalButton::toggleRehearsal (controller, content); };
            window.setUsingNativeTitleBar (true);
            // The content is a member of this struct, so the window must not delete it. The false
            // keeps the window from taking its size from the content, which has none of its own
            // here.
            window.setContentNonOwned (&content, false);
            window.setBounds (120, 100, 300, 120);
            window.setVisible (true);
            controller.addChangeListener (this);
        }

        ~HeaderWindow() override
        {
            // Stops listening first, so that messages delivered below cannot call back into an
            // object being torn down. Cancelled modal components finish through a posted message,
            // which is delivered here while the controller reference and the content are still
            // valid.
            controller.removeChangeListener (this);
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPosted();
        }

        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            transport.repaint();

            // Covers a stop from any source, not just the knob: a button whose engine is not
            // running must not keep a displaced or grabbed knob.
            if (! controller.running)
                transport.toRest();

            // The rehearsal button holds its own copy of the state. Comparing first avoids a
            // repaint on changes that do not concern it.
            if (rehearsal.on != controller.rehearsal)
            {
                rehearsal.on = controller.rehearsal;
                rehearsal.repaint();
            }
        }

        HostController& controller;
        juce::Component content;
        TransportButton transport;
        RehearsalButton rehearsal;
        // Declared last and so destroyed first, while the content it shows and the buttons inside
        // that still exist.
        juce::DocumentWindow window{ "Header", juce::Colours::black, 0 };
    };

    /** What the knob did during a real drag, seen by a listener on the button. */
    struct KnobWatch : juce::MouseListener
    {
        explicit KnobWatch (TransportButton& b)
            : button (b)
        {
            // JUCE calls a component's own mouse handler before its listeners, so the values read
            // below are those the button has just set for the same event.
            button.addMouseListener (this, false);
        }

        ~KnobWatch() override { button.removeMouseListener (this); }

        void mouseDrag (const juce::MouseEvent&) override
        {
            furthest = juce::jmax (furthest, button.position);
            grabbedWhileDragging = grabbedWhileDragging || button.grabbed;
        }

        void mouseUp (const juce::MouseEvent&) override
        {
            // Read during the release itself, before a later timer tick can move the knob back
            // towards 0.
            positionAtRelease = button.position;
            springingAtRelease = button.isSpringingBack();
        }

        TransportButton& button;
        // The -1 lies outside the knob's travel, so a release that was not seen cannot pass for
        // one at a real position.
        float furthest = 0.0f, positionAtRelease = -1.0f;
        bool grabbedWhileDragging = false, springingAtRelease = false;
    };

    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the controller is constructed and outlasts it.
    struct TransportFixture : ::testing::Test
    {
        TempHome home;
        ControllerOnJack::LogLines log;
        HostController controller;
    };

    using TransportButtonPainting = TransportFixture;
    using UiTransport = TransportFixture;
} // namespace

TEST_F (TransportButtonPainting, ColoursFollowTheStateAndOnlyAnIdleButtonAnswersThePointer)
{
    TransportButton button (controller);
    button.setSize (150, 38);
    const juce::Point<int> plain (4, 19); // inside the rounded fill, clear of icon and text

    struct Case
    {
        const char* name;
        bool running, starting, highlighted, down;
        juce::Colour expected;
    };

    const Case cases[]{
        { "stopped", false, false, false, false, Theme::accent },
        { "stopped, hovered", false, false, true, false, Theme::accent.brighter (0.08f) },
        { "stopped, pressed", false, false, true, true, Theme::accent.darker (0.2f) },
        { "starting", false, true, false, false, Theme::danger },
        { "starting, pressed", false, true, false, true, Theme::danger.darker (0.2f) },
        { "running: the track", true, false, false, false, Theme::danger.withMultipliedBrightness (0.5f) },
        { "running, pressed: no answer", true, false, true, true, Theme::danger.withMultipliedBrightness (0.5f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Plain flags are enough for painting; no engine is started behind them.
        controller.running = c.running;
        controller.starting = c.starting;
        const auto image = paintButton (button, c.highlighted, c.down);
        // While running the left end is the knob's; the track shows at the right end.
        const auto at = c.running ? juce::Point<int> (146, 19) : plain;
        EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (at.x, at.y), c.expected)) << image.getPixelAt (at.x, at.y).toDisplayString (true);
    }

    // Running: the knob at rest is white, the part of the track it has passed is danger.
    controller.running = true;
    auto image = paintButton (button, false, false);
    EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (9, 9), juce::Colours::white.withAlpha ((juce::uint8) 0xf0).withMultipliedAlpha (1.0f), 20));
    // The travel is width less height, 150 - 38 = 112 px, so half of it moves the knob by 56 px.
    // That leaves x = 20 behind the knob and x = 140 ahead of it.
    button.position = 0.5f;
    image = paintButton (button, false, false);
    EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (20, 36), Theme::danger)) << "passed track, under the knob's row";
    EXPECT_TRUE (ScreenTest::coloursNear (image.getPixelAt (140, 36), Theme::danger.withMultipliedBrightness (0.5f)));
    controller.running = false;
    button.position = 0.0f;
}

TEST_F (TransportButtonPainting, ReleaseToCancelShowsOnlyPastFivePercentAndTheKnobSpringsBackIn14Ticks)
{
    TransportButton button (controller);
    button.setSize (150, 38);
    controller.running = true;
    // Starts to the right of the knob at the positions compared below: at 6 % it has moved 0.06 *
    // 112 = 6.72 px, so its 38 px share of the width ends at 44.72, short of 46. A difference in
    // this area therefore comes from the text.
    const juce::Rectangle<int> textArea (46, 0, 96, 38);

    // Sets both fields on every call and returns a separate image, so it does not matter in which
    // order the compiler evaluates the two calls passed to differIn.
    auto textWith = [&] (bool grabbed, float position)
    {
        button.grabbed = grabbed;
        button.position = position;
        return paintButton (button, false, false);
    };

    // The same knob position with and without the grab: only the text may differ.
    EXPECT_FALSE (differIn (textWith (true, 0.05f), textWith (false, 0.05f), textArea)) << "at 5 % it still says swipe";
    // Together with the check above this fixes the limit as exclusive: 0.05 exactly still counts
    // as not far enough.
    EXPECT_TRUE (differIn (textWith (true, 0.06f), textWith (false, 0.06f), textArea)) << "past 5 % it says release";

    // A knob let go at 60 % of the travel rests on the 14th step.
    button.grabbed = false;
    button.position = 0.6f;
    int ticks = 0;

    // Steps the timer callback by hand, so the count does not depend on real time. The limit of
    // 100 ends the loop if the knob never reaches 0, and the count check then fails.
    while (button.position > 0.0f && ticks < 100)
    {
        button.timerCallback();
        ++ticks;
    }

    EXPECT_EQ (ticks, 14);
    EXPECT_FALSE (button.isSpringingBack());
    controller.running = false;
}

TEST_F (TransportButtonPainting, NarrowButtonsDropTheIconAndShrinkTheTextToTenAndAHalf)
{
    const auto text = juce::translate ("Start");
    const auto at15 = Theme::font (15.0f).getStringWidthFloat (text);

    struct Case
    {
        float width, expected;
    };

    // A width exactly equal to the text's keeps 15, and half a pixel less costs one step of 0.5. A
    // width of 1 px, which no size could satisfy, shows the floor of 10.5. Exact comparison works
    // because these heights are representable as floats.
    for (const auto c : { Case{ 200.0f, 15.0f }, Case{ at15, 15.0f }, Case{ at15 - 0.5f, 14.5f }, Case{ 1.0f, 10.5f } })
        EXPECT_EQ (TransportButton::fittingFontHeight (text, c.width), c.expected) << c.width;

    // Wide: the play symbol left of the text; so narrow that the text only just fits: no symbol.
    TransportButton button (controller);
    button.setSize (150, 38);
    auto image = paintButton (button, false, false);
    // Text and symbol are centred as one block, with 24 px for the symbol and its gap. With a text
    // 34 px wide, for example, the block is 58 px and starts at (150 - 58) / 2 = 46.
    const auto contentLeft = (int) ((150.0f - (at15 + 24.0f)) / 2.0f);
    EXPECT_GT (whiteIn (image, { contentLeft, 8, 18, 22 }), 20) << "the symbol";

    const auto narrow = (int) std::ceil (at15) + 16 + 10; // the text fits, text and symbol do not
    button.setSize (narrow, 38);
    image = paintButton (button, false, false);
    // The text is now centred alone: at 34 px wide the button is 34 + 16 + 10 = 60 px and the text
    // starts at 13. The check below stops one column short of that, so a soft left edge of the
    // first letter is not taken for a symbol.
    const auto textLeft = (int) ((float) (narrow - at15) / 2.0f);
    EXPECT_EQ (whiteIn (image, { 0, 0, textLeft - 1, 38 }), 0) << "nothing left of the text";
    EXPECT_GT (whiteIn (image, { textLeft, 0, (int) at15, 38 }), 20) << "the text";
}

TEST_F (UiTransport, StartsAndStopsOnlyByADragOfTheKnobToTheEnd)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer server;
    // The server must be up before the controller is pointed at it, and the header comes after
    // both, so the window is gone before the server shuts down.
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (ControllerOnJack::useServer (controller));
    ControllerOnJack::route (controller, 0, 0, 0);
    ControllerOnJack::addPlugin (controller, 0, TestPlugins::Plugin::gain);

    HeaderWindow header (controller);
    auto& button = header.transport;
    ASSERT_TRUE (ScreenTest::waitUntilShown (header.window));
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (button, juce::Point<int> (4, 19)), Theme::accent));

    // Start.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (button)));
    // Starting is asynchronous, and running alone is not enough: the test goes on only once the
    // starting phase is over as well.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.running && ! controller.starting; }))
        << controller.statusMessage << "\n"
        << log.text();
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (button, juce::Point<int> (146, 19)), Theme::danger.withMultipliedBrightness (0.5f)));

    // A click while running does nothing; a press beside the knob neither moves it nor stops.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (button)));
    KnobWatch beside (button);
    // At rest the knob takes up the left end, about 38 px, so a press at x = 110 misses it. The
    // drag still runs to the right edge, where a grabbed knob would have moved.
    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (button, juce::Point<int> (110, 19)), ScreenTest::onScreen (button, juce::Point<int> (149, 19))));
    // Delivers what the drag may have posted, so that a stop still on its way would show in the
    // checks below.
    ASSERT_TRUE (deliverPosted());
    EXPECT_TRUE (controller.running);
    EXPECT_FALSE (beside.grabbedWhileDragging);
    EXPECT_EQ (beside.furthest, 0.0f);
    EXPECT_FALSE (beside.springingAtRelease) << "a release off the knob starts no spring-back";

    // Let go at about 60 %: the knob springs back and the engine plays on.
    const auto knobCentre = button.knobBounds().getCentre().roundToInt();
    // 150 - 38 = 112 px. The drag below covers (int) (0.6 * 112) = 67 px, or 0.598 of the travel,
    // well within the tolerance of 0.05.
    const auto travel = button.getWidth() - button.getHeight();
    {
        KnobWatch early (button);
        ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (button, knobCentre), ScreenTest::onScreen (button, knobCentre.translated ((int) (0.6f * (float) travel), 0))));
        // Waits for both conditions, since a knob at 0 does not by itself show that the
        // spring-back has ended.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return button.position == 0.0f && ! button.isSpringingBack(); }));
        EXPECT_TRUE (early.grabbedWhileDragging);
        EXPECT_NEAR (early.positionAtRelease, 0.6f, 0.05f);
        EXPECT_TRUE (early.springingAtRelease);
        EXPECT_TRUE (controller.running);
    }

    // All the way: the engine stops and the knob is back at once.
    {
        KnobWatch full (button);
        // Aims 20 px beyond the end, so that rounding of the knob's centre or of the pointer
        // position cannot leave the drag just short of it.
        ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (button, knobCentre), ScreenTest::onScreen (button, knobCentre.translated (travel + 20, 0))));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ! controller.running; }))
            << log.text();
        // Checked as soon as the engine is seen stopped, without waiting for spring-back ticks as
        // in the case above.
        EXPECT_EQ (button.position, 0.0f);
        EXPECT_FALSE (button.isSpringingBack());
        EXPECT_FALSE (button.grabbed);
    }

    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (button, juce::Point<int> (4, 19)), Theme::accent));
}

TEST_F (UiTransport, RehearsalExplainsWhileStoppedAndSwitchesWhileRunning)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (ControllerOnJack::useServer (controller));
    ControllerOnJack::route (controller, 0, 0, 0);
    ControllerOnJack::addPlugin (controller, 0, TestPlugins::Plugin::gain);

    int noticeOffStored = 0;
    controller.onRehearsalNoticeOff = [&]
    { ++noticeOffStored; };

    HeaderWindow header (controller);
    ASSERT_TRUE (ScreenTest::waitUntilShown (header.window));
    const auto rehearsalAt = ScreenTest::onScreen (header.rehearsal);
    const auto title = juce::translate ("Rehearsal mode");

    // Answers the open sheet as a user would, ticking its box first if asked. It returns an
    // assertion result so that a failure names the step that went wrong. The explanation and the
    // notice share one title, so it serves both.
    auto answer = [&] (bool tick) -> ::testing::AssertionResult
    {
        juce::DialogWindow* sheet = nullptr;

        if (! dispatchUntil ([&]
                             { return (sheet = findSheet (title)) != nullptr; }))
            return ::testing::AssertionFailure() << "no sheet";

        auto* confirm = confirmIn (sheet);

        if (confirm == nullptr)
            return ::testing::AssertionFailure() << "no question in the sheet";

        // The click goes to a place on the screen, so the sheet has to be there first; finding the
        // component is not enough.
        if (! ScreenTest::waitUntilShown (*sheet))
            return ::testing::AssertionFailure() << "sheet not shown";

        // Aims at the box near the left end, halfway down, instead of somewhere along the label.
        if (tick && ! ScreenTest::click (ScreenTest::onScreen (confirm->checkbox, juce::Point<int> (8, confirm->checkbox.getHeight() / 2))))
            return ::testing::AssertionFailure() << "no tick";

        // Confirming closes the sheet, so the tick must have registered before that click is sent.
        if (tick && ! dispatchUntil ([&]
                                     { return confirm->checkbox.getToggleState(); }))
            return ::testing::AssertionFailure() << "the box was not ticked";

        if (! ScreenTest::click (ScreenTest::onScreen (confirm->confirmButton)))
            return ::testing::AssertionFailure() << "no click";

        // Waits until the sheet is gone, because a later search by the same title would otherwise
        // find this one again.
        if (! dispatchUntil ([&]
                             { return findSheet (title) == nullptr; }))
            return ::testing::AssertionFailure() << "the sheet stayed";

        return ::testing::AssertionSuccess();
    };

    // Stopped: the explanation, and rehearsal stays off.
    ASSERT_TRUE (ScreenTest::click (rehearsalAt));
    {
        juce::DialogWindow* sheet = nullptr;
        // Only inspects the sheet and leaves it open; the call to answer after this block finds
        // the same one and closes it.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return (sheet = findSheet (title)) != nullptr; }));
        auto* confirm = confirmIn (sheet);
        ASSERT_NE (confirm, nullptr);
        EXPECT_EQ (confirm->options.message, juce::translate ("Rehearsal mode works only while the engine is running. Start the engine first. Stopping the engine turns rehearsal mode off."));
        // The explanation offers no choice: there is nothing to cancel, and no box that would
        // suppress it next time.
        EXPECT_FALSE (confirm->cancelButton.isVisible());
        EXPECT_TRUE (confirm->options.checkboxText.isEmpty());
    }
    ASSERT_TRUE (answer (false));
    EXPECT_FALSE (controller.rehearsal);

    // Running: on, with the notice; "Don't show this again" is stored through the callback.
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << log.text();
    ASSERT_TRUE (ScreenTest::click (rehearsalAt));
    // Rehearsal is already on while the notice is still unanswered, so the notice informs and does
    // not ask for permission.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.rehearsal; }));
    ASSERT_TRUE (answer (true));
    EXPECT_TRUE (controller.rehearsalNoticeOff);
    // Exactly one call: the earlier explanation, confirmed without a tick, must not have stored
    // anything.
    EXPECT_EQ (noticeOffStored, 1);
    EXPECT_TRUE (ScreenTest::waitForColourAt (rehearsalAt.translated (-10, -10), Theme::rehearsal, 20));

    // Off by a click; on again without the notice.
    ASSERT_TRUE (ScreenTest::click (rehearsalAt));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.rehearsal; }));
    ASSERT_TRUE (ScreenTest::click (rehearsalAt));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.rehearsal; }));
    // Gives a notice that was posted the chance to open; without this the null check below could
    // pass too early.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (findSheet (title), nullptr);

    // A stop turns it off.
    controller.stop();
    // Waits on the button's own copy, which the change listener takes from the controller. Once it
    // is off, the whole path from stop to header has run, and the controller's flag can be checked
    // directly.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! header.rehearsal.on; }));
    EXPECT_FALSE (controller.rehearsal);
    EXPECT_TRUE (ScreenTest::waitForColourGone (rehearsalAt.translated (-10, -10), Theme::rehearsal, 20));
}
