#include "tests/ui/MainComponentRig.h"

using namespace MainComponentRig;

namespace
{
    juce::ComponentAnimator& animator()
    {
        return juce::Desktop::getInstance().getAnimator();
    }

    /** The box's place under a meter: centred under it, 4 px below, kept inside the content. */
    juce::Rectangle<int> placeUnder (MainComponent& main, juce::Component& meter)
    {
        const auto area = main.getLocalArea (&meter, meter.getLocalBounds());
        auto x = area.getCentreX() - 52;
        auto y = area.getBottom() + 4;
        x = std::clamp (x, 0, main.getWidth() - 104);
        y = std::clamp (y, 0, main.getHeight() - 42);
        return { x, y, 104, 42 };
    }
} // namespace

TEST (UiTrimReadout, ShowsTheValueAndCaptionUnderTheMeterInsideTheWindow)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Window rig;
    auto& main = rig.main();
    ASSERT_TRUE (waitUntilSettled (*rig.window));
    auto& readout = main.trimReadout;

    // Meters at the middle, the left and right ends of a strip, and on the page's last strip.
    auto& middle = *main.strips[2];
    auto& last = *main.strips[11];
    juce::Component centre, left, right, low;
    middle.addAndMakeVisible (centre);
    centre.setBounds (500, 10, 60, 30);
    middle.addAndMakeVisible (left);
    left.setBounds (0, 10, 20, 30);
    middle.addAndMakeVisible (right);
    right.setBounds (middle.getWidth() - 20, 10, 20, 30);
    last.addAndMakeVisible (low);
    low.setBounds (300, 10, 60, 30);
    main.viewport.setViewPosition (0, main.stripsHolder.getHeight());

    struct Case
    {
        juce::Component* meter;
        float dB;
        bool input;
        const char* value;
        const char* caption;
    };

    const Case cases[] = {
        { &centre, 1.5f, true, "+1.5 dB", "Input trim" },
        { &centre, 0.0f, true, "0.0 dB", "Input trim" },
        { &centre, -3.0f, false, "-3.0 dB", "Output trim" },
        { &centre, 12.0f, false, "+12.0 dB", "Output trim" },
        { &left, -12.0f, true, "-12.0 dB", "Input trim" },
        { &right, 4.2f, false, "+4.2 dB", "Output trim" },
        { &low, -0.5f, true, "-0.5 dB", "Input trim" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        auto& strip = *dynamic_cast<ChannelStripComponent*> (c.meter->getParentComponent());
        strip.onTrimDrag (*c.meter, c.dB, c.input);

        EXPECT_TRUE (readout.isVisible());
        EXPECT_EQ (readout.valueText, c.value);
        EXPECT_EQ (readout.captionText, c.caption);
        EXPECT_EQ (readout.getBounds(), placeUnder (main, *c.meter));
        EXPECT_TRUE (main.getLocalBounds().contains (readout.getBounds()));
        EXPECT_EQ (main.getIndexOfChildComponent (&readout), main.getNumChildComponents() - 1);
    }

    // Under the last strip the box would leave the window: it stays at its bottom.
    last.onTrimDrag (low, 1.0f, true);
    EXPECT_EQ (readout.getBottom(), main.getHeight());
    EXPECT_GT (main.getLocalArea (&low, low.getLocalBounds()).getBottom() + 4 + 42, main.getHeight());

    // On the screen: the value in the accent over the readout's own background.
    middle.onTrimDrag (centre, 6.0f, false);
    // The box is found afresh on every screenshot: the window manager may still move the window.
    EXPECT_TRUE (ScreenTest::waitUntil ("the readout's value in the accent", [&] (const ScreenTest::Screenshot& shot)
                                        {
                                            const auto box = juce::Rectangle<int> (ScreenTest::onScreen (main, readout.getPosition()), ScreenTest::onScreen (main, readout.getBounds().getBottomRight()));
                                            return shot.count (Theme::accent, 12, box.withTrimmedTop (16)) > 20; }));

    // A content smaller than the box gives it all it has.
    Content small;
    small.main->setSize (80, 30);
    small.main->strips[0]->onTrimDrag (*small.main->strips[0], 0.0f, true);
    EXPECT_EQ (small.main->trimReadout.getBounds(), juce::Rectangle<int> (0, 0, 80, 30));

    for (auto* meter : { &centre, &left, &right })
        middle.removeChildComponent (meter);

    last.removeChildComponent (&low);
}

TEST (UiTrimReadout, FadesOutASecondAfterTheDragAndANewDragShowsItAgainOpaque)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    Window rig;
    auto& main = rig.main();
    ASSERT_TRUE (waitUntilSettled (*rig.window));
    auto& readout = main.trimReadout;
    auto& strip = *main.strips[1];
    juce::Component meter;
    strip.addAndMakeVisible (meter);
    meter.setBounds (400, 10, 60, 30);

    // The drag ends: a second later the readout hides and a copy of it fades away.
    strip.onTrimDrag (meter, 2.0f, true);
    strip.onTrimDragEnd();
    const auto ended = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! readout.isVisible(); }));
    const auto hidden = juce::Time::getMillisecondCounterHiRes();
    // JUCE's timer thread counts a new timer's wait from its own last wake, which on a loaded
    // machine can be some tens of milliseconds before the timer was started: it may fire that
    // much early.
    EXPECT_GE (hidden - ended, 900.0);
    EXPECT_TRUE (animator().isAnimating (&readout));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! animator().isAnimating (&readout); }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - hidden, 200.0);

    // A new drag during the wait: shown, opaque, and the wait is off.
    strip.onTrimDrag (meter, 2.5f, true);
    strip.onTrimDragEnd();
    ASSERT_TRUE (readout.isTimerRunning());
    strip.onTrimDrag (meter, 3.0f, true);
    EXPECT_TRUE (readout.isVisible());
    EXPECT_FALSE (readout.isTimerRunning());
    EXPECT_EQ (readout.getAlpha(), 1.0f);
    EXPECT_EQ (readout.valueText, "+3.0 dB");

    // A new drag during the fade: the fade stops, the readout is back, opaque.
    strip.onTrimDragEnd();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! readout.isVisible() && animator().isAnimating (&readout); }));
    strip.onTrimDrag (meter, -1.0f, false);
    EXPECT_TRUE (readout.isVisible());
    EXPECT_FALSE (animator().isAnimating (&readout));
    EXPECT_EQ (readout.getAlpha(), 1.0f);
    EXPECT_EQ (readout.captionText, "Output trim");

    // It never takes a click: one on it reaches what lies below.
    bool allowsClick = true, allowsChildren = true;
    readout.getInterceptsMouseClicks (allowsClick, allowsChildren);
    EXPECT_FALSE (allowsClick);
    EXPECT_FALSE (allowsChildren);

    strip.removeChildComponent (&meter);
}
