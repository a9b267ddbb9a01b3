/*
 * Paints widgets into images in memory and checks single pixels, alphas and rectangles, so no
 * window has to be open. Whole components go through paintOffscreen, which lays an opaque black
 * ground first, and a sampled pixel is then compared by near with a colour that over has blended
 * the same way. Where the raw alpha matters, a test calls the drawing method itself on a
 * transparent image instead. Theme's mode flags outlive a test, so a test that changes one uses a
 * scoped setter that puts the old value back.
 */
#include "ui/LookAndFeel.h"
#include "ui/SegmentedControl.h"
#include "ui/SwitchButton.h"
#include "ui/SymbolButton.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
    // Opaque, so whatever is painted on it ends at alpha 255 and near can compare alpha along with
    // the colour channels.
    const auto ground = juce::Colour (0xff000000);

    /** The component painted on an opaque black ground, as it would be in a window. */
    juce::Image paintOffscreen (juce::Component& component)
    {
        // The size comes from the component, so setSize must have been called before.
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (ground);
        // Child components are painted too, and false keeps the component's own alpha in effect.
        component.paintEntireComponent (g, false);
        return image;
    }

    // Gives the colour that painting top onto bottom should leave. White at alpha 0x2e over black
    // comes out as a grey of about 0x2e.
    juce::Colour over (juce::Colour top, juce::Colour bottom = ground)
    {
        // overlaidWith lays its argument over the object it is called on, hence the swapped order.
        return bottom.overlaidWith (top);
    }

    ::testing::AssertionResult near (juce::Colour seen, juce::Colour expected, int tolerance = 2)
    {
        // Leaves room for rounding in the renderer: with the default tolerance, a channel expected
        // at 46 passes from 44 to 48.
        const auto close = [tolerance] (int a, int b)
        { return std::abs (a - b) <= tolerance; };

        if (close (seen.getRed(), expected.getRed()) && close (seen.getGreen(), expected.getGreen()) && close (seen.getBlue(), expected.getBlue()) && close (seen.getAlpha(), expected.getAlpha()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << seen.toString() << " instead of " << expected.toString();
    }

    /** The highest alpha anywhere in the image. */
    int maxAlpha (const juce::Image& image)
    {
        // An image nothing was drawn on gives 0, so a symbol that is missing cannot pass for a dim
        // one.
        int result = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                result = std::max (result, (int) image.getPixelAt (x, y).getAlpha());

        return result;
    }

    /** Uses the program's look-and-feel for the lifetime of the object. */
    struct WithLookAndFeel
    {
        // JUCE keeps just the pointer. Members are constructed before this body runs, so
        // lookAndFeel already exists here.
        WithLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
        // A null pointer brings back JUCE's own default. This body runs before the member is
        // destroyed, so the default does not point to a dead object.
        ~WithLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
        Theme::LookAndFeel lookAndFeel;
    };
} // namespace

// Samples the pill and its knob at points worked out from the pill's left edge, so the same checks
// serve a wide button and one narrower than the pill.
TEST (SwitchButton, DrawsAThirtyBySeventeenPillWithItsKnobAtTheRightEnd)
{
    struct Case
    {
        int width;
        bool on;
        float pillX; // the pill's left edge
    };

    // The pill is 30 px wide. At the right end of 80 px it starts at 80 - 30 = 50; centred on 20
    // px it starts at (20 - 30) / 2 = -5 and is cut on both sides.
    const Case cases[] = {
        { 80, false, 50.0f },
        { 80, true, 50.0f },
        { 20, true, -5.0f }, // narrower than the pill: centred on its own width
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + (c.on ? " on" : " off"));
        SwitchButton button;
        button.setSize (c.width, 25);
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = paintOffscreen (button);

        // Switched off, the pill is translucent white, which the black ground turns into a dark
        // grey.
        const auto pillColour = over (c.on ? Theme::accent : juce::Colour (0x2effffff));
        // (25 - 17) / 2 = 4, a whole number, so the pill's edges fall between pixel rows and the
        // rows sampled below are not blended.
        const auto pillTop = (25.0f - 17.0f) / 2.0f;
        // The knob's centre is 8.5 px from the pill's near end: 8.5 when off, 30 - 8.5 = 21.5 when
        // on. In the wide button that is x 71.5 when on.
        const auto knob = juce::Point<float> (c.pillX + (c.on ? 21.5f : 8.5f), pillTop + 8.5f);
        // Clear of the 15 px knob, which spans 14 to 29 when on and 1 to 16 when off. In the 20 px
        // button this point is column 0, the first one visible.
        const auto otherEnd = juce::Point<float> (c.pillX + (c.on ? 5.0f : 25.0f), pillTop + 8.5f);
        // Finds the pixel that contains the point. A bare cast would round a negative coordinate
        // up towards 0.
        const auto at = [&image] (juce::Point<float> p)
        { return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y)); };

        EXPECT_TRUE (near (at (knob), juce::Colour (0xffffffff))) << "knob centre";
        EXPECT_TRUE (near (at (knob - juce::Point<float> (5.5f, 0.0f)), juce::Colour (0xffffffff))) << "knob, within its 15 px";
        EXPECT_TRUE (near (at (otherEnd), pillColour)) << "pill away from the knob";

        // 17 px high: rows 4 to 20 are the pill's, rows 3 and 21 are not.
        const auto middle = c.pillX + 15.0f;
        // The knob spans this column in both states, but at 15 px high it leaves one row of the 17
        // px pill bare above and below, so the pill's colour still shows.
        EXPECT_TRUE (near (at ({ middle, pillTop + 0.5f }), pillColour)) << "pill's top row";
        EXPECT_TRUE (near (at ({ middle, pillTop + 16.5f }), pillColour)) << "pill's bottom row";
        EXPECT_TRUE (near (at ({ middle, pillTop - 0.5f }), ground)) << "above the pill";
        EXPECT_TRUE (near (at ({ middle, pillTop + 17.5f }), ground)) << "below the pill";

        // In the 20 px button the pill begins at -5, so there is no ground to its left to sample.
        if (c.width > 30)
        {
            EXPECT_TRUE (near (at ({ c.pillX - 1.0f, pillTop + 8.5f }), ground)) << "left of the pill";
        }
    }
}

// Runs day and night with either half selected, and checks that the pill is on the selected half
// and nowhere near the other.
TEST (SegmentedControl, DrawsTheSelectionPillUnderTheSelectedHalf)
{
    for (const auto day : { false, true })
    {
        for (const auto right : { false, true })
        {
            SCOPED_TRACE (juce::String (day ? "day, " : "night, ") + (right ? "right" : "left"));
            // Put back at the end of each round, even when a check in it fails.
            const juce::ScopedValueSetter<bool> dayMode (Theme::dayMode, day);
            SegmentedControl control ("AU", "VST3");
            control.setSize (200, 30);
            control.rightSelected = right;
            const auto image = paintOffscreen (control);

            const auto plain = over (Theme::panelElevated);
            // Blended in painting order: ground, panel, pill. The pill's alpha is 0x2e in both
            // modes; near-black by day, white by night.
            const auto pill = over (juce::Colour (day ? 0x2e111110 : 0x2effffff), plain);

            // Pill from x 2 (or 102) to 98 (or 198), y 2 to 28; sampled beside the label.
            const auto selectedX = right ? 106 : 6;
            const auto otherX = right ? 6 : 106;

            EXPECT_TRUE (near (image.getPixelAt (selectedX, 15), pill));
            EXPECT_TRUE (near (image.getPixelAt (otherX, 15), plain));
            // Row 1 lies above the pill, which begins at row 2.
            EXPECT_TRUE (near (image.getPixelAt (selectedX, 1), plain)) << "2 px above the pill";
            // The gap covers columns 98 to 101. The column sampled is on the selected pill's side
            // of it, where a pill drawn too wide would show first.
            EXPECT_TRUE (near (image.getPixelAt (right ? 100 : 99, 15), plain)) << "the 4 px between the halves";
        }
    }
}

TEST (SymbolButton, DisabledDrawsItsSymbolAtAThirdOfTheAlphaAndDoesNotBrighten)
{
    struct Case
    {
        bool enabled, down;
        // 0.35 * 255 = 89.25, hence 89.
        int expectedAlpha;
    };

    // An opaque colour: enabled at full alpha, disabled at 35 % whether pressed or not.
    const Case cases[] = {
        { true, false, 255 },
        { false, false, 89 },
        { false, true, 89 },
    };

    juce::Image reference;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.enabled ? "enabled" : "disabled") + (c.down ? ", down" : ""));
        juce::Component parent;
        SymbolButton button ("stop.fill", 15.0f, false);
        button.symbolColour = []
        { return juce::Colour (0xffd02020); };
        parent.addAndMakeVisible (button);
        parent.setSize (40, 40);
        button.setSize (40, 40);
        // A child of a disabled parent answers false from isEnabled though its own flag is still
        // set, so this also checks which of the two the button goes by.
        parent.setEnabled (c.enabled); // disabled through its parent

        // Transparent, unlike paintOffscreen's image: on an opaque ground maxAlpha would give 255
        // in each case.
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        {
            // The block ends the drawing context before the pixels are read.
            juce::Graphics g (image);
            // Called directly, because the pressed state is then a plain argument and no mouse has
            // to be simulated.
            button.paintButton (g, false, c.down);
        }

        // Pixels at the symbol's edges are partly covered and fainter; the highest alpha comes
        // from one that is fully covered.
        EXPECT_NEAR (maxAlpha (image), c.expectedAlpha, 1);

        // The colour itself is not brightened when disabled and pressed.
        const auto centre = image.getPixelAt (20, 20);
        // Only the colour is compared, so the alpha is made full. The image stores channels
        // multiplied by alpha, and at alpha 89 one stored step is worth about 255 / 89 = 2.9,
        // hence the wider tolerance.
        EXPECT_TRUE (near (centre.withAlpha (1.0f), juce::Colour (0xffd02020), 4)) << "colour at the centre";
    }
}

// Counts bright pixels by column range instead of comparing shapes, so the result does not hang on
// the exact outline of a glyph.
TEST (SymbolButton, LabelSitsRightOfTheSymbol)
{
    SymbolButton button ("gearshape", 15.0f, true);
    button.label = "Settings";
    button.symbolColour = []
    { return juce::Colour (0xffffffff); };
    button.setSize (120, 30);
    const auto image = paintOffscreen (button);
    const auto background = over (Theme::panelElevated);

    // Symbol between x 8 and 25, text from x 30 on; both light on the raised background.
    int symbolInk = 0, labelInk = 0, marginInk = 0;

    for (int y = 0; y < 30; ++y)
    {
        for (int x = 0; x < 120; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // Brightness runs from 0 to 1. The margin of 0.3 leaves out the faint pixels at the
            // edges of a glyph.
            const auto ink = p.getBrightness() > background.getBrightness() + 0.3f;

            // Column 7 is counted with the symbol, which leaves one pixel for a soft edge before x
            // 8. Columns 26 to 29, between symbol and text, are not counted.
            if (x < 7)
                marginInk += ink ? 1 : 0;
            else if (x < 26)
                symbolInk += ink ? 1 : 0;
            else if (x >= 30)
                labelInk += ink ? 1 : 0;
        }
    }

    // Low bounds: enough to show that something was drawn there, whatever the font.
    EXPECT_GT (symbolInk, 20);
    EXPECT_GT (labelInk, 40);
    EXPECT_EQ (marginInk, 0);
    EXPECT_TRUE (near (image.getPixelAt (118, 15), background));
}

// Draws the button background for each state with a passed colour that differs from the on colour,
// so the pixel tells which of the two was used.
TEST (LookAndFeel, ToggledOnTextButtonDrawsInItsOnColour)
{
    // Declared before the buttons, so it is destroyed after them.
    WithLookAndFeel look;
    const auto passed = juce::Colour (0xff204060);
    const auto onColour = juce::Colour (0xff30a050);

    struct Case
    {
        bool on, down, enabled;
        juce::Colour expected;
    };

    // Pressing brightens whichever colour applies by 0.15; disabling halves its alpha, which over
    // black halves the brightness.
    const Case cases[] = {
        { true, false, true, onColour },
        { true, true, true, onColour.brighter (0.15f) },
        { false, false, true, passed },
        { false, true, true, passed.brighter (0.15f) },
        { true, false, false, onColour.withMultipliedAlpha (0.5f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.on ? "on" : "off") + (c.down ? ", down" : "") + (c.enabled ? "" : ", disabled"));
        juce::TextButton button ("Rehearsal");
        button.setSize (100, 30);
        button.setColour (juce::TextButton::buttonOnColourId, onColour);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);

        juce::Image image (juce::Image::ARGB, 100, 30, true);
        {
            juce::Graphics g (image);
            g.fillAll (ground);
            look.lookAndFeel.drawButtonBackground (g, button, passed, false, c.down);
        }

        // The centre can be sampled here because no label is drawn by drawButtonBackground.
        EXPECT_TRUE (near (image.getPixelAt (50, 15), over (c.expected)));
        // Rounded corners of 5 px leave the very corner pixel nearly bare.
        EXPECT_LT (image.getPixelAt (0, 0).getBrightness(), over (c.expected).getBrightness());
    }

    // Painted as a whole: the label does not cover the sampled spot at the left end.
    juce::TextButton button ("On");
    button.setSize (100, 30);
    button.setToggleState (true, juce::dontSendNotification);
    // This button sets no on colour of its own, so the accent must come from the look-and-feel.
    EXPECT_TRUE (near (paintOffscreen (button).getPixelAt (8, 15), over (Theme::accent)));
}

// The tip must open towards the middle of the area: left of the mouse in the right half, above it
// in the lower half.
TEST (LookAndFeel, TooltipOpensAwayFromTheNearCornerAndStaysInside)
{
    Theme::LookAndFeel lookAndFeel;
    const juce::Rectangle<int> screen (0, 0, 1280, 800);

    struct Case
    {
        juce::Point<int> mouse;
        bool left, up;
    };

    // The centre is (640, 400). One pixel beyond it in both directions turns the tip to the other
    // side, so the comparison is strict.
    const Case cases[] = {
        { { 1270, 790 }, true, true },
        { { 1000, 700 }, true, true },
        { { 100, 100 }, false, false },
        { { 640, 400 }, false, false }, // at the centre itself: right and down
        { { 641, 401 }, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mouse.toString());
        const auto tip = lookAndFeel.getTooltipBounds ("Start the engine", c.mouse, screen);

        EXPECT_TRUE (screen.contains (tip));

        if (c.left)
        {
            // With the mouse at x 1270 the tip ends at 1258.
            EXPECT_EQ (tip.getRight(), c.mouse.x - 12);
        }
        else
        {
            EXPECT_EQ (tip.getX(), c.mouse.x + 12);
        }

        if (c.up)
        {
            EXPECT_EQ (tip.getBottom(), c.mouse.y - 6);
        }
        else
        {
            // With the mouse at y 100 the tip begins at 118; the distance below is larger than the
            // 6 px above.
            EXPECT_EQ (tip.getY(), c.mouse.y + 18);
        }
    }

    // A long tip wraps at 320 px of text; near the top-left corner it is cut to the area.
    const auto longTip = lookAndFeel.getTooltipBounds (juce::String::repeatedString ("wrapped words ", 40), { 600, 300 }, screen);
    // 320 px of text and 16 px around it.
    EXPECT_LE (longTip.getWidth(), 336);
    EXPECT_GT (longTip.getHeight(), 40);

    // Right and down from (5, 5) would put the tip at (17, 23), below an area just 20 px high, so
    // it has to be moved and cut to fit.
    const auto squeezed = lookAndFeel.getTooltipBounds ("Start the engine", { 5, 5 }, { 0, 0, 60, 20 });
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 60, 20).contains (squeezed));
}

TEST (LookAndFeel, ScrollbarComboAndMenuSizes)
{
    Theme::LookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.getDefaultScrollbarWidth(), 18);

    // A thumb at rest is drawn at half the tertiary text alpha, shrunk by 2 px on each side.
    juce::ScrollBar bar (true);
    juce::Image image (juce::Image::ARGB, 18, 100, true);
    {
        juce::Graphics g (image);
        // The thumb starts at 20 and is 50 long, so it covers rows 20 to 69 before shrinking. The
        // last two arguments are mouse over and mouse down.
        lookAndFeel.drawScrollbar (g, bar, 0, 0, 18, 100, true, 20, 50, false, false);
    }
    // Shrunk by 2 px the thumb covers columns 2 to 15 and rows 22 to 67. This point is inside; row
    // 20 and column 1, checked next, are outside.
    EXPECT_NEAR (image.getPixelAt (9, 45).getAlpha(), Theme::textTertiary.withMultipliedAlpha (0.5f).getAlpha(), 1);
    EXPECT_EQ (image.getPixelAt (9, 20).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (1, 45).getAlpha(), 0);

    // A disabled combo box, directly or through its parent, at half its background alpha.
    for (const auto throughParent : { false, true })
    {
        juce::Component parent;
        juce::ComboBox box;
        parent.addAndMakeVisible (box);
        box.setSize (120, 24);
        (throughParent ? static_cast<juce::Component&> (parent) : box).setEnabled (false);

        juce::Image boxImage (juce::Image::ARGB, 120, 24, true);
        {
            juce::Graphics g (boxImage);
            lookAndFeel.drawComboBox (g, 120, 24, false, 0, 0, 0, 0, box);
        }
        // 0x80 is half of 255, so the check also needs the box's background colour to be opaque.
        EXPECT_NEAR (boxImage.getPixelAt (30, 12).getAlpha(), 0x80, 1);
    }

    // The combo box's text: left of the arrow, in the program's font, 6 px in.
    {
        juce::ComboBox box;
        // This makes the box build its label through the look-and-feel; setSize then has the label
        // laid out.
        box.setLookAndFeel (&lookAndFeel);
        box.setSize (120, 24);
        auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
        ASSERT_NE (label, nullptr);
        // 1 px at the left and 100 px of label leave 120 - 101 = 19 px for the arrow.
        EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (1, 0, 100, 24));
        EXPECT_EQ (label->getFont(), Theme::font (13.0f));
        EXPECT_EQ (label->getBorderSize(), juce::BorderSize<int> (0, 6, 0, 0));
        box.setLookAndFeel (nullptr);
    }

    // Touch mode raises menu items, not separators, to 38 px.
    for (const auto touch : { false, true })
    {
        const juce::ScopedValueSetter<bool> touchMode (Theme::touchMode, touch);
        int width = 0, height = 0, separatorWidth = 0, separatorHeight = 0, baseWidth = 0, baseHeight = 0;
        // -1 means that the menu sets no standard item height, so the look-and-feel chooses it.
        lookAndFeel.getIdealPopupMenuItemSize ("Open Session...", false, -1, width, height);
        lookAndFeel.getIdealPopupMenuItemSize ({}, true, -1, separatorWidth, separatorHeight);

        // JUCE's own look-and-feel gives the separator height that must stay the same in both
        // modes.
        juce::LookAndFeel_V4 base;
        base.getIdealPopupMenuItemSize ({}, true, -1, baseWidth, baseHeight);

        EXPECT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), touch ? 17.0f : 13.0f);
        EXPECT_EQ (separatorHeight, baseHeight);

        if (touch)
        {
            EXPECT_GE (height, 38);
        }
        else
        {
            EXPECT_LT (height, 38);
        }
    }
}
