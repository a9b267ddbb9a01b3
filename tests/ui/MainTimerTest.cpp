/*
 * Drives the main window's periodic tick and checks what it does to meters, questions, label
 * focus, failure boxes, the load bar and its own interval. Two tests build the component without a
 * window and call timerCallback() by hand, so each step is exact. The others show a real window,
 * click or read pixels on screen, and pump the message loop until a condition holds. Fixture
 * members are shared within a test: readings, offers and failures are put into the controller, and
 * the effect is read back from the component's strips and dialogs. A test first sets up the screen
 * and any audio server, then builds the component.
 */
#include "app/SystemLoadMonitor.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/ui/DialogLookup.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/LevelMeterComponent.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

using TestPlugins::Plugin;

namespace
{
    using DialogLookup::buttonIn;
    using DialogLookup::confirmIn;

    // Looks among showing dialogs, so a null result also means that a question has been closed;
    // the tests wait for that null after a click.
    juce::DialogWindow* findSheet (const juce::String& title) { return DialogLookup::findDialog (title, DialogLookup::Shown::showing); }

    // Owns one controller and at most one main component per test. The component is built by the
    // test itself through build(), because some tests must set up the server, routes or plugins
    // first.
    struct MainFixture : ::testing::Test
    {
        void SetUp() override
        {
            // These settings are shared by the whole process. Setting them before each test covers
            // the case where an earlier test changed one and left early on a failed ASSERT.
            Theme::stripStep = 1;
            Theme::showRouting = true;
        }

        ~MainFixture() override
        {
            // The order matters. Open modal dialogs are dismissed while the component still
            // exists, the window goes before the content it shows but doesn't own, and the message
            // queue is drained last. The controller is still alive at that point, since members
            // are destroyed only after this body has run.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            window.reset();
            main.reset();
            deliverPosted();
        }

        /** The main component alone, or shown in a window of its own. */
        MainComponent& build (bool shown)
        {
            main = std::make_unique<MainComponent> (controller, loadMonitor);

            if (shown)
            {
                window = std::make_unique<juce::DocumentWindow> ("Main", juce::Colours::black, 0);
                window->setUsingNativeTitleBar (true);
                // Non-owned: the fixture's pointer keeps ownership, and the window would otherwise
                // delete the component a second time. The true makes the window take its size from
                // the content.
                window->setContentNonOwned (main.get(), true);
                window->setTopLeftPosition (20, 20);
                window->setVisible (true);
            }

            return *main;
        }

        /** Repaints the refresh rule asked of each meter so far, by channel and side.
         */
        std::vector<int> repaintCounts() const
        {
            std::vector<int> counts;

            // The order fixes the index: strip by strip, input before output, so a meter sits at
            // channel × 2 + side. Channel index 3 has its input at 6 and its output at 7.
            for (auto* strip : main->strips)
                for (auto* side : { &strip->inputSide, &strip->outputSide })
                    counts.push_back (side->meter->repaintsAsked);

            return counts;
        }

        // Members are constructed in this order and destroyed in reverse, so the home and the log
        // are there before the controller and outlast it. Keep the controller above the component
        // and window that use it.
        TempHome home;
        ControllerOnJack::LogLines log;
        SystemLoadMonitor loadMonitor;
        HostController controller;
        std::unique_ptr<MainComponent> main;
        std::unique_ptr<juce::DocumentWindow> window;
    };

    using UiMainTimer = MainFixture;
} // namespace

TEST_F (UiMainTimer, TheTickRepaintsOnlyChangedVisibleMetersAndEveryShowingMeterOnceAfterAStop)
{
    // No window is needed here: isVisible() reads a component's own flag, not whether it is on
    // screen.
    auto& mainComponent = build (false);
    auto& levels = controller.levels;
    ASSERT_TRUE (mainComponent.strips[3]->isVisible());
    ASSERT_FALSE (mainComponent.strips[20]->isVisible()) << "page 0 holds channels 1 to 12";

    // Building the component may already have asked for repaints, so later checks compare with
    // this baseline instead of expecting zeros.
    const auto before = repaintCounts();
    mainComponent.timerCallback();
    EXPECT_EQ (repaintCounts(), before) << "silence repaints nothing";

    // One reading on channel 4's input: that meter alone.
    levels.raise (levels.inputLeft (3), 0.5f, 0.25f);
    levels.raise (levels.outputLeft (20), 0.5f, 0.25f); // a hidden strip
    mainComponent.timerCallback();
    auto after = repaintCounts();

    // 3 × 2 is the input meter of channel index 3. The reading on the hidden strip would appear at
    // 20 × 2 + 1 = 41, where the difference must stay 0.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ (after[i] - before[i], i == 3 * 2 ? 1 : 0) << "meter " << i;

    // In the second index 0 is the left input and 2 the left output, so the output reading raised
    // for channel index 20 arrives at [20][2]. The table takes it on the tick while the hidden
    // strip's own meter keeps its old value, checked next.
    EXPECT_EQ (controller.shownLevels[20][2].peak, 0.5f) << "hidden channels still follow the table";
    EXPECT_EQ (mainComponent.strips[20]->outputSide.meter->first.peak, 0.0f);

    // Decaying, it repaints each tick; the stop then empties every showing meter
    // once.
    mainComponent.timerCallback();
    EXPECT_EQ (repaintCounts()[6] - after[6], 1);
    controller.stop();
    // Counted after stop() and before the tick, so that the one extra repaint is shown to come
    // from the tick itself.
    const auto atStop = repaintCounts();
    mainComponent.timerCallback();
    const auto afterStop = repaintCounts();
    EXPECT_EQ (afterStop[6] - atStop[6], 1);
    EXPECT_EQ (mainComponent.strips[3]->inputSide.meter->first.peak, 0.0f);

    // The other meters were at zero already, so emptying them changes nothing and must not cost a
    // repaint.
    for (size_t i = 0; i < afterStop.size(); ++i)
    {
        if (i != 6)
        {
            EXPECT_EQ (afterStop[i], atStop[i]) << "meter " << i << " showed nothing";
        }
    }

    // Several ticks, because a rule that emptied the meters on every stopped tick would still pass
    // a check made after the first one.
    for (int tick = 0; tick < 5; ++tick)
        mainComponent.timerCallback();

    EXPECT_EQ (repaintCounts(), afterStop) << "while stopped nothing more";
}

TEST_F (UiMainTimer, ATwoConsoleOfferGivesTwoQuestionsAndFollowingRemembersTheConsole)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    auto& mainComponent = build (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    const auto title = juce::translate ("Another console");
    auto& link = controller.proLink;

    {
        // The followed and offered consoles are guarded by this lock. Each block here holds it
        // just for the access and lets go before the tick or the message loop runs.
        const juce::ScopedLock sl (link.lock);
        link.followed = ProLinkClient::KnownConsole{ "AAAAAAAAAAAAAAAA", "Desk A" };
    }

    // A stranger named like a placeholder: shown as it is.
    link.offerStranger ({ "BBBBBBBBBBBBBBBB", "%2" });
    mainComponent.timerCallback();
    auto* confirm = confirmIn (findSheet (title));
    ASSERT_NE (confirm, nullptr);
    // The name "%2" catches placeholders being filled one after the other: putting it in for %1
    // and then replacing %2 would turn the stranger's name into "Desk A". The literal is split
    // before "Desk A" because a hex escape swallows any hex digits that follow it, and D and e are
    // both hex digits.
    EXPECT_EQ (confirm->options.message,
               juce::String::fromUTF8 ("A console named \xe2\x80\x9c%2\xe2\x80\x9d answers over ProLink, "
                                       "but QUENORA follows \xe2\x80\x9c"
                                       "Desk A\xe2\x80\x9d. Follow \xe2\x80\x9c%2\xe2\x80\x9d instead? Its "
                                       "recalls, tempo and sessions would then drive this app."));
    EXPECT_EQ (confirm->cancelButton.getButtonText(), juce::translate ("Keep following"));
    {
        const juce::ScopedLock sl (link.lock);
        EXPECT_FALSE (link.offered.has_value()) << "taken out of the client";
    }

    // Another tick while the question is open must leave it alone; the confirm pointer taken above
    // is still used for the click.
    mainComponent.timerCallback();
    ASSERT_TRUE (ScreenTest::waitUntilShown (*findSheet (title)));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (confirm->cancelButton)));
    // The click is handled by the message loop, so the answer can be checked only once the sheet
    // has gone.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return findSheet (title) == nullptr; }));
    {
        const juce::ScopedLock sl (link.lock);
        EXPECT_EQ (link.followed->id, "AAAAAAAAAAAAAAAA") << "keep following";
    }

    // A second stranger: a second question; following it remembers it and
    // restarts the link.
    link.offerStranger ({ "CCCCCCCCCCCCCCCC", "Desk C" });
    mainComponent.timerCallback();
    auto* sheet = findSheet (title);
    ASSERT_NE (sheet, nullptr);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*sheet));
    // Cleared just before the answer, so the true read afterwards cannot be left over from earlier
    // steps.
    link.restart = false;
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (confirmIn (sheet)->confirmButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return findSheet (title) == nullptr; }));
    {
        const juce::ScopedLock sl (link.lock);
        ASSERT_TRUE (link.followed.has_value());
        EXPECT_EQ (link.followed->id, "CCCCCCCCCCCCCCCC");
        EXPECT_EQ (link.followed->name, "Desk C");
    }
    EXPECT_TRUE (link.restart.load());

    // One more tick without a new offer. Delivering the posted messages gives a question opened
    // late the chance to appear before the check that there is none.
    mainComponent.timerCallback();
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (findSheet (title), nullptr) << "each stranger is asked about once";
}

TEST_F (UiMainTimer, ALabelLosesTheFocusAfterFiveSecondsWithoutKeysAndTypingRestampsIt)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    auto& mainComponent = build (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    auto& strip = *mainComponent.strips[0];
    auto& label = strip.labelEditor;

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (label)));
    // A stamp of 0.0 means none. From here until the focus is lost no tick is called by hand: the
    // component's behaviour runs from the message loop inside dispatchUntil().
    ASSERT_TRUE (dispatchUntil ([&]
                                { return label.hasKeyboardFocus (true) && strip.labelTouched > 0.0; }));
    ASSERT_TRUE (ScreenTest::pressKeys ("a"));
    // The channel takes the label from the editor's change message, a turn of the loop later.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return label.getText() == "a" && controller.channels[0].label == "a"; }))
        << label.getText() << " / " << controller.channels[0].label;

    // Three seconds on, a key restamps the label.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return juce::Time::getMillisecondCounterHiRes() - strip.labelTouched > 3000.0; }));
    // Three seconds is still inside the five-second limit. Without the focus the next key would
    // not reach the label.
    ASSERT_TRUE (label.hasKeyboardFocus (true));
    ASSERT_TRUE (ScreenTest::pressKeys ("b"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return label.getText() == "ab"; }));
    // Restamped: the earlier stamp is more than three seconds old.
    const auto typedAt = strip.labelTouched;
    // The bound lies below the 3000 ms waited above, so a stamp that had not moved would fail
    // here.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - typedAt, 2500.0);

    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! label.hasKeyboardFocus (true); },
                                20000));
    // Measured from the second key. If the limit still ran from the first stamp, the focus would
    // go about 5000 - 3000 = 2000 ms after "b" and miss the lower bound. The upper bound leaves
    // room for the tick and the loop to get round to it.
    const auto lostAfter = juce::Time::getMillisecondCounterHiRes() - typedAt;
    EXPECT_GT (lostAfter, 5000.0);
    EXPECT_LT (lostAfter, 10000.0);
    // A tick by hand, so that the clearing of the stamp doesn't depend on when the next timed one
    // comes.
    mainComponent.timerCallback();
    EXPECT_EQ (strip.labelTouched, 0.0) << "no focus, no stamp";
    EXPECT_EQ (controller.channels[0].label, "ab") << "the typed text stays";
}

TEST_F (UiMainTimer, LoadFailuresAskOnceJumpToTheChannelAndAnswerByRealClicks)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (ControllerOnJack::useServer (controller));

    // Channel 21 (page 2 at 12 per page) holds a plugin that refuses to load.
    ControllerOnJack::route (controller, 0, 0, 0);
    ControllerOnJack::addPlugin (controller, 0, Plugin::gain);
    ControllerOnJack::route (controller, 20, 1, 1);
    const auto refuserId = ControllerOnJack::addPlugin (controller, 20, Plugin::refuser).uid;
    const auto refuserName = controller.channels[20].plugins[0].component->name;

    auto& mainComponent = build (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    // The starting page has to differ from the failing channel's, or the jump checked later would
    // prove nothing: index 20 at 12 per page is page 20 / 12 = 1.
    ASSERT_EQ (mainComponent.page, 0);

    // Pumps the loop until the box exists and is on screen. The pointer is refreshed on each poll,
    // so a null result means the last poll found no box; callers assert on that.
    auto waitForBox = [&]() -> juce::AlertWindow*
    {
        juce::AlertWindow* box = nullptr;
        dispatchUntil ([&]
                       { return (box = mainComponent.failureBox.getWindow()) != nullptr && box->isShowing(); });
        return box;
    };

    // Finds the button by its translated text, as the box shows it, and waits for the box before
    // clicking. A failure at any step is returned as a result with its message, so the ASSERT in
    // the test reports which press went wrong.
    auto press = [&] (juce::AlertWindow& box, const juce::String& text) -> ::testing::AssertionResult
    {
        auto* button = buttonIn (box, juce::translate (text));

        if (button == nullptr)
            return ::testing::AssertionFailure() << "no button " << text;

        if (auto shown = ScreenTest::waitUntilShown (box); ! shown)
            return shown;

        return ScreenTest::click (ScreenTest::onScreen (*button));
    };

    // A start that fails: the box, the page of channel 21, the start's text.
    controller.start (false);
    auto* box = waitForBox();
    ASSERT_NE (box, nullptr) << log.text();
    EXPECT_EQ (mainComponent.page, 1);
    EXPECT_TRUE (mainComponent.strips[20]->isVisible());
    EXPECT_EQ (box->getName(), trf (juce::CharPointer_UTF8 ("Couldn\xe2\x80\x99t load \xe2\x80\x9c%1\xe2\x80\x9d"), refuserName));
    // The prefix stops before the apostrophe, so a plain ASCII literal is enough here, unlike the
    // title above.
    EXPECT_TRUE (mainComponent.failureBox.getOptions().getMessage().startsWith ("Channel 21 couldn"));
    EXPECT_EQ (buttonIn (*box, juce::translate ("Try Again")) != nullptr, true);

    // Shown once: later refreshes leave it as it is.
    mainComponent.refresh();
    EXPECT_EQ (mainComponent.failureBox.getWindow(), box);

    // Cancel clears the failure; the same plugin failing again is shown again.
    ASSERT_TRUE (press (*box, "Cancel"));
    // Both sides are awaited: the controller's record of the failure and the box on screen.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.lastLoadFailure.has_value() && mainComponent.failureBox.getWindow() == nullptr; }));
    ASSERT_TRUE (deliverPosted());
    // Zero stands for no failure remembered. This is the state from which the same plugin's next
    // failure is shown again.
    EXPECT_EQ (mainComponent.lastFailureId, 0);

    // Back to the first page, so that finding page 1 below shows a fresh jump.
    mainComponent.showPage (0);
    controller.start (false);
    box = waitForBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (mainComponent.page, 1);

    // Try Again starts again, which fails again: a new box.
    juce::Component::SafePointer<juce::AlertWindow> answered (box);
    ASSERT_TRUE (press (*box, "Try Again"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return answered == nullptr && mainComponent.failureBox.getWindow() != nullptr; }))
        << "a new box for the new failure\n"
        << log.text();
    // One log line for each attempt: the start that was cancelled, the second start, and the one
    // from Try Again.
    EXPECT_EQ (log.count ("Plugin \"" + refuserName + "\" failed to load"), 3);
    // The earlier pointer belongs to a deleted box, so the new one has to be fetched before it is
    // pressed.
    box = waitForBox();
    ASSERT_NE (box, nullptr);

    // Remove Plugin: an ordinary removal (one undo step), and the engine starts
    // without it.
    const auto undoBefore = controller.undoSteps.size();
    ASSERT_TRUE (press (*box, "Remove Plugin"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.running && ! controller.starting; },
                                60000))
        << log.text();
    // The slot stays in the list and is emptied, so index 0 remains valid after the removal.
    EXPECT_FALSE (controller.channels[20].plugins[0].component.has_value());
    EXPECT_EQ (controller.undoSteps.size(), undoBefore + 1);
    EXPECT_EQ (mainComponent.failureBox.getWindow(), nullptr);

    // The trial load of a newly chosen plugin: the other text; Try Again tries
    // the trial again.
    controller.stop();
    // The engine has to be at rest before the trial, or the final check that the removal starts
    // nothing would be meaningless.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.running; }));
    auto& entry = ControllerOnJack::addPlugin (controller, 5, Plugin::refuser);
    const auto probedId = entry.uid;
    controller.probePlugin (5, probedId);
    box = waitForBox();
    ASSERT_NE (box, nullptr) << log.text();
    // Channel index 5 gives page 5 / 12 = 0, while the earlier failure had moved the view to page
    // 1, so this is a jump back.
    EXPECT_EQ (mainComponent.page, 0);
    EXPECT_TRUE (mainComponent.failureBox.getOptions().getMessage().startsWith (juce::String::fromUTF8 ("This plugin wouldn\xe2\x80\x99t load.")));
    // Marks a failure from a trial load as opposed to one from a start; the two differ in text and
    // in what follows the removal.
    EXPECT_TRUE (controller.lastLoadFailure->whenChosen);
    ASSERT_TRUE (press (*box, "Remove Plugin"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.lastLoadFailure.has_value(); }));
    // Lets a start posted by the removal run before the next line checks that there was none.
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (controller.running) << "no start after a trial load's removal";
    EXPECT_FALSE (controller.channels[5].plugins[0].component.has_value());
    juce::ignoreUnused (refuserId);
}

TEST_F (UiMainTimer, MetersShowAKnownSineOnScreen)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    std::optional<JackServer> server;
    ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));

    // Channel 1: input 1 to output 1 through a Gain plugin; its output trim at +6 dB marks
    // three quarters of the output meter. Channel 2 stays silent.
    ControllerOnJack::route (controller, 0, 0, 0);
    ControllerOnJack::addPlugin (controller, 0, Plugin::gain);
    controller.channels[0].outputTrimDb = 6.0f;
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << log.text();

    // A full-scale sine at a quarter of the rate: samples 0, 1, 0, -1, so peak 1.0 exactly
    // and rms 0.7071: a yellow level and a red peak mark.
    JackTestClient client (1, 0);
    ASSERT_TRUE (client.isOpen()) << client.getError();
    ASSERT_TRUE (client.connectToProgram());
    // Thirty seconds at 48 kHz, so that the tone lasts through the waits and both meter layouts.
    juce::AudioBuffer<float> sine (1, 48000 * 30);

    // The phase is computed in double. It grows to about 2.26 million radians, where neighbouring
    // floats are 0.25 apart, far too coarse to hit the quarter-turn steps.
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, (float) std::sin (juce::MathConstants<double>::halfPi * i));

    auto& mainComponent = build (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    ASSERT_TRUE (client.start (sine, 0));
    auto& meter = *mainComponent.strips[0]->inputSide.meter;

    // The peak can be compared exactly because samples next to ±1 round to exactly 1.0f. The rms
    // is the root of (0 + 1 + 0 + 1) / 4, about 0.7071, and gets a tolerance.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return meter.first.peak == 1.0f && std::abs (meter.first.rms - 0.70710677f) < 0.001f; }))
        << meter.first.peak << " " << meter.first.rms;

    const auto width = (float) meter.getWidth();
    const auto row = meter.getHeight() / 2;
    const auto fillEnd = LevelMeterComponent::scalePosition (meter.first.rms) * width;
    // The theme's colours are laid over opaque black first, because a screenshot shows the blended
    // result and not a colour with its own alpha.
    const auto panel = juce::Colour (0xff000000).overlaidWith (Theme::panel);

    // The first probe waits for the paint; the following ones read at once. They sit 3 pixels to
    // either side of the computed end of the fill, clear of a blended edge.
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (meter, juce::Point<int> (4, row)), Theme::meterYellow, 4));
    EXPECT_TRUE (ScreenTest::colourAt (ScreenTest::onScreen (meter, juce::Point<int> ((int) fillEnd - 3, row)), Theme::meterYellow, 4));
    EXPECT_TRUE (ScreenTest::colourAt (ScreenTest::onScreen (meter, juce::Point<int> ((int) fillEnd + 3, row)), panel.overlaidWith (Theme::meterTrack), 4));
    EXPECT_TRUE (ScreenTest::colourAt (ScreenTest::onScreen (meter, juce::Point<int> ((int) width - 1, row)), Theme::meterRed, 30)) << "the peak mark at full scale";

    // The output meter carries the trim mark at three quarters: (w - 3) × 0.75.
    auto& output = *mainComponent.strips[0]->outputSide.meter;
    // One pixel in from the mark's left edge: an output meter 103 pixels wide gives 100 × 0.75 + 1
    // = 76.
    const auto markX = (int) ((float) (output.getWidth() - 3) * 0.75f) + 1;
    EXPECT_TRUE (ScreenTest::colourAt (ScreenTest::onScreen (output, juce::Point<int> (markX, 1)), Theme::accent, 6));

    // A silent channel's meter shows the bare track.
    auto& silent = *mainComponent.strips[1]->inputSide.meter;
    EXPECT_TRUE (ScreenTest::colourAt (ScreenTest::onScreen (silent, juce::Point<int> (4, silent.getHeight() / 2)), panel.overlaidWith (Theme::meterTrack), 4));

    // Routing hidden: the bars stand upright and fill from the bottom.
    Theme::showRouting = false;
    mainComponent.stripHeightChanged();
    // A width of 14 shows that the upright layout has been applied; the probes below use x = 7,
    // its middle.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return meter.getWidth() == 14; }));
    const auto height = (float) meter.getHeight();
    // y grows downwards, so a fill from the bottom ends at height minus its length. At a scale
    // position of 0.75 and a height of 100 the top is 25: y = 22 must be track and y = 97 must be
    // filled.
    const auto top = (int) (height - LevelMeterComponent::scalePosition (meter.first.rms) * height);
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (meter, juce::Point<int> (7, (int) height - 3)), Theme::meterYellow, 4));
    EXPECT_TRUE (ScreenTest::colourAt (ScreenTest::onScreen (meter, juce::Point<int> (7, top - 3)), panel.overlaidWith (Theme::meterTrack), 4));
    // Restores the shared setting for whatever runs next; SetUp() covers the runs that leave
    // before this line.
    Theme::showRouting = true;
    client.stop();
}

TEST_F (UiMainTimer, TheLoadBarFollowsTheBurnerPluginsDuty)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    std::optional<JackServer> server;
    ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));
    ControllerOnJack::route (controller, 0, 0, 0);
    const auto burnerId = ControllerOnJack::addPlugin (controller, 0, Plugin::burner).uid;

    auto& mainComponent = build (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    auto& strip = *mainComponent.strips[0];
    const auto h = strip.getHeight();
    const auto panel = juce::Colour (0xff000000).overlaidWith (Theme::panel);
    // One pixel serves for every state, so it has to lie inside the fill even at the lowest load
    // accepted below, a little over 0.15. The offsets are tied to the strip's layout and must move
    // with the bar.
    const auto bottom = ScreenTest::onScreen (strip, juce::Point<int> (51, h / 2 + 12));
    EXPECT_TRUE (ScreenTest::waitForColourAt (bottom, panel.overlaidWith (Theme::meterTrack), 4)) << "stopped: an empty bar";

    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << log.text();

    // Each duty: the bar takes the engine's cost for the channel, coloured by its value.
    for (const auto duty : { 0.3f, 0.9f })
    {
        SCOPED_TRACE (duty);
        ASSERT_TRUE (ControllerOnJack::setParameter (controller, burnerId, "Duty", duty));
        // The two duties fall on either side of 0.7, where the bar changes from green to yellow.
        // The low case also needs more than 0.15, so that an idle reading does not pass.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return duty < 0.5f ? strip.load > 0.15f && strip.load < 0.7f : strip.load >= 0.7f; }))
            << "load " << strip.load;

        const auto colourFor = [] (float load)
        { return load >= 1.0f ? Theme::meterRed : load >= 0.7f ? Theme::meterYellow
                                                               : Theme::meterGreen; };
        // The expected colour is worked out anew for each screenshot. At the high duty the load
        // can cross 1.0 between polls, and a colour chosen once would then be wrong.
        EXPECT_TRUE (ScreenTest::waitUntil ("the bar in the colour of the load", [&] (const ScreenTest::Screenshot& shot)
                                            { return shot.hasColourAt (bottom, colourFor (strip.load), 4); }));
    }

    controller.stop();
    // The load must return to exactly zero, not merely drop, before the pixel is expected to show
    // bare track.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return strip.load == 0.0f; }));
    EXPECT_TRUE (ScreenTest::waitForColourAt (bottom, panel.overlaidWith (Theme::meterTrack), 4));
}

TEST_F (UiMainTimer, TheTickSlowsToFourTimesASecondAtRestAndKeepsEveryFrameWhileAMeterMoves)
{
    auto& mainComponent = build (false);
    ASSERT_FALSE (controller.running);

    // The interval is chosen inside the tick, so one call is needed before it can be read.
    mainComponent.timerCallback();
    EXPECT_EQ (mainComponent.getTimerInterval(), MainComponent::idleTickMs) << "stopped and silent";

    // A reading: the meter rises and falls back frame by frame, then the tick rests again.
    auto& levels = controller.levels;
    levels.raise (levels.inputLeft (3), 0.5f, 0.25f);
    mainComponent.timerCallback();
    EXPECT_EQ (mainComponent.getTimerInterval(), MainComponent::tickMs);
    EXPECT_EQ (controller.shownLevels[3][0].peak, 0.5f);

    int frames = 0;

    // The cap keeps a meter that never settles from hanging the test: the loop would end with the
    // fast interval still set, and the next check fails.
    while (mainComponent.getTimerInterval() == MainComponent::tickMs && frames < 1000)
    {
        mainComponent.timerCallback();
        ++frames;
    }

    EXPECT_EQ (mainComponent.getTimerInterval(), MainComponent::idleTickMs);
    // The tick may slow down only once the shown level is zero; slowing earlier would make the end
    // of the fall visibly jerky.
    EXPECT_EQ (controller.shownLevels[3][0].peak, 0.0f) << "fallen back all the way first";
    // Guards against a level that drops to zero at once, which would satisfy both checks above
    // without any gradual fall.
    EXPECT_GT (frames, 10);
}
