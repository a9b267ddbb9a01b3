#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The viewport around the channel strips: a vertical drag anywhere on its content scrolls it,
    and a flick coasts on. A control that takes a drag for itself sets controlHasGesture, and
    controls do not act on a press or release while scrolling is set. Message thread only. */
class DragScrollViewport : public juce::Viewport
{
public:
    /** Listens to the mouse on the viewed component and everything in it. */
    class Dragger : public juce::MouseListener, public juce::Timer
    {
    public:
        explicit Dragger (DragScrollViewport& viewport);
        ~Dragger() override;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void timerCallback() override;

        DragScrollViewport& viewport;
        /** The current press may turn into a scroll. */
        bool armed = false;
        /** The current press is scrolling. */
        bool scrollActive = false;
        int startViewY = 0;
        /** Smoothed scroll speed, view pixels per millisecond. */
        float velocity = 0.0f;
        /** The y of the previous event, in the viewport's pixels. */
        float lastScreenY = 0.0f;
        double lastTime = 0.0;

        /** A drag starts scrolling once it went this far, mostly vertically. */
        static constexpr int startDistance = 8;
        static constexpr int coastIntervalMs = 16;
        /** A release later than this after the last move throws nothing. */
        static constexpr double stillMs = 80.0;

    private:
        JUCE_DECLARE_NON_COPYABLE (Dragger)
    };

    DragScrollViewport();
    ~DragScrollViewport() override;

    /** A drag is scrolling the strips right now. */
    static bool scrolling;
    /** A control has taken the current drag for itself. */
    static bool controlHasGesture;

    Dragger dragger{ *this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragScrollViewport)
};
