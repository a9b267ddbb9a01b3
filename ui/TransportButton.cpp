#include "ui/TransportButton.h"

#include "controller/HostController.h"
#include "platform/Native.h"
#include "ui/Theme.h"

namespace
{
    constexpr float largestFont = 15.0f;
    constexpr float smallestFont = 10.5f;
} // namespace

TransportButton::TransportButton (HostController& c)
    : juce::Button ("Start")
    , controller (c)
{
    setTitle (TRANS ("Start or stop"));
    setComponentID ("transport");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);

    onClick = [this]
    {
        if (controller.starting)
            controller.stop();
        else if (! controller.running)
            controller.start (false);
    };
}

TransportButton::~TransportButton() = default;

float TransportButton::travel() const
{
    return juce::jmax ((float) getWidth() - (float) getHeight(), 1.0f);
}

juce::Rectangle<float> TransportButton::knobBounds() const
{
    const auto k = juce::jmax ((float) getHeight() - 10.0f, 0.0f);
    return { 5.0f + travel() * position, 5.0f, k, k };
}

float TransportButton::fittingFontHeight (const juce::String& caption, float width)
{
    auto height = largestFont;

    while (height > smallestFont && Theme::font (height).getStringWidthFloat (caption) > width)
        height -= 0.5f;

    return height;
}

void TransportButton::toRest()
{
    stopTimer();
    grabbed = false;

    if (position != 0.0f)
    {
        position = 0.0f;
        repaint();
    }
}

void TransportButton::mouseDown (const juce::MouseEvent& e)
{
    if (! controller.running || controller.starting)
    {
        sliding = false;
        juce::Button::mouseDown (e);
        return;
    }

    sliding = true;
    stopTimer();
    const auto knob = knobBounds();
    grabbed = knob.expanded (2.0f).contains (e.position);
    grabOffset = e.position.x - knob.getX();
    repaint();
}

void TransportButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! sliding)
    {
        juce::Button::mouseDrag (e);
        return;
    }

    if (! grabbed)
        return;

    position = juce::jlimit (0.0f, 1.0f, (e.position.x - grabOffset - 5.0f) / travel());
    repaint();

    if (position >= 1.0f)
    {
        stopTimer();
        grabbed = false;
        position = 0.0f;
        repaint();
        controller.stop();
    }
}

void TransportButton::mouseUp (const juce::MouseEvent& e)
{
    if (! sliding)
    {
        juce::Button::mouseUp (e);
        return;
    }

    sliding = false;

    if (grabbed)
    {
        grabbed = false;
        startTimer (16);
    }
}

void TransportButton::timerCallback()
{
    position *= 0.7f;

    if (position < 0.005f)
    {
        position = 0.0f;
        stopTimer();
    }

    repaint();
}

void TransportButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();
    const auto running = controller.running;
    const auto starting = controller.starting;

    if (! running || starting)
    {
        auto base = starting ? Theme::danger : Theme::accent;

        if (down)
            base = base.darker (0.2f);
        else if (highlighted)
            base = base.brighter (0.08f);

        g.setColour (base);
        g.fillRoundedRectangle (bounds, 9.0f);

        const auto caption = starting ? juce::translate (juce::CharPointer_UTF8 ("Starting\xe2\x80\xa6"))
                                      : TRANS ("Start");
        const auto fontHeight = fittingFontHeight (caption, w - 16.0f);
        const auto font = Theme::font (fontHeight);
        const auto textWidth = font.getStringWidthFloat (caption);
        const auto withIcon = textWidth + 24.0f <= w - 16.0f;
        const auto contentWidth = textWidth + (withIcon ? 24.0f : 0.0f);
        auto x = (w - contentWidth) / 2.0f;

        if (withIcon)
        {
            Native::drawSymbol (g, starting ? "stop.circle.fill" : "play.circle.fill", { x, 0.0f, 18.0f, h }, 16.0f, juce::Colours::white, false);
            x += 24.0f;
        }

        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (caption, juce::Rectangle<float> (x, 0.0f, textWidth + 1.0f, h), juce::Justification::centredLeft, false);
        return;
    }

    // The slide-to-stop control.
    juce::Path track;
    track.addRoundedRectangle (bounds, 9.0f);
    g.setColour (Theme::danger.withMultipliedBrightness (0.5f));
    g.fillPath (track);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (track);
        g.setColour (Theme::danger);
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, travel() * position, h));
    }

    const auto caption = grabbed && position > 0.05f ? TRANS ("release to cancel") : TRANS ("swipe to stop");
    const juce::Rectangle<float> textArea (h + 8.0f, 0.0f, juce::jmax (juce::jmax (w - h, 0.0f) - 16.0f, 0.0f), h);
    g.setColour (juce::Colours::white);
    g.setFont (Theme::font (fittingFontHeight (caption, textArea.getWidth())));
    g.drawText (caption, textArea, juce::Justification::centred, false);

    const auto knob = knobBounds();
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xf0));
    g.fillRoundedRectangle (knob, 4.0f);
    Native::drawSymbol (g, "chevron.right", juce::Rectangle<float> (16.0f, 16.0f).withCentre (knob.getCentre()), 14.0f, Theme::danger.darker (0.55f), false);
}
