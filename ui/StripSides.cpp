// The strip's two sides: the trim caption with its drag, double-click and readout hooks, the
// set rule that passes a trim to the running strip, and the side's set-up.

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "ui/AltGesture.h"
#include "ui/ChannelStripComponent.h"
#include "ui/DragScrollViewport.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
    // These presses belong to the routing menu, so the trim caption must not start a drag or a
    // reset on them.
    bool asksForMenu (const juce::ModifierKeys& mods)
    {
        return mods.isRightButtonDown() || mods.isCtrlDown() || AltGesture::isHeld (mods);
    }
} // namespace

//==============================================================================
ChannelStripComponent::SideControls::SideControls() = default;
ChannelStripComponent::SideControls::~SideControls() = default;

ChannelStripComponent::TrimCaption::TrimCaption() = default;
ChannelStripComponent::TrimCaption::~TrimCaption() = default;

// Without a getter the caption reads as 0 dB.
float ChannelStripComponent::TrimCaption::currentDb() const
{
    return getDb ? getDb() : 0.0f;
}

// Hovering is enough to show the readout. During a drag the readout is already up and mouseDrag
// keeps it current.
void ChannelStripComponent::TrimCaption::mouseEnter (const juce::MouseEvent&)
{
    repaint();

    if (! adjusting && onAdjust)
        onAdjust (currentDb());
}

void ChannelStripComponent::TrimCaption::mouseExit (const juce::MouseEvent&)
{
    repaint();

    // Leaving the caption in mid-drag must not take the readout away; mouseUp ends it then.
    if (! adjusting && onAdjustEnd)
        onAdjustEnd();
}

void ChannelStripComponent::TrimCaption::mouseDown (const juce::MouseEvent& e)
{
    // The strip listens to the caption and opens its routing menu for these.
    if (asksForMenu (e.mods))
        return;

    // The reset comes before pressDb is read, so a drag that goes on from the second click starts
    // at 0 dB and not at the old value.
    if (e.getNumberOfClicks() >= 2 && setDb)
        setDb (0.0f);

    pressDb = currentDb();
    adjusting = true;

    if (onAdjust)
        onAdjust (currentDb());
}

void ChannelStripComponent::TrimCaption::mouseDrag (const juce::MouseEvent& e)
{
    // A press that asked for the menu left adjusting false, so moving the mouse after it does not
    // turn the trim.
    if (! adjusting || ! setDb)
        return;

    DragScrollViewport::controlHasGesture = true;
    const auto d = (float) juce::roundToInt (e.position.y - e.mouseDownPosition.y);
    // 45 pixels make 1 dB, and up is negative y: from 2 dB, 90 pixels up gives 4 dB. Counting from
    // the press value rather than the last step keeps the rounding in setTrim from adding up or
    // swallowing slow drags.
    setDb (pressDb - d / 45.0f);

    // Read back through getDb, so the readout shows the limited and rounded value, not the raw
    // one.
    if (onAdjust)
        onAdjust (currentDb());
}

void ChannelStripComponent::TrimCaption::mouseUp (const juce::MouseEvent&)
{
    // A press meant for the menu did not start an adjustment, so its release must not report the
    // end of one.
    const auto was = adjusting;
    adjusting = false;

    if (was && onAdjustEnd)
        onAdjustEnd();
}

juce::MouseCursor ChannelStripComponent::TrimCaption::getMouseCursor()
{
    return juce::MouseCursor::UpDownResizeCursor;
}

void ChannelStripComponent::TrimCaption::paint (juce::Graphics& g)
{
    const auto lit = isMouseOverOrDragging();
    const auto ink = Theme::dayMode ? juce::Colour (0xff111110) : juce::Colours::white;
    // The cast picks the overload that takes alpha from 0 to 255; a float would be read as 0 to 1.
    g.setColour (ink.withAlpha ((juce::uint8) (lit ? 0x24 : 0x14)));
    g.fillRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) getWidth() - 1.0f), juce::jmax (0.0f, (float) getHeight() - 1.0f), 5.0f);
    // The label draws its text last, over the fill.
    juce::Label::paint (g);
}

//==============================================================================
void ChannelStripComponent::setUpSide (SideControls& side, bool input)
{
    const auto caption = Loc::toUpper (input ? TRANS ("In") : TRANS ("Out"));
    side.route.setTitle (input ? TRANS ("Input channel") : TRANS ("Output channel"));

    // Lets the strip see presses on the caption, which is how the menu clicks that TrimCaption
    // ignores reach it.
    side.trim.addMouseListener (this, false);
    side.route.onMenuRequest = [this]
    { showRoutingMenu(); };

    side.trim.setText (caption, juce::dontSendNotification);
    side.trim.setTooltip ((input ? TRANS ("Input trim: drag up or down to turn this channel's input gain, up to 12 dB either way. Double-click puts it back to 0 dB")
                                 : TRANS ("Output trim: drag up or down to turn this channel's output gain, up to 12 dB either way. Double-click puts it back to 0 dB"))
                          + "\n" + TRANS ("Right-click, or Alt- or Shift-click, for the routing menu"));
    side.trim.setJustificationType (juce::Justification::centred);
    side.trim.setFont (Theme::font (10.0f));
    side.trim.setMinimumHorizontalScale (0.5f);
    side.trim.setColour (juce::Label::textColourId, Theme::textTertiary);
    side.trim.setBorderSize ({});
    addAndMakeVisible (side.trim);

    // Reads the slot at each call, so a trim changed elsewhere is picked up by the next hover or
    // press.
    side.trim.getDb = [this, input]
    {
        const auto& slot = controller.channels[(size_t) channel];
        return input ? slot.inputTrimDb : slot.outputTrimDb;
    };
    side.trim.setDb = [this, input] (float v)
    { setTrim (input, v); };
    // Runs on hover as well as on a drag. It holds side by reference, so side must live as long as
    // its caption.
    side.trim.onAdjust = [this, &side, input] (float dB)
    {
        // The meter is made at the end of this set-up, after the hooks, hence the null check.
        if (side.meter != nullptr)
            side.meter->refreshFromController();

        if (onTrimDrag && side.meter != nullptr)
            onTrimDrag (*side.meter, dB, input);
    };
    side.trim.onAdjustEnd = [this]
    {
        if (onTrimDragEnd)
            onTrimDragEnd();
    };

    side.route.onChange = [this, &side, input]
    { routeChosen (side, input); };
    addAndMakeVisible (side.route);

    side.meter = std::make_unique<LevelMeterComponent> (controller, channel, input);
    side.meter->addMouseListener (this, false);
    addAndMakeVisible (*side.meter);
}

void ChannelStripComponent::setTrim (bool input, float v)
{
    // Limited before rounding; both limits are whole tenths, so rounding cannot leave the range.
    // 12.37 becomes 12.0 and 3.26 becomes 3.3.
    v = juce::jlimit (-12.0f, 12.0f, v);
    // std::round takes halves away from zero.
    v = (float) (std::round ((double) v * 10.0) / 10.0);

    const auto& slot = controller.channels[(size_t) channel];

    // At 45 pixels per dB a drag reaches a new tenth about every 4.5 pixels; the moves in between
    // stop here without troubling the controller.
    if ((input ? slot.inputTrimDb : slot.outputTrimDb) == v)
        return;

    // The controller takes both trims together, so the other side is passed on unchanged.
    controller.setChannelTrims (channel, input ? v : slot.inputTrimDb, input ? slot.outputTrimDb : v);
}
