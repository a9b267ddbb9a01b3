/*
 * Checks the switch between the night and day looks at three depths: the colour swap on bare
 * components, the fade on a clock the test controls, and the whole main window on a test display.
 * Appearance::apply reads the setting, changes the global palette at once and lays a PaletteFade
 * with the old look over the window, which showsBackground waits out before it reads a pixel. The
 * palette and the default look-and-feel are shared by the whole process, so tests that change them
 * put the night look back. The test that follows the system's dark mode needs a process of its
 * own.
 */
#include "ui/Appearance.h"
#include "app/Settings.h"
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/LookAndFeel.h"
#include "ui/MainComponent.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
    const juce::Colour nightBackground{ 0xff121418 };
    const juce::Colour dayBackground{ 0xffebe6dc };

    /** The palette at night and by day, leaving the night one in place. */
    struct Palettes
    {
        // Night comes second so that it stays in force. The two lists have to line up entry by
        // entry, since swapColours replaces a colour of one with its counterpart in the other.
        Palettes()
        {
            Appearance::setPalette (true);
            day = Appearance::currentPalette();
            Appearance::setPalette (false);
            night = Appearance::currentPalette();
        }

        std::vector<juce::Colour> night, day;
    };

    /** The program's main window with the program's look-and-feel, over settings of its own. */
    struct LookedWindow
    {
        LookedWindow()
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
            window = std::make_unique<MainWindow> (controller, loadMonitor, settings);
        }

        ~LookedWindow()
        {
            // The window goes while its look-and-feel is still alive, the default is cleared
            // before the member behind it is destroyed, and the night palette is put back for the
            // next test.
            window.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            Appearance::setPalette (false);
        }

        PaletteFade* fade() const
        {
            for (auto* child : window->getChildren())
                if (auto* found = dynamic_cast<PaletteFade*> (child))
                    return found;

            return nullptr;
        }

        /** A point of the content's background, on the screen. */
        juce::Point<int> backgroundPoint() const
        {
            return ScreenTest::onScreen (window->getMainComponent(), juce::Point<int> (6, 400));
        }

        ::testing::AssertionResult showsBackground (juce::Colour colour)
        {
            // A running fade covers the new look with a picture of the old one, so the pixel is
            // read only after the fade has deleted itself.
            if (! dispatchUntil ([this]
                                 { return fade() == nullptr; }))
                return ::testing::AssertionFailure() << "the fade did not end";

            return ScreenTest::waitForColourAt (backgroundPoint(), colour);
        }

        TempHome home;
        juce::ApplicationProperties properties;
        juce::PropertiesFile& settings{ Settings::open (properties) };
        SystemLoadMonitor loadMonitor;
        HostController controller;
        Theme::LookAndFeel lookAndFeel;
        std::unique_ptr<MainWindow> window;
    };

    /** Where text covers its pixels fully: the darkest pixel on a light background, the
        brightest on a dark one. */
    juce::Colour inkOf (const juce::Image& image, bool darkInk)
    {
        auto result = image.getPixelAt (0, 0);

        // The edges of a glyph mix ink and background, so one extreme pixel is taken instead of an
        // average. The corner is the start value, and an image of a single colour gives that
        // colour back.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y); darkInk ? c.getPerceivedBrightness() < result.getPerceivedBrightness() : c.getPerceivedBrightness() > result.getPerceivedBrightness())
                    result = c;

        return result;
    }

    /** An XSETTINGS manager telling the display's clients a theme name. */
    class SettingsDaemon
    {
    public:
        explicit SettingsDaemon (const juce::String& themeName)
        {
            // The file must hold the theme name before the daemon starts, since the daemon reads
            // its configuration then.
            setThemeName (themeName);
            running = daemon.start ({ "xsettingsd", "-c", config.getFullPathName() }, log);
        }

        /** True once it owns the XSETTINGS selection. */
        bool waitUntilServing()
        {
            // Without the message loop: nothing of JUCE's may speak to the display before this.
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + ScreenTest::defaultDeadlineMilliseconds;

            while (running && daemon.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
            {
                if (daemon.readLog().contains ("Took ownership of selection _XSETTINGS_S0"))
                    return true;

                juce::Thread::sleep (10);
            }

            return false;
        }

        void setThemeName (const juce::String& themeName)
        {
            config.replaceWithText ("Net/ThemeName \"" + themeName + "\"\n");

            // SIGHUP makes xsettingsd read its configuration again. The constructor comes through
            // here before the daemon runs, and kill with a process id of 0 would signal the tests'
            // own process group.
            if (daemon.getProcessId() > 0)
                ::kill (daemon.getProcessId(), SIGHUP);
        }

        juce::String readLog() const { return daemon.readLog(); }

    private:
        // Members are destroyed in reverse order, so the daemon goes before the temporary files it
        // was started with are deleted.
        juce::TemporaryFile configFile{ ".conf" }, logFile{ ".log" };
        juce::File config{ configFile.getFile() }, log{ logFile.getFile() };
        SpawnedProcess daemon;
        bool running = false;
    };

    /** Counts the changes of the system's dark mode that JUCE reports. */
    struct DarkModeChanges : juce::DarkModeSettingListener
    {
        DarkModeChanges() { juce::Desktop::getInstance().addDarkModeSettingListener (this); }
        ~DarkModeChanges() override { juce::Desktop::getInstance().removeDarkModeSettingListener (this); }
        void darkModeSettingChanged() override { ++count; }
        int count = 0;
    };
} // namespace

TEST (Appearance, SwapFollowsPaletteOrderAndLeavesForeignOpaqueColours)
{
    // No window here, but JUCE must meet the test display first, for the window tests after.
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    const Palettes palettes;

    struct Case
    {
        const char* what;
        bool toDay;
        juce::uint32 stored, expected;
    };

    // An exact palette entry is replaced by its counterpart, alpha included: 0x85ffffff becomes
    // 0x99111110. A translucent colour that only shares an entry's red, green and blue swaps those
    // and keeps its alpha, so 0x40ffffff becomes 0x40111110. An opaque colour outside the palette
    // stays, which is why opaque white is untouched. The rows with "before" in their names cover a
    // colour that two entries share, where the earlier entry decides.
    const Case cases[] = {
        { "secondary text", true, 0x85ffffff, 0x99111110 },
        { "danger before meter red", true, 0xfffa5c5c, 0xffde291f },
        { "warning before meter yellow", true, 0xfffabd4a, 0xffd1850a },
        { "translucent white keeps its alpha", true, 0x40ffffff, 0x40111110 },
        { "translucent accent keeps its alpha", true, 0x804a9eff, 0x803f6fe8 },
        { "opaque white", true, 0xffffffff, 0xffffffff },
        { "opaque colour of no palette", true, 0xff123456, 0xff123456 },
        { "background", true, 0xff121418, 0xffebe6dc },
        { "subtle stroke before meter track", false, 0x1a111110, 0x12ffffff },
        { "day secondary text", false, 0x99111110, 0x85ffffff },
        { "translucent ink keeps its alpha", false, 0x40111110, 0x40ffffff },
        { "opaque ink matches no opaque colour", false, 0xff111110, 0xff111110 },
    };

    // A tree three deep, each case on its own label, each label also holding a second colour.
    juce::Component root;
    juce::Component middle;
    root.addChildComponent (middle);
    juce::OwnedArray<juce::Label> labels;

    for (const auto& c : cases)
    {
        auto* label = labels.add (new juce::Label());
        middle.addChildComponent (label);
        label->setColour (juce::Label::textColourId, juce::Colour (c.stored));
        label->setColour (juce::Label::outlineColourId, juce::Colour (0xffffffff));
    }

    for (const auto toDay : { true, false })
    {
        // The pass to day also goes over the labels meant for the pass to night and may change
        // them, so each pass first puts its own stored colours back.
        for (int i = 0; i < labels.size(); ++i)
            if (cases[i].toDay == toDay)
                labels[i]->setColour (juce::Label::textColourId, juce::Colour (cases[i].stored));

        Appearance::swapColours (root, toDay ? palettes.night : palettes.day, toDay ? palettes.day : palettes.night);

        for (int i = 0; i < labels.size(); ++i)
        {
            if (cases[i].toDay != toDay)
                continue;

            SCOPED_TRACE (cases[i].what);
            EXPECT_EQ (labels[i]->findColour (juce::Label::textColourId).getARGB(), cases[i].expected);
            EXPECT_EQ (labels[i]->findColour (juce::Label::outlineColourId).getARGB(), 0xffffffffu);
        }
    }
}

TEST (Appearance, TextEditorsTakeTheNewTextAndPlaceholderColours)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    const Palettes palettes;
    Theme::LookAndFeel lookAndFeel;

    struct Case
    {
        bool day;
        const char* text;
        juce::Colour ink; // as painted: the palette colour over the editor's background
    };

    const Case cases[] = {
        { true, "", juce::Colour (0xfffcfaf6).overlaidWith (juce::Colour (0x99111110)) },
        { false, "", juce::Colour (0xff25272d).overlaidWith (juce::Colour (0x57ffffff)) },
        { true, "Main", juce::Colour (0xfffcfaf6).overlaidWith (juce::Colour (0xe6111110)) },
        { false, "Main", juce::Colour (0xff25272d).overlaidWith (juce::Colour (0xebffffff)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.day ? "day" : "night") + (juce::String (c.text).isEmpty() ? ", placeholder" : ", text"));

        // Built in the other look, with that look's colours set on it.
        Appearance::setPalette (! c.day);
        lookAndFeel.applyColours();
        juce::TextEditor editor;
        editor.setLookAndFeel (&lookAndFeel);
        editor.setColour (juce::TextEditor::backgroundColourId, Theme::panelElevated);
        editor.setColour (juce::TextEditor::textColourId, Theme::textPrimary);
        // The editor is built in the look it is about to leave, so the choice reads the other way
        // round: tertiary for the case that ends in day. The placeholder must then come out as
        // 0x99111110, which is the day's secondary text, so its step in the text scale changes
        // along with the palette.
        editor.setTextToShowWhenEmpty ("Channel name", c.day ? Theme::textTertiary : Theme::textSecondary);
        editor.setFont (Theme::font (20.0f, true));
        editor.setText (c.text);
        editor.setBounds (0, 0, 240, 40);

        const auto before = Appearance::currentPalette();
        Appearance::setPalette (c.day);
        lookAndFeel.applyColours();
        Appearance::swapColours (editor, before, Appearance::currentPalette());

        juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
        {
            // The inner block ends the drawing before the pixels are read. The fill is the new
            // panel colour, so translucent text lies over the same background that the expected
            // ink was blended with.
            juce::Graphics g (image);
            g.fillAll (Theme::panelElevated);
            editor.paintEntireComponent (g, false);
        }

        const auto ink = inkOf (image, c.day);
        EXPECT_TRUE (ScreenTest::coloursNear (ink, c.ink)) << ink.toDisplayString (true) << " against " << c.ink.toDisplayString (true);

        editor.setLookAndFeel (nullptr);
    }

    Appearance::setPalette (false);
}

TEST (Appearance, FadeOpacityFollowsTheSmoothCurveOnItsClock)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    double now = 5000.0;
    // The fade is not deleted by the test: it does so itself through a posted call, and the safe
    // pointer then turns null. Starting the clock at 5000 shows that time is measured from the
    // fade's start and not from zero.
    auto* fade = new PaletteFade (juce::Image (juce::Image::RGB, 4, 4, true), [&now]
                                  { return now; });
    juce::Component::SafePointer<PaletteFade> alive (fade);

    struct Step
    {
        double ms;
        float alpha;
    };

    // Opacity is 1 - t*t*(3 - 2t), where t is the part of 1000 milliseconds that has passed. At
    // 250, t is 0.25, so 0.0625 * 2.5 = 0.15625 is taken off and 0.84375 remains; at 999 about
    // 0.000003 is left.
    const Step steps[] = { { 0.0, 1.0f }, { 250.0, 0.84375f }, { 500.0, 0.5f }, { 750.0, 0.15625f }, { 999.0, 0.000003f }, { 1000.0, 0.0f } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.ms);
        now = 5000.0 + step.ms;
        fade->timerCallback();
        EXPECT_NEAR (fade->getAlpha(), step.alpha, 1.0e-5f);
        EXPECT_NE (alive.getComponent(), nullptr) << "deleted only once the posted call arrives";
    }

    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (alive.getComponent(), nullptr);
}

TEST (Appearance, SettingChoosesTheLookAndOnlyAChangeSwitches)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    LookedWindow looked;
    ASSERT_TRUE (waitUntilSettled (*looked.window));
    ASSERT_TRUE (looked.showsBackground (nightBackground));

    struct Step
    {
        const char* setting;
        // A fade is expected where the look differs from the step before, with night at the start.
        // The second "1" and the "0" after "7" change nothing and must not start one. Values
        // outside the known ones, such as 7 and x, give the night look.
        bool day, fades;
    };

    // With no settings manager on the display the system is not in dark mode.
    const Step steps[] = {
        { "1", true, true },
        { "1", true, false },
        { "7", false, true },
        { "0", false, false },
        { "2", true, true },
        { "x", false, true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String ("Appearance ") + step.setting);
        looked.settings.setValue ("Appearance", step.setting);
        Appearance::apply (looked.settings, looked.window.get());

        // These checks run right after apply, without waiting for the fade: the theme, the button
        // and the look-and-feel switch at once, and only the picture on the screen lags behind.
        EXPECT_EQ (Theme::dayMode, step.day);
        EXPECT_EQ (Theme::background, step.day ? dayBackground : nightBackground);
        EXPECT_EQ (looked.fade() != nullptr, step.fades);
        EXPECT_EQ (looked.window->getMainComponent().appearanceButton.symbolName, step.day ? "moon" : "sun.max");
        EXPECT_EQ (looked.lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), step.day ? dayBackground : nightBackground);
        // Waiting for the fade to end also prepares the next step, which would otherwise find this
        // one's fade still there.
        EXPECT_TRUE (looked.showsBackground (step.day ? dayBackground : nightBackground));
    }
}

TEST (Appearance, ClicksDuringTheFadeReachTheButtonUnderIt)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    LookedWindow looked;
    auto& main = looked.window->getMainComponent();
    int toggles = 0;
    main.onToggleAppearance = [&toggles]
    { ++toggles; };
    ASSERT_TRUE (waitUntilSettled (*looked.window));
    ASSERT_TRUE (looked.showsBackground (nightBackground));
    // openbox may keep a first click on a window without the focus for itself.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main, juce::Point<int> (6, 300))));
    ASSERT_TRUE (ScreenTest::waitForWindow (*looked.window, [] (const ScreenTest::WindowInfo& info)
                                            { return ScreenTest::activeWindow() == info.id; }));

    // The fade's clock stands still: the old look stays over the new one until it moves.
    double now = 0.0;
    looked.settings.setValue ("Appearance", 1);
    // The clock reads now by reference, so now has to live until the fade is gone.
    Appearance::apply (looked.settings, looked.window.get(), [&now]
                       { return now; });
    ASSERT_NE (looked.fade(), nullptr);
    EXPECT_TRUE (ScreenTest::colourAt (looked.backgroundPoint(), nightBackground));

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (main.appearanceButton)));
    EXPECT_TRUE (dispatchUntil ([&toggles]
                                { return toggles == 1; }));
    // The fade is still up after the click was counted, so the click went through it and did not
    // just arrive after its end.
    EXPECT_NE (looked.fade(), nullptr);

    now = 1000.0;
    EXPECT_TRUE (looked.showsBackground (dayBackground));
}

TEST (Appearance, FollowsTheSystemOnlyWhileAskedTo)
{
    // JUCE may already have met the display in a process that ran other tests, and then it would
    // not look for the settings manager started below. The body therefore runs only where
    // inOwnProcess returns true.
    if (! inOwnProcess ("1280x800"))
        return;

    // Running before JUCE first speaks to the display, which is when JUCE looks for it: so
    // before the screen kit, which wakes JUCE's connection while the message loop runs.
    ASSERT_TRUE (VirtualDisplay::forWindows().isRunning());
    SettingsDaemon daemon ("Adwaita-dark");
    ASSERT_TRUE (daemon.waitUntilServing()) << daemon.readLog();
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));

    LookedWindow looked;
    // Declared after looked, the follower is destroyed before the window and the settings it
    // refers to.
    SystemAppearanceFollower follower (looked.settings, [&looked]
                                       { return looked.window.get(); });
    DarkModeChanges changes;
    ASSERT_TRUE (waitUntilSettled (*looked.window));

    looked.settings.setValue ("Appearance", 2);
    Appearance::apply (looked.settings, looked.window.get());
    EXPECT_FALSE (Theme::dayMode);

    struct Step
    {
        int setting;
        const char* themeName;
        bool day;
    };

    // The daemon starts on a dark theme and the steps go light, dark, light, dark. A step added
    // here has to keep this alternation, or the wait for a reported change runs out.
    const Step steps[] = {
        { 2, "Adwaita", true },
        { 0, "Numix-Black", true }, // not followed: the setting says night, yet nothing applies it
        { 2, "Adwaita", true },
        { 2, "HighContrast-Dark", false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.themeName);
        // The setting is only stored and apply is not called, so a change of look in this loop has
        // to come from the follower.
        looked.settings.setValue ("Appearance", step.setting);
        const auto before = changes.count;
        daemon.setThemeName (step.themeName);
        // Each step turns the system's mode over, so JUCE reports each.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return changes.count == before + 1; }))
            << daemon.readLog();

        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (Theme::dayMode, step.day);
        EXPECT_TRUE (looked.showsBackground (step.day ? dayBackground : nightBackground));
    }
}

TEST (Appearance, BeforeTheMainWindowOnlyThePaletteAndTheLookAndFeelChange)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    TempHome home;
    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);
    Theme::LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // A window of another kind on the desktop, with a colour of the palette set on it.
    juce::DocumentWindow other ("Other", Theme::panel, 0);
    other.setColour (juce::DocumentWindow::textColourId, Theme::textSecondary);

    settings.setValue ("Appearance", 1);
    // Null stands for a main window that does not exist yet. A window already on the desktop is
    // recoloured all the same: its background and its title's text colour are expected in their
    // day values below.
    Appearance::apply (settings, nullptr);

    EXPECT_TRUE (Theme::dayMode);
    EXPECT_EQ (Appearance::currentPalette().front(), dayBackground);
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), dayBackground);
    EXPECT_EQ (other.getBackgroundColour(), juce::Colour (0xfff5f2ec));
    EXPECT_EQ (other.findColour (juce::DocumentWindow::textColourId), juce::Colour (0x99111110));

    // The default must be cleared before lookAndFeel goes out of scope, and the night palette put
    // back for the tests that follow.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    Appearance::setPalette (false);
}
