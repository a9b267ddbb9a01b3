/*
 * Exercises the tempo display in a real window, with pointer and keyboard input sent through
 * xdotool and results read from screenshots, component state and the controller. The fixture
 * builds a controller and then a window showing the display; tests change the controller or feed
 * it through JACK peers and a listener standing in for the console, and then wait for the display
 * to follow. Most waits run the message loop, because ticks, change messages and incoming MIDI
 * arrive there. The playhead's tempo is shared by the whole process, so it is put back to 120
 * around each test, and the window goes before the controller it refers to.
 */
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/PaintCounter.h"
#include "tests/support/ProLinkPeers.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/ui/OpenMenus.h"
#include "ui/TempoComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ProLinkPeers;

namespace
{
    /** A window holding the tempo display as the header places it (34 px high, its preferred
        width), and a text field to take the focus away. */
    class Host : public juce::DocumentWindow
    {
    public:
        explicit Host (HostController& controller)
            : juce::DocumentWindow ("Tempo host", Theme::background, 0, false)
            , tempo (controller)
        {
            setUsingNativeTitleBar (true);
            content.setSize (240, 90);
            content.addAndMakeVisible (tempo);
            content.addAndMakeVisible (other);
            tempo.setBounds (20, 20, TempoComponent::preferredWidth(), 34);
            other.setBounds (140, 20, 80, 24);
            // The window does not own the content, and the second argument makes it take the
            // content's 240 by 90 size.
            setContentNonOwned (&content, true);
            setTopLeftPosition (200, 200);
            // The base constructor was told not to add the window to the desktop, so that happens
            // here, once the content is laid out.
            addToDesktop();
            setVisible (true);
            toFront (true);
        }

        // The content is a member and is destroyed before the base window, so the window has to
        // let go of it first.
        ~Host() override { clearContentComponent(); }

        juce::Component content;
        TempoComponent tempo;
        juce::TextEditor other;
    };

    /** One row of the source menu as the test reads it: kind, text, enabled, ticked. */
    std::vector<juce::String> rowsOf (const juce::PopupMenu& menu)
    {
        std::vector<juce::String> rows;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            // Separators and section headers are told apart before ordinary items, so they never
            // carry the suffixes. An item gets "(off)" before "[x]", as in "Hide Tempo (off)" or
            // "All inputs [x]".
            if (item.isSeparator)
                rows.push_back ("---");
            else if (item.isSectionHeader)
                rows.push_back ("# " + item.text);
            else
                rows.push_back (item.text + (item.isEnabled ? "" : " (off)") + (item.isTicked ? " [x]" : ""));
        }

        return rows;
    }

    /** Runs the action of the first item with that text. */
    ::testing::AssertionResult choose (const juce::PopupMenu& menu, const juce::String& text)
    {
        // Calls the action directly, without showing the menu or looking at whether the item is
        // enabled. Items that have the text but no action are passed over, and finding none is a
        // failure that names the text.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == text && it.getItem().action)
            {
                it.getItem().action();
                return ::testing::AssertionSuccess();
            }

        return ::testing::AssertionFailure() << "no item " << text;
    }

    // The ellipsis takes three bytes in UTF-8, so the text is built through CharPointer_UTF8
    // rather than from a plain literal.
    const juce::String enterTempo = juce::CharPointer_UTF8 ("Enter tempo\xe2\x80\xa6");
    const juce::String generalTip = "The tempo the plugins follow. Tap it three times or more to set it; right-click to type it or to follow ProLink or a MIDI clock";

    class UiTempoDisplay : public ::testing::Test
    {
    protected:
        TempHome home;
        std::unique_ptr<HostController> controller;
        std::unique_ptr<Host> host;

        void SetUp() override
        {
            // A failed assertion here stops the test body from running, so no test goes on without
            // a prepared screen and window manager.
            ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
            HostPlayHead::shared().bpm = 120.0;
        }

        void TearDown() override
        {
            // The order matters: menus close first, then the window goes while the controller it
            // refers to still exists. The link is switched off and posted messages are delivered
            // before the controller is deleted, so what is still queued finds it alive.
            juce::PopupMenu::dismissAllActiveMenus();
            host.reset();

            if (controller != nullptr)
                controller->proLink.setEnabled (false);

            deliverPosted();
            controller.reset();
            HostPlayHead::shared().bpm = 120.0;
        }

        /** The controller, then the window; after a JACK server when the test has one. */
        TempoComponent& open()
        {
            // The controller comes first because the display keeps working with it. A test that
            // calls this twice must reset the host and then the controller in between, or the old
            // window would outlive its controller.
            controller = std::make_unique<HostController>();
            host = std::make_unique<Host> (*controller);
            EXPECT_TRUE (ScreenTest::waitUntilShown (*host));
            return host->tempo;
        }

        juce::Rectangle<int> screenArea (juce::Rectangle<int> local)
        {
            // Only the corner is converted to screen coordinates; width and height are kept as
            // they are.
            return local.withPosition (ScreenTest::onScreen (host->tempo, local.getTopLeft()));
        }

        /** Waits until the digits (and the caption) are drawn in the live colours, or the faint ones. */
        ::testing::AssertionResult waitForInk (bool live)
        {
            auto& tempo = host->tempo;
            // The caption takes rows 3 to 13 of the field and the digits rows 14 to 30, both 10 px
            // in from the sides, so the two areas do not overlap and each ink is counted on its
            // own.
            const auto digits = screenArea ({ 10, 14, tempo.getWidth() - 20, 17 });
            const auto caption = screenArea ({ 10, 3, tempo.getWidth() - 20, 11 });
            // The text colours are laid over the panel colour, because a screenshot holds the
            // blended result and not the theme's own value.
            const auto primary = Theme::panel.overlaidWith (Theme::textPrimary);
            const auto secondary = Theme::panel.overlaidWith (Theme::textSecondary);
            const auto tertiary = Theme::panel.overlaidWith (Theme::textTertiary);

            return ScreenTest::waitUntil (live ? "live ink" : "faint ink", [&] (const ScreenTest::Screenshot& shot)
                                          {
                                              // A few matching pixels are enough, since much of
                                              // the text is blended at its edges. The faint case
                                              // also requires the brighter inks to be gone, so a
                                              // field with only its digits or only its caption
                                              // redrawn does not pass.
                                              if (live)
                                                  return shot.count (primary, 6, digits) >= 8 && shot.count (secondary, 6, caption) >= 2;

                                              return shot.count (tertiary, 6, digits) >= 8 && shot.count (primary, 24, digits) == 0
                                                     && shot.count (tertiary, 6, caption) >= 2 && shot.count (secondary, 10, caption) == 0; });
        }
    };
} // namespace

TEST_F (UiTempoDisplay, InkIsLiveWhileTheConsoleOrAMidiClockDrivesTheTempoWithTheTooltipOfEachCase)
{
    PrivateNetwork network;
    Listener console;
    ASSERT_GT (console.port(), 0);
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    JackMidiPeer clock (1, 0, "clock");
    ASSERT_TRUE (clock.isOpen()) << clock.getError();

    auto& tempo = open();
    EXPECT_EQ (tempo.getWidth(), TempoComponent::preferredWidth());
    EXPECT_GT (TempoComponent::preferredWidth(), 20);

    // Neither: faint, and the tooltip by the source.
    controller->setMidiClockInput ("prolink");
    EXPECT_TRUE (waitForInk (false));
    EXPECT_EQ (tempo.getTooltip(), generalTip);
    // With no console connected, "prolink" and "off" share the general tooltip; only a MIDI clock
    // source that is silent gets a text of its own.
    controller->setMidiClockInput ("off");
    EXPECT_EQ (tempo.getTooltip(), generalTip);
    controller->setMidiClockInput ("all");
    EXPECT_EQ (tempo.getTooltip(), "The tempo the plugins follow - no MIDI clock is coming in");

    // The console connected: live, and named whatever the source says.
    {
        // The address is written under the client's lock and before the link is enabled, so the
        // first connection already goes to the test's listener.
        const juce::ScopedLock sl (controller->proLink.lock);
        controller->proLink.consoleAddress = "[::1]:" + juce::String (console.port());
    }

    // The name has a multi-byte character and angle brackets, and the tooltip has to show both
    // unchanged.
    const juce::String name = juce::CharPointer_UTF8 ("Stage \xe2\x99\xaa <1>");
    controller->proLink.setEnabled (true);
    auto link = console.accept (5000);
    ASSERT_TRUE (link.isOpen());
    // The hello carries the name the tooltip shows, so the test waits for the connected state
    // before it reads the tooltip.
    ASSERT_TRUE (link.send (ProLink::makeHello (juce::Uuid(), name)));
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller->proLink.state() == ProLinkClient::State::connected; }));
    EXPECT_TRUE (waitForInk (true));
    EXPECT_EQ (tempo.getTooltip(), "The tempo the plugins follow, tapped on " + name);
    controller->setMidiClockInput ("off");
    EXPECT_EQ (tempo.getTooltip(), "The tempo the plugins follow, tapped on " + name);
    EXPECT_TRUE (waitForInk (true));

    // The source is still "off" here, so losing the console leaves nothing to drive the tempo and
    // the ink turns faint.
    controller->proLink.setEnabled (false);
    EXPECT_TRUE (waitForInk (false));

    // A MIDI clock at 120 BPM (24 pulses a beat: one every 1000 frames at 48 kHz) for four
    // seconds: live while it runs, faint a second after it stopped.
    controller->setMidiClockInput ("all");
    // The inputs open some time after the source is set, and pulses played before that would be
    // missed.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller->pluginMidi.listening; }));
    std::vector<JackMidiPeer::Event> pulses;

    // 192 pulses at 24 a beat are 8 beats, which at half a second each last 4 seconds. 0xf8 is the
    // MIDI timing clock byte.
    for (int i = 0; i < 192; ++i)
        pulses.push_back ({ i * 1000, { 0xf8 } });

    const auto schedule = clock.schedule (0, pulses);
    ASSERT_GE (schedule, 0);
    // This wait and the tooltip check after it have to fit into the four seconds the clock runs;
    // only then does the test wait for the last pulse and for the ink to fade.
    EXPECT_TRUE (waitForInk (true));
    EXPECT_EQ (tempo.getTooltip(), "The tempo the plugins follow, from the MIDI clock");
    ASSERT_TRUE (clock.waitUntilPlayed (schedule, 20000));
    EXPECT_TRUE (waitForInk (false));
    EXPECT_EQ (tempo.getTooltip(), "The tempo the plugins follow - no MIDI clock is coming in");
}

TEST_F (UiTempoDisplay, BeatLightTakesThirtyPercentOfABeatAtMostNinetyMilliseconds)
{
    // Pure timing, at exact times.
    struct Case
    {
        double bpm, at;
        bool lit;
    };

    // At 120 BPM a beat lasts 0.5 s and 30 percent of it would be 0.15 s, so the 0.09 s limit
    // decides. At 300 BPM a beat lasts 0.2 s and 30 percent is 0.06 s, below the limit. At -0.45 s
    // the phase wraps to 0.05 s, which is lit. A tempo of zero or less is never lit.
    const Case cases[] = {
        { 120.0, 0.0, true },
        { 120.0, 0.089, true },
        { 120.0, 0.091, false },
        { 120.0, 0.499, false },
        { 120.0, 0.501, true },
        { 120.0, -0.45, true }, // before the origin: the phase wraps
        { 300.0, 0.059, true },
        { 300.0, 0.061, false },
        { 300.0, 0.201, true },
        { 0.0, 0.0, false },
        { -60.0, 0.0, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TempoComponent::beatLitAt (c.bpm, 100.0 + c.at, 100.0), c.lit) << c.bpm << " BPM at " << c.at;

    // The display's own tick, sampled where both ends of a tick lie well inside or outside the
    // lit part of the beat.
    auto& tempo = open();

    for (const auto bpm : { 120.0, 300.0, 0.0 })
    {
        SCOPED_TRACE (bpm);

        // Zero is written straight to the playhead instead of going through setTempo.
        if (bpm > 0.0)
            controller->setTempo (bpm);
        else
            HostPlayHead::shared().bpm = 0.0;

        // Read after the tempo is set, so the phases computed here count from the same moment as
        // the display's own beats.
        const auto origin = controller->tempoChangedAt;
        // For zero BPM the period of 1 avoids a division by zero, and a lit time of 0 means that
        // samples can only be expected dark.
        const auto period = bpm > 0.0 ? 60.0 / bpm : 1.0;
        const auto litFor = bpm > 0.0 ? juce::jmin (0.3 * period, 0.09) : 0.0;
        // Samples within 8 ms of an edge are not judged. At 120 BPM the lit ones lie between 0.008
        // and 0.082 s, the dark ones between 0.098 and 0.492 s.
        const auto margin = 0.008;
        int litSeen = 0, darkSeen = 0;
        const auto end = HostController::now() + 1.5;

        while (HostController::now() < end)
        {
            // The phase is taken on both sides of the tick, because the display reads the clock at
            // some moment in between. A sample counts only if both phases fall in the same
            // stretch.
            const auto before = std::fmod (HostController::now() - origin, period);
            // Called by hand, since this loop sleeps and does not run the message loop that would
            // deliver the timer.
            tempo.timerCallback();
            const auto after = std::fmod (HostController::now() - origin, period);

            if (after < before)
                continue; // a beat began during the tick

            if (before > margin && after < litFor - margin)
            {
                EXPECT_TRUE (tempo.beatLit) << before;
                ++litSeen;
            }
            else if (before > litFor + margin && after < period - margin)
            {
                EXPECT_FALSE (tempo.beatLit) << before;
                ++darkSeen;
            }

            juce::Thread::sleep (1);
        }

        // Without these counts the loop could pass having judged nothing. The lit count must
        // exceed ten exactly when there is a tempo.
        EXPECT_GT (darkSeen, 10);
        EXPECT_EQ (litSeen > 10, bpm > 0.0);
    }

    // On screen, by the timer alone: the light's centre turns accent and back.
    controller->setTempo (120.0);
    // The light sits 6 px left of the centred caption, so its place depends on the caption's
    // width. With a field 100 px wide and a caption of 20 px, x is 10 + 40 - 10 - 6 = 34, and y is
    // 3 + 5 = 8.
    const auto cw = (int) std::ceil (Theme::font (9.0f, true, 0.6f).getStringWidthFloat ("BPM"));
    const auto centre = ScreenTest::onScreen (tempo, juce::Point<int> (10 + (tempo.getWidth() - 20) / 2 - cw / 2 - 6, 3 + 11 / 2));
    EXPECT_TRUE (ScreenTest::waitForColourAt (centre, Theme::accent, 40));
    EXPECT_TRUE (ScreenTest::waitForColourAt (centre, Theme::panel.overlaidWith (Theme::meterTrack), 12));
}

TEST_F (UiTempoDisplay, AClickTapsAndFlashesTheOutlineWhileAPopUpClickOpensTheMenu)
{
    auto& tempo = open();
    const auto at = ScreenTest::onScreen (tempo);

    // Taken before the click so that the end of the flash can be bounded from both sides: the tap
    // happened between this moment and the check, and the flash ends 0.12 s after it.
    const auto beforeClick = HostController::now();
    ASSERT_TRUE (ScreenTest::click (at));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller->tapCount == 1 && tempo.tapFlash; }));
    EXPECT_GE (tempo.tapFlashUntil, beforeClick + 0.12);
    EXPECT_LE (tempo.tapFlashUntil, HostController::now() + 0.12);

    // It lasts until then, and goes at the first tick after.
    const auto until = tempo.tapFlashUntil;
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! tempo.tapFlash; }));
    EXPECT_GE (HostController::now(), until);

    // The flash is the accent outline over the subtle one.
    juce::Image image (juce::Image::ARGB, tempo.getWidth(), tempo.getHeight(), true);
    // The flag is set by hand and the field painted into an image at once. No message runs in
    // between, so no tick can clear the flag before the paint.
    tempo.tapFlash = true;
    {
        juce::Graphics g (image);
        tempo.paintEntireComponent (g, false);
    }
    tempo.tapFlash = false;
    // The middle of the top row lies on the outline, away from the corners and the text.
    const auto edge = image.getPixelAt (tempo.getWidth() / 2, 0);
    EXPECT_GT (edge.getFloatAlpha(), 0.3f);
    EXPECT_NEAR (edge.getRed(), Theme::accent.getRed(), 40);
    EXPECT_NEAR (edge.getBlue(), Theme::accent.getBlue(), 40);

    // A right click and a Ctrl click open the menu and do not tap. Each comes from a point of
    // its own: a move to where the pointer already is would wait for a motion that never comes.
    int step = 0;

    // Button 3 is the right button. In the second case xdotool holds Ctrl down around a left click
    // and releases it again, so the key does not stay pressed for what follows.
    for (const auto& press : { juce::StringArray{ "click", "3" }, juce::StringArray{ "keydown", "ctrl", "click", "1", "keyup", "ctrl" } })
    {
        ASSERT_TRUE (ScreenTest::moveMouse (at + juce::Point<int> (++step * 2, 0)));
        juce::StringArray arguments (press);
        ASSERT_TRUE (ScreenTest::xdotool (arguments));
        ASSERT_TRUE (dispatchUntil ([]
                                    { return openMenuWindow() != nullptr; }));
        // The open menu has one child for each row, separators and headers included, so the count
        // matches a freshly built menu.
        EXPECT_EQ (openMenuWindow()->getNumChildComponents(), (int) rowsOf (tempo.makeSourceMenu()).size());
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (dispatchUntil ([]
                                    { return openMenuWindow() == nullptr; }));
        // Still the one tap from the click at the start.
        EXPECT_EQ (controller->tapCount, 1);
    }
}

TEST_F (UiTempoDisplay, SourceMenuAsATableWithAndWithoutMidiInputsAndEachAction)
{
    // No JACK server and no sequencer: no MIDI input at all.
    {
        // The process id makes the server name unique to this run. The variable holds until the
        // end of the block, and the controller is gone by then.
        ScopedEnvironmentVariable noServer ("JACK_DEFAULT_SERVER", "quenora-no-server-" + juce::String (::getpid()));
        auto& tempo = open();
        controller->setMidiClockInput ("all");

        // Without inputs, "All inputs" is the only MIDI clock row, and without a trigger there is
        // no "Clear" row. "Hide Tempo" is off because no onHide has been set; the second table
        // sets it.
        const std::vector<juce::String> expected{
            enterTempo,
            "Hide Tempo (off)",
            "---",
            "# Tempo from",
            "ProLink",
            "Taps only",
            "---",
            "# MIDI clock",
            "All inputs [x]",
            "---",
            "# Tap the tempo from MIDI",
            "Learn"
        };
        EXPECT_EQ (rowsOf (tempo.makeSourceMenu()), expected);
        // Both go before the next call of open(), window first, since open() replaces the
        // controller before the window.
        host.reset();
        controller.reset();
    }

    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    JackMidiPeer gear (2, 0, "gear");
    ASSERT_TRUE (gear.isOpen()) << gear.getError();

    auto& tempo = open();
    int hides = 0;
    tempo.onHide = [&hides]
    { ++hides; };
    // Picks the second of the peer's two outputs, so the tick must be on that row and not on "All
    // inputs" or the first port.
    controller->setMidiClockInput (gear.outputIdentifier (1));
    // Note 60 on channel 2 is what the last row describes as "Note C3, channel 2".
    controller->setTapTempoTrigger (MidiTrigger{ MidiTrigger::note, 2, 60 });

    const auto first = gear.outputPortName (0), second = gear.outputPortName (1);
    const std::vector<juce::String> expected{
        enterTempo,
        "Hide Tempo",
        "---",
        "# Tempo from",
        "ProLink",
        "Taps only",
        "---",
        "# MIDI clock",
        "All inputs",
        first,
        second + " [x]",
        "---",
        "# Tap the tempo from MIDI",
        "Learn",
        "Clear (Note C3, channel 2)"
    };
    EXPECT_EQ (rowsOf (tempo.makeSourceMenu()), expected);

    // A source that is gone ticks nothing.
    controller->setMidiClockInput ("jack:gone:out");
    auto rows = rowsOf (tempo.makeSourceMenu());
    EXPECT_EQ (std::count_if (rows.begin(), rows.end(), [] (const juce::String& r)
                              { return r.endsWith ("[x]"); }),
               0);

    // Each action.
    struct Action
    {
        juce::String item, source;
    };

    // The menu is built anew for each choice, and the controller's source is compared with the
    // identifier behind the row, which for a port differs from the text shown.
    for (const auto& a : { Action{ "ProLink", "prolink" }, Action{ "Taps only", "off" }, Action{ "All inputs", "all" }, Action{ first, gear.outputIdentifier (0) } })
    {
        EXPECT_TRUE (choose (tempo.makeSourceMenu(), a.item));
        EXPECT_EQ (controller->midiClockInput, a.source) << a.item;
    }

    EXPECT_TRUE (choose (tempo.makeSourceMenu(), "Hide Tempo"));
    EXPECT_EQ (hides, 1);
    EXPECT_TRUE (choose (tempo.makeSourceMenu(), "Clear (Note C3, channel 2)"));
    // Clearing takes the trigger away, and with it the "Clear" row, which leaves "Learn" as the
    // last one.
    EXPECT_EQ (controller->tapTrigger.type, MidiTrigger::none);
    rows = rowsOf (tempo.makeSourceMenu());
    EXPECT_EQ (rows.back(), "Learn");

    EXPECT_TRUE (choose (tempo.makeSourceMenu(), enterTempo));
    EXPECT_NE (tempo.tempoEditor, nullptr);
    tempo.closeTempoEditor (false);

    // "Enter tempo…" from a menu whose display has gone does nothing.
    const auto menu = tempo.makeSourceMenu();
    host.reset();
    EXPECT_TRUE (choose (menu, enterTempo));

    // The menu shows on a real right click with every row.
    host = std::make_unique<Host> (*controller);
    // The earlier reference belongs to the destroyed window, so the display is taken again from
    // the new one.
    auto& again = host->tempo;
    ASSERT_TRUE (ScreenTest::waitUntilShown (*host));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (again), 3));
    ASSERT_TRUE (dispatchUntil ([]
                                { return openMenuWindow() != nullptr; }));
    EXPECT_EQ (openMenuWindow()->getNumChildComponents(), (int) rowsOf (again.makeSourceMenu()).size());
}

TEST_F (UiTempoDisplay, LearningTheTapTriggerEndsOtherLearnsAndTakesTheNextMidiMessage)
{
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    JackMidiPeer gear (1, 0, "gear");
    ASSERT_TRUE (gear.isOpen()) << gear.getError();

    auto& tempo = open();

    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
        int messages = 0;
    } snapshotChanges;

    controller->snapshotMidi.addChangeListener (&snapshotChanges);
    // Puts a plugin learn and a snapshot learn in progress by setting their state directly, so
    // that starting the tap learn has something to end.
    controller->midiLearn.pluginId = 7;
    controller->midiLearn.state = HostController::MidiLearn::State::waitingForMessage;
    controller->snapshotMidi.learnPlace = 3;

    EXPECT_TRUE (choose (tempo.makeSourceMenu(), "Learn"));
    EXPECT_TRUE (controller->learningTapTrigger);
    EXPECT_EQ (controller->midiLearn.pluginId, 0);
    EXPECT_EQ (controller->midiLearn.state, HostController::MidiLearn::State::off);
    EXPECT_FALSE (controller->snapshotMidi.learnPlace.has_value());
    // The change message arrives through the message loop, and ending the snapshot learn is
    // expected to announce itself once.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return snapshotChanges.messages == 1; }));

    // While learning the entry says how to stop, ticked; stopping leaves other learns alone.
    auto rows = rowsOf (tempo.makeSourceMenu());
    EXPECT_EQ (rows.back(), "Play a note or move a controller... (stop learning) [x]");
    // Set by hand while the tap learn is running; it must still be there after stopping, in
    // contrast to starting, which ends the other learns.
    controller->snapshotMidi.learnStep = SnapshotMidi::Target::next;
    EXPECT_TRUE (choose (tempo.makeSourceMenu(), "Play a note or move a controller... (stop learning)"));
    EXPECT_FALSE (controller->learningTapTrigger);
    EXPECT_TRUE (controller->snapshotMidi.learnStep.has_value());
    // Removed so that only the tap learn is waiting when the note arrives.
    controller->snapshotMidi.learnStep.reset();

    // Learning again opens the MIDI inputs: the next note becomes the trigger, then taps.
    EXPECT_TRUE (choose (tempo.makeSourceMenu(), "Learn"));
    // A note sent before the inputs are open would be lost, so the test waits until the controller
    // listens on at least one.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller->pluginMidi.listening && ! controller->pluginMidi.inputIds.isEmpty(); }));
    // A note-on for note 62 on channel 1 with velocity 100.
    gear.send (0, { 0x90, 62, 100 });
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller->tapTrigger.type == MidiTrigger::note; }));
    EXPECT_FALSE (controller->learningTapTrigger);
    EXPECT_EQ (rowsOf (tempo.makeSourceMenu()).back(), "Clear (" + controller->tapTrigger.describe() + ")");

    // Taken after learning, so the count compared below does not depend on whether the learned
    // note itself tapped.
    const auto taps = controller->tapCount;
    // The key is released before it is pressed again, and the two messages together must add a
    // single tap.
    gear.send (0, { 0x80, 62, 0 });
    gear.send (0, { 0x90, 62, 100 });
    EXPECT_TRUE (dispatchUntil ([&]
                                { return controller->tapCount == taps + 1 && tempo.tapFlash; }));
    // The counter is a local and the controller lives until TearDown, so it has to be unregistered
    // before the test returns.
    controller->snapshotMidi.removeChangeListener (&snapshotChanges);
}

TEST_F (UiTempoDisplay, TypedTempoTakesThreeDigitsAppliesThirtyToThreeHundredAndKeepsTheTempoOtherwise)
{
    auto& tempo = open();

    struct Case
    {
        juce::String typed; // xdotool's typing; empty: the selected text deleted
        juce::String closing;
        double expected;
    };

    // Every case starts at 100, so an expected 100 means the typed value was not taken. 30 and 300
    // are the accepted ends, while 29 and 301 fall outside. Return applies the value; Escape and a
    // click elsewhere drop it.
    const Case cases[] = {
        { "300", "Return", 300.0 },
        { "301", "Return", 100.0 },
        { "29", "Return", 100.0 },
        { "30", "Return", 30.0 },
        { "", "Return", 100.0 },
        { "1234", "Return", 123.0 },  // at most three digits
        { "1x4y5", "Return", 145.0 }, // digits only
        { "200", "Escape", 100.0 },
        { "200", "click", 100.0 }, // the focus goes elsewhere
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed + " " + c.closing);
        controller->setTempo (100.0);
        tempo.showTempoEditor();
        ASSERT_NE (tempo.tempoEditor, nullptr);
        auto* editor = tempo.tempoEditor.get();
        // The editor is inset by 3 px on each side of the 34 px high field, which leaves 28 px.
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (3, 3, tempo.getWidth() - 6, 28));
        EXPECT_EQ (editor->getText(), "100");
        // The window is raised again on each try until the editor has the focus, because xdotool
        // types into whichever window has it.
        ASSERT_TRUE (dispatchUntil ([&]
                                    {
                                        host->toFront (true);
                                        return editor->hasKeyboardFocus (true); }));

        // The editor opens with its text selected, so one BackSpace empties it, and typed digits
        // replace the 100 instead of adding to it.
        if (c.typed.isEmpty())
            ASSERT_TRUE (ScreenTest::pressKeys ("BackSpace"));
        else
            ASSERT_TRUE (ScreenTest::xdotool ({ "type", "--delay", "40", c.typed }));

        if (c.closing == "click")
            ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (host->other)));
        else
            ASSERT_TRUE (ScreenTest::pressKeys (c.closing));

        // Hidden at once, deleted on a later turn of the message loop.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return tempo.tempoEditor == nullptr; }));
        EXPECT_DOUBLE_EQ (HostController::appTempo(), c.expected);
    }
}

namespace
{
    /** The tempo display, counting its timer's ticks. */
    struct TickCountingTempo : TempoComponent
    {
        using TempoComponent::TempoComponent;

        // Passes each tick on to the display, so its behaviour stays the same and only the count
        // is added.
        void timerCallback() override
        {
            ++ticks;
            TempoComponent::timerCallback();
        }

        int ticks = 0;
    };
} // namespace

TEST_F (UiTempoDisplay, TheTickWakesAtTheLightsEdgesAndRepaintsTheLightAlone)
{
    auto& tempo = open();
    // At 60 BPM a beat lasts one second and the light is on for 0.09 s of it, so the edges are
    // well apart and elapsed seconds equal beats.
    controller->setTempo (60.0);

    // The light's edges as the display follows them, by the beats' own times.
    const auto waitForLight = [&] (bool lit)
    { return dispatchUntil ([&]
                            { return tempo.beatLit == lit; }); };

    ASSERT_TRUE (waitForLight (true));
    ASSERT_TRUE (waitForLight (false));

    // Change messages repaint the whole field, as they should; the test counts them.
    struct CountedChanges : ChangeCounter
    {
        explicit CountedChanges (juce::ChangeBroadcaster& b)
            : broadcaster (b)
        {
            broadcaster.addChangeListener (this);
        }

        // The broadcasters belong to the controller, which outlives these locals, so each counter
        // unregisters itself.
        ~CountedChanges() override { broadcaster.removeChangeListener (this); }

        juce::ChangeBroadcaster& broadcaster;
    };

    // Both the controller and its link can cause whole repaints, so the messages of both are
    // counted as the allowance for them.
    CountedChanges controllerChanges (*controller), linkChanges (controller->proLink);
    PaintCounter counter;
    counter.watch (*host);
    // The first paint covers the whole field. The counter is reset only after it, and in the dark
    // part of a beat, so counting starts just before a light-on edge.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return counter.paints (tempo) > 0; }));
    ASSERT_TRUE (waitForLight (false));
    counter.reset();

    for (int beat = 0; beat < 2; ++beat)
    {
        ASSERT_TRUE (waitForLight (true));
        ASSERT_TRUE (waitForLight (false));
    }

    // Two beats: four edges, each repainting the light (a 9 px circle left of the caption)
    // and nothing else of the field.
    const auto cw = (int) std::ceil (Theme::font (9.0f, true, 0.6f).getStringWidthFloat ("BPM"));
    const juce::Point<int> centre (10 + (tempo.getWidth() - 20) / 2 - cw / 2 - 6, 3 + 11 / 2);
    // 13 px around the centre of a 9 px circle leaves 2 px of slack on each side.
    const auto light = juce::Rectangle<int> (13, 13).withCentre (centre);
    const auto counts = counter.of (tempo);
    EXPECT_GE (counts.repaints - counts.wholeRepaints, 4);
    // A whole repaint is accepted only when a change message can account for it; a tick that
    // repainted the entire field would exceed the sum.
    EXPECT_LE (counts.wholeRepaints, controllerChanges.count + linkChanges.count);
    EXPECT_TRUE (light.contains (counts.repaintedArea)) << counts.repaintedArea.toString() << " is not inside " << light.toString();

    // What it repaints shows the light: lit, its centre is the accent.
    ASSERT_TRUE (waitForLight (true));
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (tempo, centre), Theme::accent, 40));

    // The tick itself wakes at the edges, and otherwise four times a second at most; not every
    // frame. Counted over whole beats on a field of its own.
    juce::Component holder;
    // Declared after its parent, so it is destroyed first and leaves the parent while that still
    // exists.
    TickCountingTempo counting (*controller);
    holder.setSize (100, 40);
    holder.addAndMakeVisible (counting);
    counting.setBounds (0, 0, TempoComponent::preferredWidth(), 34);

    const auto countingLight = [&] (bool lit)
    { return dispatchUntil ([&]
                            { return counting.beatLit == lit; }); };

    // Counting starts as the light comes on, and each turn of the loop below ends at the next such
    // edge, so whole beats are measured.
    ASSERT_TRUE (countingLight (true));
    const auto start = HostController::now();
    const auto ticksAtStart = counting.ticks;

    for (int beat = 0; beat < 3; ++beat)
    {
        ASSERT_TRUE (countingLight (false));
        ASSERT_TRUE (countingLight (true));
    }

    // At one beat a second, the rounded seconds are the number of beats, including any that passed
    // while the loop was late.
    const auto beats = std::round (HostController::now() - start);
    EXPECT_GE (beats, 3.0);
    // Four wakes a second and the two edges make six ticks a beat, which leaves one to spare.
    // Three beats allow 21, far fewer than a tick on every frame would need.
    EXPECT_LE (counting.ticks - ticksAtStart, (int) beats * 7) << "ticks over " << beats << " beats";

    // Hidden, it does not tick.
    counting.setVisible (false);
    EXPECT_FALSE (counting.isTimerRunning());
}
