#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"
#include "tests/ui/CarriedLanguages.h"
#include "ui/PerformanceTestComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

using TestPlugins::Plugin;

namespace
{
    using Reading = PerformanceChoice::Reading;

    /** What the main window is to the sheet: the window it opens over. */
    class MainStandIn : public juce::DocumentWindow
    {
    public:
        // The base is told not to go on the desktop by itself, so the native title bar and the
        // content are in place before addToDesktop creates the window. The content gets its size
        // first, because setContentNonOwned with true fits the window to it.
        MainStandIn()
            : juce::DocumentWindow ("Main", Theme::background, 0, false)
        {
            setUsingNativeTitleBar (true);
            content.setSize (900, 640);
            setContentNonOwned (&content, true);
            setTopLeftPosition (40, 40);
            addToDesktop();
            setVisible (true);
        }

        // The content is a member, so it is destroyed before the base window. Detaching it here
        // keeps the base from dealing with a child that is already gone.
        ~MainStandIn() override { clearContentComponent(); }

        juce::Component content;
    };

    // Counts by window name among the desktop's top-level components, so a test can tell that the
    // window itself is gone, or that there is just one, independently of
    // PerformanceTestComponent::open.
    int sheetsOpen()
    {
        int count = 0;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            count += desktop.getComponent (i)->getName() == "Performance Test" ? 1 : 0;

        return count;
    }

    // chosen and automatic are worker counts, matched against the first number of a reading, not
    // indexes into the list: readings for 1 and 3 workers with chosen 1 and automatic 3 mean 2
    // cores against 4. The third number of a reading is the share that the summary and the bars
    // show. A chosen of -1 goes with an empty list.
    PerformanceTest::Result resultOf (std::vector<Reading> readings, int chosen, int automatic, double blockMs = 5.3)
    {
        PerformanceTest::Result result;
        result.readings = std::move (readings);
        result.chosen = chosen;
        result.autoWorkers = automatic;
        result.blockMs = blockMs;
        return result;
    }

    /** The bar colours of the rows, top to bottom, read down the bar column's first pixels. */
    struct Bars
    {
        std::vector<juce::Colour> colours;
        std::vector<int> tops; // the first bar row of each
    };

    // Walks down one pixel column and notes each change from other pixels to a bar colour. The
    // match is exact, so a bar must be filled with the plain theme colour, and two bars need a gap
    // between them to count as two.
    Bars barsIn (const juce::Image& image)
    {
        Bars bars;
        // The track starts at 22 + 176 = 198; one pixel further in, 199, is clear of its left edge
        // and still inside a short bar.
        const auto x = 22 + 176 + 1;
        bool inBar = false;

        // The same body as on screen: from y 54 down to 453 in an image 510 high, which leaves out
        // the header and the buttons.
        for (int y = 54; y < image.getHeight() - 56; ++y)
        {
            const auto pixel = image.getPixelAt (x, y);
            const auto isBar = pixel == Theme::meterGreen || pixel == Theme::meterYellow || pixel == Theme::meterRed;

            if (isBar && ! inBar)
            {
                bars.colours.push_back (pixel);
                bars.tops.push_back (y);
            }

            inBar = isBar;
        }

        return bars;
    }

    /** The column of the whole-time line in a row: the brightest pixel above the bar. */
    int lineColumn (const juce::Image& image, int barTop)
    {
        auto best = -1;
        auto brightest = -1.0f;

        // Looks two pixels above the bar, where the bar's own colour cannot hide the line. The
        // scan covers columns 198 to 307, and the strict comparison keeps the leftmost of equally
        // bright pixels.
        for (int x = 22 + 176; x < 22 + 176 + 110; ++x)
            if (const auto b = image.getPixelAt (x, barTop - 2).getPerceivedBrightness(); b > brightest)
            {
                brightest = b;
                best = x;
            }

        return best;
    }

    // The member order matters: home exists before the controller is built and outlives it, and
    // the main window, declared last, would be destroyed before the controller that its sheet
    // works on.
    class UiPerformanceTest : public ::testing::Test
    {
    protected:
        TempHome home;
        HostController controller;
        std::unique_ptr<MainStandIn> main;

        void SetUp() override
        {
            // A fatal failure here skips the test's body but not TearDown, which therefore copes
            // with no sheet and no main window.
            ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        }

        // Takes things down from the top: first the sheet, then the window it lies over, then the
        // engine. The sheet uses both of the others, so messages are pumped until its window has
        // gone before main is reset. The last delivery handles what stopping posted, while the
        // controller still exists.
        void TearDown() override
        {
            if (auto* panel = PerformanceTestComponent::open)
                panel->closeSheet();

            dispatchUntil ([]
                           { return sheetsOpen() == 0; });
            main.reset();
            controller.stop();
            deliverPosted();
        }

        // Builds the main window on the first call only, so a test that never shows the sheet has
        // none. The reference holds only as long as the sheet is open; tests that close it keep a
        // SafePointer beside it.
        PerformanceTestComponent& showSheet()
        {
            if (main == nullptr)
            {
                main = std::make_unique<MainStandIn>();
                EXPECT_TRUE (ScreenTest::waitUntilShown (*main));
            }

            PerformanceTestComponent::show (main->content, controller);
            auto* panel = PerformanceTestComponent::open;
            EXPECT_NE (panel, nullptr);
            EXPECT_TRUE (ScreenTest::waitUntilShown (*panel->getTopLevelComponent()));
            return *panel;
        }

        /** Two channels through a Burner each on the server's device: a set the test can run. */
        void runnableSet()
        {
            TestPlugins::install (Plugin::burner);
            ASSERT_TRUE (ControllerOnJack::useServer (controller));

            for (int channel = 0; channel < 2; ++channel)
            {
                ControllerOnJack::route (controller, channel, channel, channel);
                ControllerOnJack::addPlugin (controller, channel, Plugin::burner);
            }

            controller.changed (HostController::Change::setup);
        }

        /** Ink of the colour over the background in the panel's body, on screen. */
        int inkInBody (PerformanceTestComponent& panel, juce::Colour colour)
        {
            // The two corners span the panel's body between the header and the button row, turned
            // into screen positions. Theme inks may be translucent, so the colour looked for is
            // the one they give over the background, with a tolerance of 8.
            const auto shot = ScreenTest::Screenshot::take();
            const juce::Rectangle<int> body (ScreenTest::onScreen (panel, juce::Point<int> (22, 54)), ScreenTest::onScreen (panel, juce::Point<int> (478, 454)));
            return shot.count (Theme::background.overlaidWith (colour), 8, body);
        }
    };
} // namespace

TEST_F (UiPerformanceTest, IdleTextFollowsTheSetAndARealRunAppliesTheChosenCount)
{
    JackServer::Options options;
    options.blockSize = 64;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();

    // Nothing to run: the start button is greyed, the warning says what is missing, and Return
    // does nothing.
    auto& panel = showSheet();
    // Turns null when the sheet is deleted. Waits during which the sheet may close ask it first
    // and touch the panel only if it is still there.
    juce::Component::SafePointer<PerformanceTestComponent> safe (&panel);
    EXPECT_EQ (panel.getLocalBounds(), juce::Rectangle<int> (0, 0, 500, 510));
    EXPECT_EQ (panel.mainButton.getBounds(), juce::Rectangle<int> (328, 464, 150, 30));
    EXPECT_EQ (panel.cancelButton.getBounds(), juce::Rectangle<int> (238, 464, 80, 30));
    EXPECT_EQ (panel.mainButton.getButtonText(), "Start Test");
    EXPECT_EQ (panel.cancelButton.getButtonText(), "Cancel");
    EXPECT_FALSE (panel.automaticButton.isVisible());
    EXPECT_FALSE (panel.mainButton.isEnabled());
    // Keys go to whatever has the focus. Without this wait the Return below could miss the sheet,
    // and the idle state would prove nothing.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel.hasKeyboardFocus (false); }));
    EXPECT_TRUE (ScreenTest::waitUntil ("the warning", [&] (const ScreenTest::Screenshot&)
                                        { return inkInBody (panel, Theme::warning) > 30; }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    // Handles everything the key caused before the state is read; a start that was merely still
    // queued would otherwise pass as no start.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (panel.state, PerformanceTestComponent::State::idle);

    // A set to run: the panel follows the controller's change message.
    runnableSet();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel.mainButton.isEnabled(); }));
    EXPECT_TRUE (ScreenTest::waitUntil ("no warning", [&] (const ScreenTest::Screenshot&)
                                        { return inkInBody (panel, Theme::warning) == 0; }));

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (panel.mainButton)));
    // Waits for any state but idle, not for running, so that a failed start shows up at once in
    // the next check instead of as a timeout.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel.state != PerformanceTestComponent::State::idle; }));
    EXPECT_EQ (panel.state, PerformanceTestComponent::State::running);
    EXPECT_FALSE (panel.mainButton.isVisible());
    EXPECT_EQ (panel.cancelButton.getButtonText(), "Cancel");
    // Waits for the step without workers to report progress, which shows that the callbacks reach
    // the panel during a real run.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel.progress > 0.0 && panel.statusText.endsWith ("(audio thread only)"); },
                                60000));

    ASSERT_TRUE (dispatchUntil ([&]
                                { return safe == nullptr || panel.state == PerformanceTestComponent::State::done; },
                                180000));
    ASSERT_NE (safe.getComponent(), nullptr);
    ASSERT_FALSE (panel.result.readings.empty());
    // Copied now because the click on the main button deletes the panel, and the count is still
    // needed after that.
    const auto chosen = panel.result.chosen;
    // The text counts cores, the result counts workers: 1 worker reads "Use 2 Cores", while 0
    // workers has a wording of its own.
    EXPECT_EQ (panel.mainButton.getButtonText(), chosen != 0 ? "Use " + juce::String (chosen + 1) + " Cores" : juce::String ("Run on One Core"));
    EXPECT_EQ (panel.cancelButton.getButtonText(), "Close");
    EXPECT_TRUE (panel.automaticButton.isVisible());
    EXPECT_EQ (panel.automaticButton.getBounds(), juce::Rectangle<int> (128, 464, 100, 30));
    EXPECT_FALSE (controller.running);

    // The table's bars are on screen.
    EXPECT_TRUE (ScreenTest::waitUntil ("the bars", [&] (const ScreenTest::Screenshot& shot)
                                        {
                                            // A column one pixel wide at x 199, so the count is
                                            // the bars' summed height. At least 5 pixels per
                                            // reading are wanted: three readings need 15.
                                            const juce::Rectangle<int> column (ScreenTest::onScreen (panel, juce::Point<int> (199, 54)), ScreenTest::onScreen (panel, juce::Point<int> (200, 454)));
                                            return shot.count (Theme::meterGreen, 4, column) + shot.count (Theme::meterYellow, 4, column) + shot.count (Theme::meterRed, 4, column) >= 5 * (int) panel.result.readings.size(); }));

    // Beside the first click's point: a move to where the pointer already is would wait for a
    // motion that never comes.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (panel.mainButton, juce::Point<int> (40, 12))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return safe == nullptr && sheetsOpen() == 0; }));
    // Both values are in cores: a chosen count of 0 workers gives 1, the audio thread alone.
    EXPECT_EQ (controller.threadCount, chosen + 1);
    EXPECT_EQ (controller.recommendedCores, chosen + 1);
    EXPECT_EQ (PerformanceTestComponent::open, nullptr);
}

TEST_F (UiPerformanceTest, ReturnStartsAndEscapeWhileRunningStopsTheTestTheEngineAndPutsTheWorkersBack)
{
    JackServer::Options options;
    options.blockSize = 64;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();
    runnableSet();
    controller.setThreadCount (2);
    // Two threads are the audio thread and one worker. This is the value the cancelled test has to
    // restore.
    ASSERT_EQ (controller.engine.workerLimit.load(), 1);

    auto& panel = showSheet();
    juce::Component::SafePointer<PerformanceTestComponent> safe (&panel);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel.hasKeyboardFocus (false); }));

    // With a modifier neither key does anything.
    for (const auto* keys : { "shift+Return", "ctrl+Return", "alt+Return", "ctrl+Escape", "shift+Escape" })
    {
        ASSERT_TRUE (ScreenTest::pressKeys (keys));
        ASSERT_TRUE (deliverPosted());
        // Checked before the state, since a key that wrongly closed the sheet would leave the
        // panel reference dangling.
        ASSERT_NE (safe.getComponent(), nullptr) << keys;
        EXPECT_EQ (panel.state, PerformanceTestComponent::State::idle) << keys;
    }

    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    // The panel's state alone is not enough: Escape is to interrupt a test that exists on an
    // engine that is running, so all three are awaited.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel.state == PerformanceTestComponent::State::running && controller.running && controller.performanceTest != nullptr; },
                                60000));
    EXPECT_TRUE (controller.engine.noiseInputs.load());

    // A second show brings the open sheet forward instead of opening another.
    PerformanceTestComponent::show (main->content, controller);
    EXPECT_EQ (PerformanceTestComponent::open, safe.getComponent());
    EXPECT_EQ (sheetsOpen(), 1);

    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return safe == nullptr && sheetsOpen() == 0; }));
    EXPECT_FALSE (controller.running);
    EXPECT_FALSE (controller.starting);
    EXPECT_FALSE (controller.engine.noiseInputs.load());
    // Back to the single worker set before the test, whatever count was being measured when Escape
    // came.
    EXPECT_EQ (controller.engine.workerLimit.load(), 1);
    EXPECT_EQ (PerformanceTestComponent::open, nullptr);
    // The sheet may go before the controller has let go of the test, so this is awaited
    // separately. Only then can another test be run.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.performanceTest == nullptr && controller.canRunPerformanceTest(); }));
    // A stopped test leaves no recommendation behind.
    EXPECT_EQ (controller.recommendedCores, -1);
}

TEST_F (UiPerformanceTest, ClosedAtShutDownWhileRunningTheSheetGoesAtOnceAndTheTestEnds)
{
    JackServer::Options options;
    options.blockSize = 64;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();
    runnableSet();

    auto& panel = showSheet();
    // Points at the top-level window, not the panel, because the window's own deletion is what is
    // checked.
    juce::Component::SafePointer<juce::Component> sheet (panel.getTopLevelComponent());
    panel.start();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.running && controller.performanceTest != nullptr; },
                                60000));

    // No messages are pumped between this call and the checks: the window, the engine and the
    // noise inputs must all be finished with by the time it returns.
    PerformanceTestComponent::closeNow();
    EXPECT_EQ (sheet.getComponent(), nullptr);
    EXPECT_EQ (PerformanceTestComponent::open, nullptr);
    EXPECT_FALSE (controller.running);
    EXPECT_FALSE (controller.engine.noiseInputs.load());
    PerformanceTestComponent::closeNow(); // nothing open: nothing happens
}

TEST_F (UiPerformanceTest, ATestThatCannotStartEndsFailedAndEscapeClosesEveryState)
{
    // A device is chosen, but it is not there to start on.
    controller.selectedDevice = AudioDeviceInfo{ "JACK:gone", "gone", 2, 2 };
    ControllerOnJack::addPlugin (controller, 0, Plugin::gain);
    // This asks only whether there is something to run. That the device is missing comes out when
    // the engine is started.
    ASSERT_TRUE (controller.canRunPerformanceTest());

    auto& panel = showSheet();
    juce::Component::SafePointer<PerformanceTestComponent> safe (&panel);
    panel.start();
    // Read straight after start(), without pumping: the failure is reported within the call.
    EXPECT_EQ (panel.state, PerformanceTestComponent::State::failed);
    EXPECT_FALSE (panel.mainButton.isVisible());
    EXPECT_EQ (panel.cancelButton.getButtonText(), "Close");
    EXPECT_TRUE (ScreenTest::waitUntil ("the failure", [&] (const ScreenTest::Screenshot&)
                                        { return inkInBody (panel, Theme::warning) > 30; }));

    // Late callbacks of that test change nothing.
    panel.makeProgressCallback() (0.5, "late");
    // Still the text set before the start failed; a progress callback counts only while the test
    // is running.
    EXPECT_EQ (panel.statusText, "Starting the engine");

    // The key goes where the X server has the focus, which a loaded window manager may not
    // have handed to the sheet yet: as a user would, the test clicks the sheet (when it has no
    // focus after a while, or the key did nothing) and presses again.
    const auto closed = [&]
    { return safe == nullptr && sheetsOpen() == 0; };
    // A spot near the top left edge, away from the buttons, so the click gives focus and does
    // nothing else.
    const auto corner = ScreenTest::onScreen (panel, juce::Point<int> (4, 4));

    for (int attempt = 0; attempt < 3 && ! closed(); ++attempt)
    {
        // The first round clicks only if the focus has not come within 3 seconds. Later rounds
        // click in any case, because the key before them had no effect.
        if (! dispatchUntil ([&]
                             { return panel.hasKeyboardFocus (false); },
                             3000)
            || attempt > 0)
        {
            ASSERT_TRUE (ScreenTest::click (corner));
        }

        ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
        // The result is not checked here: the loop's condition looks again, and the assertion
        // after it decides. The last round waits 20 seconds instead of 3.
        dispatchUntil (closed, attempt < 2 ? 3000 : 20000);
    }

    ASSERT_TRUE (closed());
}

TEST_F (UiPerformanceTest, TableRulesForResultsHandedOverAsTheDoneCallbackHandsThem)
{
    struct Case
    {
        const char* name;
        PerformanceTest::Result result;
        juce::String summary;
        juce::String button;
        std::vector<juce::Colour> bars;
        int lineX;             // the whole-time line's column in the first row
        juce::Colour footnote; // the footnote's ink
        // The thread count after a click on the main button: cores including the audio thread, or
        // 0 for the automatic setting.
        int appliedThreads;
    };

    const auto green = Theme::meterGreen, amber = Theme::meterYellow, red = Theme::meterRed;
    const juce::String oneCore = "The strips are not worth spreading over cores for this set.";

    // Between them the cases cover each ending of the summary: not worth spreading, same as
    // automatic, automatic slower, and nothing added when both round alike (0.4 and 0.404 are both
    // 40 %). Red depends on the best count too: 99 % is red beside a best of 81 %, but with the
    // best at 100 %, 104 % stays amber and 106 % is red. The warning footnote appears in the two
    // cases that have a red bar.
    const Case cases[] = {
        { "one core best",
          resultOf ({ { 0, 0.3, 0.5, 0.6 }, { 1, 0.2, 0.503, 0.7 } }, 0, 1),
          "Best for this set: 1 cores. Its slowest blocks take 50 % of the time they have. " + oneCore,
          "Run on One Core",
          { green, green },
          308,
          Theme::textTertiary,
          1 },
        { "chosen is the automatic count",
          resultOf ({ { 0, 0.5, 0.99, 0.995 }, { 1, 0.3, 0.81, 0.9 } }, 1, 1),
          "Best for this set: 2 cores. Its slowest blocks take 81 % of the time they have. That is what the app would use by itself.",
          "Use 2 Cores",
          { red, amber },
          308,
          Theme::warning,
          2 },
        { "the automatic count is much slower",
          resultOf ({ { 0, 0.5, 0.8, 0.9 }, { 1, 0.3, 0.4, 0.5 }, { 3, 0.3, 0.805, 0.9 } }, 1, 3),
          "Best for this set: 2 cores. Its slowest blocks take 40 % of the time they have. Left to the app (4 cores) they take 80 %.",
          "Use 2 Cores",
          { green, green, amber }, // 80.5: labelled 80 % but drawn amber
          308,
          Theme::textTertiary,
          2 },
        { "the automatic count is as good",
          resultOf ({ { 1, 0.3, 0.4, 0.5 }, { 3, 0.3, 0.404, 0.5 } }, 1, 3),
          "Best for this set: 2 cores. Its slowest blocks take 40 % of the time they have.",
          "Use 2 Cores",
          { green, green },
          308,
          Theme::textTertiary,
          2 },
        { "even the best runs late",
          resultOf ({ { 0, 0.9, 1.5, 1.6 }, { 1, 0.8, 1.0, 1.2 }, { 2, 0.8, 1.04, 1.2 }, { 3, 0.8, 1.06, 1.2 } }, 1, 3),
          "Best for this set: 2 cores. Its slowest blocks take 100 % of the time they have. Left to the app (4 cores) they take 106 %.",
          "Use 2 Cores",
          { red, amber, amber, red },
          271, // 100 % at two thirds of the track, since the scale reaches 150 %
          Theme::warning,
          2 },
        { "nothing measured",
          resultOf ({}, -1, 3),
          "",
          "Use Automatic", // never "Use 0 Cores": it applies the automatic setting
          {},
          -1,
          Theme::textTertiary,
          0 },
    };

    // A count that no case applies, so a button that changed nothing would be noticed. It is set
    // again after each case.
    controller.setThreadCount (5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PerformanceTestComponent panel (controller);
        panel.setSize (500, 510);
        // Set by hand because the done callback takes a result only in the running state, as the
        // end of this test shows.
        panel.state = PerformanceTestComponent::State::running;
        panel.makeDoneCallback() (true, c.result);

        EXPECT_EQ (panel.state, PerformanceTestComponent::State::done);
        EXPECT_EQ (panel.summary(), c.summary);
        EXPECT_EQ (panel.mainButton.getButtonText(), c.button);
        EXPECT_EQ (panel.cancelButton.getButtonText(), "Close");
        // Beside a main button that applies the automatic setting, no second one does.
        EXPECT_EQ (panel.automaticButton.isVisible(), c.result.chosen >= 0);

        // Calling paint() directly draws the panel without its child components, so no button's
        // pixels get into the image.
        juce::Image image (juce::Image::RGB, 500, 510, true);
        {
            juce::Graphics g (image);
            panel.paint (g);
        }

        const auto bars = barsIn (image);
        // Comparing the whole lists checks the number of rows and their order along with the
        // colours.
        EXPECT_EQ (bars.colours, c.bars);

        if (c.lineX >= 0 && ! bars.tops.empty())
        {
            // While no share is above 100 %, the line stands at the track's end, 198 + 110 = 308;
            // the scan stops at 307, which the tolerance of 1 accepts. With a scale up to 150 % it
            // stands at 198 + 110 / 1.5, about 271.
            EXPECT_NEAR (lineColumn (image, bars.tops.front()), c.lineX, 1);
        }

        // The footnote: warning ink below the rows only when it warns.
        const auto below = (bars.tops.empty() ? 74 : bars.tops.back() + 14);
        // Text edges are blended, so pixels within 12 per channel count as this ink, and more than
        // 20 of them are needed before the footnote is taken for a warning.
        const auto ink = Theme::background.overlaidWith (Theme::warning);
        int warningInk = 0;

        // Starts 14 pixels beneath the top of the last bar, past the rows, so that ink in the
        // table is not taken for the footnote's.
        for (int y = below; y < 454; ++y)
            for (int x = 22; x < 478; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                warningInk += std::abs (p.getRed() - ink.getRed()) <= 12 && std::abs (p.getGreen() - ink.getGreen()) <= 12 && std::abs (p.getBlue() - ink.getBlue()) <= 12 ? 1 : 0;
            }

        EXPECT_EQ (warningInk > 20, c.footnote == Theme::warning) << warningInk;

        // Called directly, since this panel is in no window that could be clicked.
        panel.mainButton.onClick();
        EXPECT_EQ (controller.threadCount, c.appliedThreads);
        controller.setThreadCount (5);
    }

    // Labels: whole percentages with halves to even; the colours round halves away from zero.
    const std::pair<double, juce::String> labels[] = { { 0.805, "80 %" }, { 0.815, "82 %" }, { 0.8, "80 %" }, { 1.5, "150 %" }, { 0.0, "0 %" } };

    for (const auto& [share, label] : labels)
        EXPECT_EQ (PerformanceTestComponent::percent (share), label) << share;

    // The colours go by the rounded percentage: 80 is still green and 81 amber, 98 amber and 98.5,
    // rounded to 99, red. The second argument is the best count's share: against 99 %, 100.5 % is
    // amber, and against 100 %, 106 % is red.
    EXPECT_EQ (PerformanceTestComponent::barColour (0.80, 0.5), green);
    EXPECT_EQ (PerformanceTestComponent::barColour (0.81, 0.5), amber);
    EXPECT_EQ (PerformanceTestComponent::barColour (0.985, 0.5), red);
    EXPECT_EQ (PerformanceTestComponent::barColour (0.98, 0.5), amber);
    EXPECT_EQ (PerformanceTestComponent::barColour (1.005, 0.99), amber);
    EXPECT_EQ (PerformanceTestComponent::barColour (1.06, 1.0), red);

    // A result arriving while idle is ignored.
    PerformanceTestComponent idle (controller);
    idle.makeDoneCallback() (true, cases[0].result);
    EXPECT_EQ (idle.state, PerformanceTestComponent::State::idle);
}

// The buttons have fixed widths (150, 100 and 80 px): every text they carry fits on one line in
// every language the program carries.
TEST_F (UiPerformanceTest, ButtonsHoldTheirTextsInEveryLanguage)
{
    for (const auto* code : { "en", "es", "zh" })
    {
        SCOPED_TRACE (code);
        // Declared before the panels, so the language is in place when they set their texts and
        // stays until they are gone.
        CarriedLanguage language (code);

        // -1: a result without readings; -2: the idle panel.
        for (const auto chosen : { 7, 0, -1, -2 })
        {
            PerformanceTestComponent panel (controller);
            panel.setSize (500, 510);

            if (chosen > -2)
            {
                panel.state = PerformanceTestComponent::State::running;
                // The single reading is both the chosen and the automatic count, which is enough
                // for the button texts.
                panel.makeDoneCallback() (true, chosen >= 0 ? resultOf ({ { chosen, 0.1, 0.2, 0.3 } }, chosen, chosen) : resultOf ({}, -1, 0));
            }

            panel.refreshButtons();

            for (auto* button : { &panel.mainButton, &panel.automaticButton, &panel.cancelButton })
            {
                // A hidden button may carry a text that is not meant for its width.
                if (! button->isVisible())
                    continue;

                const auto font = language.lookAndFeel->getTextButtonFont (*button, button->getHeight());
                // The margin the text is given on each side: at a height of 30 it is at most 2 +
                // 30 / 4 = 9 pixels, which leaves at least 132 of 150, 82 of 100 and 62 of 80 for
                // the text.
                const auto indent = juce::jmin (juce::roundToInt (font.getHeight() * 0.6f), 2 + juce::jmin (button->getHeight(), button->getWidth()) / 4);
                EXPECT_LE (font.getStringWidthFloat (button->getButtonText()), (float) (button->getWidth() - 2 * indent)) << button->getButtonText();
            }
        }
    }
}
