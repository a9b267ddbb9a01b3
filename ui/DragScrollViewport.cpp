/*
 * Turns a mostly vertical drag into scrolling and lets a quick release coast on. A press arms the
 * gesture, a drag past the start distance activates it, and the release either ends it or hands
 * the last velocity to the timer. Two static flags are shared with the controls: controlHasGesture
 * is read here to give the drag up, scrolling is set here for them to read.
 */
#include "ui/DragScrollViewport.h"

#include <cmath>

bool DragScrollViewport::scrolling = false;
bool DragScrollViewport::controlHasGesture = false;

namespace
{
    double now()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }

    bool insideTextEditor (juce::Component* c)
    {
        for (; c != nullptr; c = c->getParentComponent())
            if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
                return true;

        return false;
    }
} // namespace

DragScrollViewport::DragScrollViewport() = default;

DragScrollViewport::~DragScrollViewport()
{
    dragger.stopTimer();
}

//==============================================================================
DragScrollViewport::Dragger::Dragger (DragScrollViewport& v)
    : viewport (v)
{
}

DragScrollViewport::Dragger::~Dragger()
{
    stopTimer();
}

void DragScrollViewport::Dragger::mouseDown (const juce::MouseEvent& e)
{
    stopTimer();
    controlHasGesture = false;

    armed = ! (e.mods.isCtrlDown() || e.mods.isAltDown() || e.mods.isRightButtonDown() || insideTextEditor (e.eventComponent));
    scrollActive = false;
    startViewY = viewport.getViewPositionY();
    velocity = 0.0f;
    lastScreenY = e.getEventRelativeTo (&viewport).position.y;
    lastTime = now();
}

void DragScrollViewport::Dragger::mouseDrag (const juce::MouseEvent& e)
{
    if (! armed)
        return;

    // A control may claim the drag after scrolling began. Disarming keeps the rest of this press
    // from scrolling and mouseUp from coasting.
    if (controlHasGesture)
    {
        armed = false;
        scrollActive = false;
        scrolling = false;
        velocity = 0.0f;
        return;
    }

    // The start is judged in screen pixels; the content then follows the pointer in the
    // viewport's own pixels, which differ from the screen's at a zoom other than 1.
    const auto screenDy = e.getScreenY() - e.getMouseDownScreenY();
    const auto screenDx = e.getScreenX() - e.getMouseDownScreenX();

    if (! scrollActive)
    {
        // 9 pixels down and 4 across start a scroll; 10 down and 5 across do not, since 2 * 5
        // reaches 10.
        if (std::abs (screenDy) < startDistance || 2 * std::abs (screenDx) >= std::abs (screenDy))
            return;

        scrollActive = true;
        scrolling = true;
    }

    const auto local = e.getEventRelativeTo (&viewport);
    const auto y = local.position.y;
    const auto t = now();
    // At least 1 ms, so two events at the same instant cannot divide by zero.
    const auto dt = std::max (t - lastTime, 1.0);
    // Negated because pulling the content down lowers the view position: 16 pixels down in 16 ms,
    // from rest, gives -0.3.
    velocity = 0.7f * velocity - 0.3f * (float) ((y - lastScreenY) / dt);
    lastScreenY = y;
    lastTime = t;

    if (viewport.getViewedComponent() != nullptr)
    {
        // Measured from the press, not from the previous event, so rounding does not add up.
        const auto dy = local.position.y - local.mouseDownPosition.y;
        viewport.setViewPosition (viewport.getViewPositionX(), startViewY - juce::roundToInt (dy));
    }
}

void DragScrollViewport::Dragger::mouseUp (const juce::MouseEvent&)
{
    scrolling = false;

    if (! (armed && scrollActive))
        return;

    // A pointer held still sends no drags, so the velocity would still be that of the last move.
    if (now() - lastTime > stillMs)
        velocity = 0.0f;

    if (std::abs (velocity) > 0.05f)
        startTimer (coastIntervalMs);
}

void DragScrollViewport::Dragger::timerCallback()
{
    const auto y0 = viewport.getViewPositionY();

    if (viewport.getViewedComponent() != nullptr)
        viewport.setViewPosition (viewport.getViewPositionX(), y0 + juce::roundToInt (velocity * (float) coastIntervalMs));

    velocity *= 0.94f;

    // An unmoved view means the content's end was reached or the step rounded to 0.
    if (std::abs (velocity) < 0.03f || viewport.getViewPositionY() == y0)
        stopTimer();
}
