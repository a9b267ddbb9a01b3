/*
 * Opens the About window on a test display and checks its layout, its drawing and the ways of
 * closing it, partly through the component's fields and partly through screenshots and real mouse
 * and key input. The tests reach the window through findAbout and aboutIn, which search the
 * desktop anew, since the window may be deleted at any turn of the message loop. A newer version
 * is announced through a static call before show, and it outlives the window. The fixture
 * therefore forgets it before and after each test, and resets the theme values a test changes.
 */
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"
#include "ui/AboutComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
    const juce::String aboutTitle{ "About QUENORA" };

    // Searches the desktop by type and title, so it sees what is really open. It returns the first
    // match, or null when there is none; count receives the number of matches, which would give
    // away a second window.
    juce::DialogWindow* findAbout (int* count = nullptr)
    {
        auto& desktop = juce::Desktop::getInstance();
        juce::DialogWindow* found = nullptr;
        int n = 0;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); window != nullptr && window->getName() == aboutTitle)
            {
                found = found != nullptr ? found : window;
                ++n;
            }

        if (count != nullptr)
            *count = n;

        return found;
    }

    // Passes null on, so callers can hand over the result of findAbout unchecked and test only the
    // end of the chain.
    AboutComponent* aboutIn (juce::DialogWindow* window)
    {
        return window != nullptr ? dynamic_cast<AboutComponent*> (window->getContentComponent()) : nullptr;
    }

    /** Counts the deletions of a component. */
    struct DeletionCounter : juce::ComponentListener
    {
        void componentBeingDeleted (juce::Component&) override { ++deletions; }
        int deletions = 0;
    };

    /** The physical screen rectangle of a component-local rectangle (the test display is at scale 1). */
    juce::Rectangle<int> onScreen (const juce::Component& component, juce::Rectangle<int> local)
    {
        const auto topLeft = ScreenTest::onScreen (component, local.getTopLeft());
        return local.withPosition (topLeft);
    }

    class AboutWindowTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
            AboutComponent::forgetAvailableUpdateForTests();
        }

        void TearDown() override
        {
            // The window goes first, then the update and the two theme values are put back, as
            // they would outlast the test. Posted messages are delivered last, so that those left
            // by closing do not reach the next test.
            AboutComponent::closeNow();
            AboutComponent::forgetAvailableUpdateForTests();
            Theme::dayMode = false;
            Theme::background = juce::Colour (0xff121418);
            deliverPosted();
        }
    };
} // namespace

TEST_F (AboutWindowTest, LaysOutAtItsSizesWithAndWithoutANewerVersion)
{
    struct Case
    {
        juce::String version;
        int height;
        int separatorY; // below the link row, and the update row when shown
    };

    // The update row adds 24 pixels and pushes the rest down: 252 becomes 276, and the separator
    // moves from 124 to 148. The separator sits right under the last link, at 104 + 20 = 124 below
    // the website and 128 + 20 = 148 below the update.
    const Case cases[] = {
        { {}, 252, 124 },
        { "1.5.0", 276, 148 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        AboutComponent::forgetAvailableUpdateForTests();

        if (c.version.isNotEmpty())
            AboutComponent::setAvailableUpdate (c.version, "https://example.org/get");

        AboutComponent::show();
        auto* window = findAbout();
        auto* about = aboutIn (window);
        ASSERT_NE (about, nullptr);
        ASSERT_TRUE (ScreenTest::waitUntilShown (*window));

        EXPECT_EQ (about->getBounds(), juce::Rectangle<int> (0, 0, 480, c.height));
        // The component has its size at once, but the window manager applies the window's size in
        // its own time, so that is waited for.
        ASSERT_TRUE (ScreenTest::waitForWindow (*window, [&] (const ScreenTest::WindowInfo& info)
                                                { return info.bounds.getWidth() == 480 && info.bounds.getHeight() == c.height; }));
        EXPECT_FALSE (window->isResizable());

        EXPECT_EQ (about->websiteLink.getBounds(), juce::Rectangle<int> (24, 104, 140, 20));
        EXPECT_EQ (about->websiteLink.getButtonText(), QUENORA_WEBSITE_HOST);
        EXPECT_EQ (about->websiteLink.getURL().toString (true), "https://" QUENORA_WEBSITE_HOST);
        EXPECT_EQ (about->websiteLink.getTooltip(), "Open " QUENORA_WEBSITE_HOST);
        EXPECT_EQ (about->closeButton.getBounds(), juce::Rectangle<int> (386, c.height - 46, 70, 26));
        EXPECT_EQ (about->closeButton.getButtonText(), "Close");
        EXPECT_EQ (about->updateShown, c.version.isNotEmpty());
        EXPECT_EQ (about->updateLink.isVisible(), c.version.isNotEmpty());

        if (about->updateShown)
        {
            EXPECT_EQ (about->updateLink.getBounds(), juce::Rectangle<int> (24, 128, 432, 20));
            EXPECT_EQ (about->updateLink.getButtonText(), "Version 1.5.0 is available - download it from " QUENORA_WEBSITE_HOST);
            EXPECT_EQ (about->updateLink.getURL().toString (true), "https://example.org/get");
            EXPECT_EQ (about->updateLink.getTooltip(), "https://example.org/get");
        }

        // On screen: the separator's row across the inner width, the background either side,
        // and the links' accent text only inside the links.
        const auto line = Theme::background.overlaidWith (Theme::strokeSubtle);
        // The stroke is blended over the background, so the screen shows the mixed colour and not
        // the stroke's own. The point at 240 is the middle of the 480 wide window.
        ASSERT_TRUE (ScreenTest::waitUntil ("the separator", [&] (const ScreenTest::Screenshot& shot)
                                            { return shot.hasColourAt (ScreenTest::onScreen (*about, juce::Point<int> (240, c.separatorY)), line); }));

        const auto shot = ScreenTest::Screenshot::take();
        ASSERT_TRUE (shot.isValid());
        const auto inner = onScreen (*about, { 24, 0, 432, c.height });
        // The search covers a single row of pixels, and a width of 432 means that the line reaches
        // both ends, from 24 to 456.
        EXPECT_EQ (shot.boundsOf (line, 1, inner.withY (ScreenTest::onScreen (*about, juce::Point<int> (0, c.separatorY)).y).withHeight (1)).getWidth(), 432);
        EXPECT_TRUE (shot.hasColourAt (ScreenTest::onScreen (*about, juce::Point<int> (240, c.separatorY - 1)), Theme::background));
        EXPECT_TRUE (shot.hasColourAt (ScreenTest::onScreen (*about, juce::Point<int> (240, c.separatorY + 1)), Theme::background));

        // Starting at 70 leaves out the logo row, which ends at 20 + 46 = 66 and has the accent
        // colour in its ring.
        const auto accentArea = shot.boundsOf (Theme::accent, 8, onScreen (*about, { 0, 70, 480, c.height - 70 }));
        auto links = onScreen (*about, about->websiteLink.getBounds());

        if (about->updateShown)
            links = links.getUnion (onScreen (*about, about->updateLink.getBounds()));

        EXPECT_FALSE (accentArea.isEmpty());
        EXPECT_TRUE (links.contains (accentArea)) << accentArea.toString() << " outside " << links.toString();

        // A window left open would only be brought forward by the next show, still with this
        // case's layout.
        AboutComponent::closeNow();
        EXPECT_EQ (findAbout(), nullptr);
    }
}

TEST_F (AboutWindowTest, DrawsTheDayLogoInTheDayPaletteAndTheNightLogoAtNight)
{
    const juce::Colour lettering (217, 217, 220); // the logo's light grey
    const juce::Colour ink (0xff111110);          // what the day logo makes of it

    AboutComponent::show();
    auto* window = findAbout();
    auto* about = aboutIn (window);
    ASSERT_NE (about, nullptr);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    ASSERT_NE (about->logo, nullptr);
    ASSERT_NE (about->dayLogo, nullptr);

    // The logo row: 46 px high, as wide as the logo at that height; the lettering is in its
    // right part, beside the ring.
    const auto logoRow = onScreen (*about, { 24, 20, 108, 46 });
    const auto letters = onScreen (*about, { 62, 34, 70, 18 });

    ASSERT_TRUE (ScreenTest::waitUntil ("the night logo", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (lettering, 6, letters) >= 10; }));

    // Only these two theme values change, not the whole palette, so the accent stays and the ring
    // can be looked for with one colour. Setting them does not redraw anything, hence the repaint.
    Theme::dayMode = true;
    Theme::background = juce::Colour (0xffebe6dc);
    about->repaint();

    // Both counts are needed, because ink alone would not prove that the night lettering is gone.
    ASSERT_TRUE (ScreenTest::waitUntil ("the day logo", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (ink, 40, letters) >= 10 && shot.count (lettering, 6, letters) == 0; }));

    // The coloured ring stays in both.
    EXPECT_GT (ScreenTest::Screenshot::take().count (Theme::accent, 8, logoRow), 10);
}

TEST_F (AboutWindowTest, CloseClickedTwiceDeletesTheWindowOnce)
{
    AboutComponent::show();
    auto* window = findAbout();
    auto* about = aboutIn (window);
    ASSERT_NE (about, nullptr);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));

    DeletionCounter counter;
    window->addComponentListener (&counter);
    const auto at = ScreenTest::onScreen (about->closeButton);

    // Two clicks 40 milliseconds apart give the second a chance to arrive while the first is still
    // closing the window.
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "click", "--repeat", "2", "--delay", "40", "1" }));
    ASSERT_TRUE (dispatchUntil ([]
                                { return findAbout() == nullptr; }));
    // Whatever the clicks posted has to run before the count is read, or a second deletion could
    // still be on its way.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (counter.deletions, 1);

    // The holder is empty again: the next request opens a new window.
    AboutComponent::show();
    EXPECT_NE (findAbout(), nullptr);
}

TEST_F (AboutWindowTest, ShowBringsTheOpenWindowForwardAndToggleAndEscapeCloseIt)
{
    AboutComponent::show();
    auto* window = findAbout();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    // The id is kept to prove later that the same window came back to the front.
    const auto aboutId = ScreenTest::windowIdOf (*window);

    juce::DocumentWindow other ("Other window", juce::Colours::darkgrey, juce::DocumentWindow::allButtons);
    other.setUsingNativeTitleBar (true);
    other.setBounds (50, 50, 700, 500);
    other.setVisible (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (other));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (other)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (other); }));

    // The About command again: the same window, in front with the focus, and no second one.
    AboutComponent::show();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == aboutId; }));
    int count = 0;
    EXPECT_EQ (findAbout (&count), window);
    EXPECT_EQ (count, 1);

    // The header logo's toggle closes it (soon) and opens it again.
    AboutComponent::toggle();
    // toggle does not close at once: the window is still there when the call returns and goes once
    // messages run, so code after it must not count on its absence.
    EXPECT_NE (findAbout(), nullptr);
    ASSERT_TRUE (dispatchUntil ([]
                                { return findAbout() == nullptr; }));
    AboutComponent::toggle();
    window = findAbout();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
    // Key presses go to the active window, so Escape has to wait until the About window has the
    // focus.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (*findAbout()); }));

    // Escape is its close button.
    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    ASSERT_TRUE (dispatchUntil ([]
                                { return findAbout() == nullptr; }));
}
