/*
 * Checks a screen testing kit against a real JUCE window, once without and once with a window
 * manager. A panel paints two known colours and records the input that reaches it. One test
 * compares screenshots and window lookups with the panel's geometry; the other sends clicks,
 * drags, wheel steps and keys through the kit and reads the panel's records. Input and painting
 * arrive through the message loop, so each check first waits for the window to show and then for
 * its effect.
 */
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"

#include <gtest/gtest.h>

namespace
{
    /** Two colours side by side, and a record of the input that reached it. */
    class InputPanel : public juce::Component
    {
    public:
        static inline const auto left = juce::Colour (0xd0, 0x30, 0x30);
        static inline const auto right = juce::Colour (0x30, 0xa0, 0xd0);

        InputPanel()
        {
            setWantsKeyboardFocus (true);
            addAndMakeVisible (button);
            button.onClick = [this]
            { ++clicks; };
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (left);
            g.setColour (right);
            // At the 400 by 200 size set by the window, the right colour covers x 200 to 399 and
            // the left colour x 0 to 199, apart from the button.
            g.fillRect (getLocalBounds().removeFromRight (getWidth() / 2));
        }

        // Covers x 20 to 139 and y 20 to 59, so the left half is plain colour from y 60 down,
        // which the pixel count relies on.
        void resized() override { button.setBounds (20, 20, 120, 40); }

        void mouseDown (const juce::MouseEvent& e) override { pressedAt = e.getPosition(); }
        void mouseDrag (const juce::MouseEvent&) override { ++drags; }
        void mouseUp (const juce::MouseEvent& e) override { releasedAt = e.getPosition(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) override { wheelY += wheel.deltaY; }

        bool keyPressed (const juce::KeyPress& key) override
        {
            keys.add (key);
            // Returning true consumes the key, so JUCE does not offer it to the parent components.
            return true;
        }

        juce::TextButton button{ "Press" };
        int clicks = 0, drags = 0;
        float wheelY = 0.0f;
        // Empty until the event arrives, so a press or release that never came differs from one at
        // (0, 0). Clicks on the button go to the button and leave these alone.
        std::optional<juce::Point<int>> pressedAt, releasedAt;
        juce::Array<juce::KeyPress> keys;
    };

    class KitWindow : public juce::DocumentWindow
    {
    public:
        explicit KitWindow (const juce::String& title)
            : juce::DocumentWindow (title, juce::Colours::black, allButtons)
        {
            setUsingNativeTitleBar (true);
            panel.setSize (400, 200);
            // The panel is a member, so the window must not delete it; true makes the window size
            // itself to the panel.
            setContentNonOwned (&panel, true);
            setTopLeftPosition (120, 90);
            setVisible (true);
        }

        // The base class asserts when its close button is used without an override, and this
        // window has all buttons.
        void closeButtonPressed() override {}

        InputPanel panel;
    };

    class ScreenTestKit : public ::testing::TestWithParam<ScreenTest::WindowManager>
    {
    protected:
        // A fatal failure here makes GoogleTest skip the test body.
        void SetUp() override { ASSERT_TRUE (ScreenTest::prepare (GetParam())); }
    };
} // namespace

TEST_P (ScreenTestKit, ScreenshotShowsTheWindowsColoursWhereItIs)
{
    KitWindow window ("Kit colours");
    auto& panel = window.panel;
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));

    // Asked from the kit, not assumed to be (120, 90), since a window manager may place the window
    // elsewhere.
    const auto topLeft = ScreenTest::onScreen (panel, juce::Point<int> (0, 0));
    ASSERT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (panel, juce::Point<int> (300, 150)), InputPanel::right));

    // Found by title, the window is where JUCE put its content.
    const auto info = ScreenTest::findWindow ("Kit colours");
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->bounds.getTopLeft(), topLeft);
    EXPECT_EQ (info->bounds.getWidth(), 400);
    // Neither a shortened title nor a pattern may match: the lookup takes the whole title
    // literally.
    EXPECT_FALSE (ScreenTest::findWindow ("Kit colour").has_value());
    EXPECT_FALSE (ScreenTest::findWindow ("Kit colours.*").has_value());

    const auto shot = ScreenTest::Screenshot::take();
    ASSERT_TRUE (shot.isValid());
    // The image starts at (0, 0), so screen coordinates index its pixels directly.
    EXPECT_EQ (shot.getImage().getBounds(), juce::Rectangle<int> (0, 0, 1280, 800));
    EXPECT_EQ (shot.boundsOf (InputPanel::right), juce::Rectangle<int> (topLeft.x + 200, topLeft.y, 200, 200));
    // The left half below the button.
    EXPECT_EQ (shot.count (InputPanel::left, 2, juce::Rectangle<int> (topLeft.x, topLeft.y + 60, 200, 140)), 200 * 140);
    EXPECT_EQ (shot.count (InputPanel::left, 2, juce::Rectangle<int> (topLeft.x + 200, topLeft.y, 200, 200)), 0);
    // The last column and row of the left half: one pixel further right, at x 200, the other
    // colour begins.
    EXPECT_TRUE (shot.hasColourAt (topLeft + juce::Point<int> (199, 199), InputPanel::left));
    EXPECT_FALSE (shot.hasColourAt (topLeft + juce::Point<int> (199, 199), InputPanel::right));
    EXPECT_FALSE (shot.hasColourAt ({ -1, 10 }, InputPanel::left));

    // A failed check keeps its screenshot and says where.
    const auto failed = ScreenTest::colourAt (topLeft + juce::Point<int> (300, 100), InputPanel::left);
    // The failure is provoked: (300, 100) lies in the right half, but the left colour was asked
    // for.
    ASSERT_FALSE (failed);
    const juce::String message (failed.message());
    ASSERT_TRUE (message.contains ("screenshot kept at ")) << message;
    const juce::File kept (message.fromFirstOccurrenceOf ("screenshot kept at ", false, false).trim());
    ASSERT_TRUE (kept.existsAsFile()) << kept.getFullPathName();
    const auto reread = juce::ImageFileFormat::loadFrom (kept);
    // Reading the saved file back proves that it shows the pixel that failed; the strings leave
    // out alpha.
    EXPECT_EQ (reread.getPixelAt (topLeft.x + 300, topLeft.y + 100).toDisplayString (false), InputPanel::right.toDisplayString (false));
    kept.deleteFile();
}

TEST_P (ScreenTestKit, InputReachesJuceAsAUsersWould)
{
    KitWindow window ("Kit input");
    auto& panel = window.panel;
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    ASSERT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (panel, juce::Point<int> (10, 100)), InputPanel::left));

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (panel.button)));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return panel.clicks == 1; }));

    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (panel, juce::Point<int> (200, 100)), ScreenTest::onScreen (panel, juce::Point<int> (320, 170))));
    // The release is the last event of the drag, so once it is seen the press and the moves have
    // been recorded too.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel.releasedAt.has_value(); }))
        << "pressed " << (panel.pressedAt.has_value() ? panel.pressedAt->toString() : juce::String ("never")) << ", " << panel.drags << " drags";
    EXPECT_EQ (panel.pressedAt, juce::Point<int> (200, 100));
    EXPECT_EQ (panel.releasedAt, juce::Point<int> (320, 170));
    EXPECT_GT (panel.drags, 0);

    ASSERT_TRUE (ScreenTest::scrollWheel (ScreenTest::onScreen (panel, juce::Point<int> (250, 150)), true, 2));
    // Only the direction is checked, as the size of a wheel step is not fixed here.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return panel.wheelY > 0.0f; }));

    // Keys go to the focused window; without a window manager, to the one under the pointer.
    panel.grabKeyboardFocus();
    ASSERT_TRUE (ScreenTest::pressKeys ("ctrl+alt+l"));
    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    // Modifiers pressed alone do not reach keyPressed, so the two shortcuts give exactly two
    // entries.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return panel.keys.size() == 2; }));
    // The key code may be the upper or lower case letter, so both sides are compared in lower
    // case.
    EXPECT_EQ (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) panel.keys[0].getKeyCode()), (juce::juce_wchar) 'l');
    EXPECT_EQ (panel.keys[0].getModifiers().withoutMouseButtons(), juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier));
    EXPECT_EQ (panel.keys[1].getKeyCode(), juce::KeyPress::escapeKey);
    // Also shows that ctrl and alt were released after the first shortcut.
    EXPECT_FALSE (panel.keys[1].getModifiers().isAnyModifierKeyDown());
}

// The returned word ends each test's name, as in ".../bare"; GoogleTest needs these names to be
// unique.
INSTANTIATE_TEST_SUITE_P (WithAndWithoutWindowManager, ScreenTestKit, ::testing::Values (ScreenTest::WindowManager::no, ScreenTest::WindowManager::yes), [] (const auto& parameter)
                          { return parameter.param == ScreenTest::WindowManager::yes ? "openbox" : "bare"; });
