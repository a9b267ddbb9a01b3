/*
 * Checks how a holder sizes and transforms its one child in two modes. In fill mode the child's
 * layout size follows from the holder's size and the zoom; in fit mode the child keeps its size
 * and the zoom follows from the room there is. A small fixture hands the child over and keeps a
 * plain pointer to it, through which the tests read bounds and transform.
 */
#include "ui/ScaledHolder.h"

#include <gtest/gtest.h>

namespace
{
    /** Remembers the size it was last laid out at. */
    struct Child : juce::Component
    {
        // Local bounds are in the child's own coordinates, so the holder's transform does not show
        // in them.
        void resized() override { laidOut = getLocalBounds(); }
        juce::Rectangle<int> laidOut;
    };

    struct Holder
    {
        Holder (juce::Point<int> natural, ScaledHolder::Mode mode)
        {
            auto owned = std::make_unique<Child>();
            // Taken before the move, which leaves owned empty. The pointer is valid only while
            // holder lives.
            child = owned.get();
            holder = std::make_unique<ScaledHolder> (std::move (owned), natural, mode);
        }

        std::unique_ptr<ScaledHolder> holder;
        Child* child = nullptr;
    };
} // namespace

TEST (ScaledHolder, FillModeLaysTheChildOutAtTheZoomedDownSizeAndCoversTheHolder)
{
    struct Case
    {
        int width, height;
        float scale;
        int childWidth, childHeight;
    };

    // The layout size is the holder's size divided by the zoom, rounded, and at least 1: 1000 /
    // 1.5 = 666.67 gives 667, and 600 / 1.5 gives 400.
    const Case cases[] = {
        { 1000, 600, 1.5f, 667, 400 },
        { 1280, 800, 1.0f, 1280, 800 },
        { 1280, 800, 0.75f, 1707, 1067 },
        { 1001, 601, 2.0f, 500, 300 }, // 500.5 and 300.5: halves round to even
        { 1003, 603, 2.0f, 502, 302 }, // 501.5 and 301.5
        { 0, 0, 1.5f, 1, 1 },
        { 10, 10, 0.0f, 1000, 1000 }, // a zoom below 0.01 counts as 0.01
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + " at " + juce::String (c.scale));
        Holder h ({ 0, 0 }, ScaledHolder::Mode::fill);
        h.holder->setSize (c.width, c.height);
        h.holder->setScale (c.scale);

        EXPECT_FLOAT_EQ (h.holder->scale, std::max (c.scale, 0.01f));
        EXPECT_EQ (h.child->laidOut, juce::Rectangle<int> (0, 0, c.childWidth, c.childHeight));

        const auto transform = h.child->getTransform();
        // The transform makes up for the rounding, so it can differ from the zoom: 1000 / 667 is
        // about 1.4993 across, while 600 / 400 is 1.5 down.
        EXPECT_FLOAT_EQ (transform.mat00, (float) c.width / (float) c.childWidth);
        EXPECT_FLOAT_EQ (transform.mat11, (float) c.height / (float) c.childHeight);
        EXPECT_FLOAT_EQ (transform.mat02, 0.0f);
        EXPECT_FLOAT_EQ (transform.mat12, 0.0f);

        // The child's far corner lands on the holder's.
        const auto corner = juce::Point<float> ((float) c.childWidth, (float) c.childHeight).transformedBy (transform);
        EXPECT_NEAR (corner.x, (float) c.width, 1e-3);
        EXPECT_NEAR (corner.y, (float) c.height, 1e-3);
    }
}

TEST (ScaledHolder, FitModeScalesUniformlyAndCentres)
{
    struct Case
    {
        int width, height, naturalWidth, naturalHeight;
        float scale, shiftX, shiftY;
    };

    // The zoom is the smaller of the two ratios, and the shift is half of what is left over: 800 x
    // 300 around 380 x 200 gives 1.5, then (800 - 570) / 2 = 115. A child that does not fit gets a
    // negative shift: (2 - 10) / 2 = -4.
    const Case cases[] = {
        { 570, 300, 380, 200, 1.5f, 0.0f, 0.0f },
        { 800, 300, 380, 200, 1.5f, 115.0f, 0.0f },
        { 380, 400, 380, 200, 1.0f, 0.0f, 100.0f },
        { 2, 2, 1000, 1000, 0.01f, -4.0f, -4.0f }, // far too small: 0.01, not less
        { 0, 0, 0, 0, 0.01f, -0.005f, -0.005f },   // an empty child counts as one pixel
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + " natural " + juce::String (c.naturalWidth) + " x " + juce::String (c.naturalHeight));
        Holder h ({ c.naturalWidth, c.naturalHeight }, ScaledHolder::Mode::fit);
        h.child->setBounds (0, 0, c.naturalWidth, c.naturalHeight);
        // A new component is already 0 x 0, and setting an unchanged size does not call resized().
        // Starting one pixel larger makes the setSize below a real change in the empty case too.
        h.holder->setBounds (0, 0, c.width + 1, c.height + 1);
        h.holder->setSize (c.width, c.height);

        EXPECT_FLOAT_EQ (h.holder->scale, c.scale);
        const auto transform = h.child->getTransform();
        EXPECT_FLOAT_EQ (transform.mat00, c.scale);
        EXPECT_FLOAT_EQ (transform.mat11, c.scale);
        EXPECT_NEAR (transform.mat02, c.shiftX, 1e-4);
        EXPECT_NEAR (transform.mat12, c.shiftY, 1e-4);

        // Fit mode leaves the child's own bounds to its owner.
        EXPECT_EQ (h.child->getBounds(), juce::Rectangle<int> (0, 0, c.naturalWidth, c.naturalHeight));
    }
}

TEST (ScaledHolder, OwnsItsOneChildAndShowsIt)
{
    Holder h ({ 10, 10 }, ScaledHolder::Mode::fit);
    juce::Component::SafePointer<juce::Component> child (h.child);

    EXPECT_EQ (h.holder->getNumChildComponents(), 1);
    EXPECT_TRUE (child->isVisible());
    EXPECT_EQ (h.holder->content.get(), h.child);

    // The safe pointer turns null when the component is deleted; h.child dangles from here on.
    h.holder.reset();
    EXPECT_EQ (child.getComponent(), nullptr);
}
