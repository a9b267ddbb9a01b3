// The strip's pop-up menus: the badge menu (copy, paste, recall safe, colour), the routing menu
// (reset routing) and the view choices every menu ends with.

#include "ui/StripMenus.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Zero is left out because a pop-up menu returns it when dismissed. The badge and routing
    // menus both use 1 and 2, which works because each has its own result handler.
    constexpr int copyId = 1;
    constexpr int pasteId = 2;
    constexpr int recallSafeId = 3;
    constexpr int colourId = 100;
    constexpr int resetChannelId = 1;
    constexpr int resetAllId = 2;
    // The view choices are appended to the routing menu, so their ids must stay clear of that
    // menu's 1 and 2.
    constexpr int toggleRoutingId = 90;
    // The first of three ids in a row: 91, 92 and 93 stand for height steps 0, 1 and 2, and
    // viewChoiceTaken gets the step back by subtraction.
    constexpr int heightBaseId = 91;

    /** Where the colour item was painted, for the handler that only receives its id. */
    struct ColourSquaresPlace
    {
        juce::Rectangle<int> screenBounds;
        int size = 20;
    };

    /** The colour item: "none" and the eight hues in two rows; a click anywhere closes the menu. */
    class ColourSquares : public juce::PopupMenu::CustomComponent
    {
    public:
        // True lets a click on the component trigger its menu item, which closes the menu with the
        // item's id but says nothing about which swatch was hit.
        ColourSquares (int currentIn, std::shared_ptr<ColourSquaresPlace> placeIn)
            : juce::PopupMenu::CustomComponent (true)
            , size (Theme::touchMode ? 30 : 20)
            , current (currentIn)
            , place (std::move (placeIn))
        {
            // Handed over with the position, so the click is measured with the same swatch size as
            // the one painted.
            place->size = size;
        }

        ~ColourSquares() override = default;

        void paint (juce::Graphics& g) override
        {
            // Noted at every paint, since the component is placed on screen only when its menu
            // opens, and the result handler can no longer ask it.
            place->screenBounds = getScreenBounds();

            const auto s = (float) size;
            const auto faint = juce::Colour (Theme::dayMode ? 0x38111110u : 0x38ffffffu);
            const auto strong = juce::Colour (Theme::dayMode ? 0xe6111110u : 0xe6ffffffu);
            // A one-pixel line is centred on its path, so the path starts at 8.5 and is one pixel
            // shorter than the swatch. At size 20 it runs from 8.5 to 27.5 and the ink fills 8 to
            // 28.
            const auto side = juce::jmax (s - 1.0f, 0.0f);
            // The selection ring's path lies 2.5 pixels outside the swatch on every side: at size
            // 20 it runs from 5.5 to 30.5 around a box from 8 to 28.
            const auto ring = juce::jmax (s + 5.0f, 0.0f);

            g.setColour (faint);
            g.drawRoundedRectangle (8.5f, 8.5f, side, side, 5.0f, 1.0f);
            g.drawLine (13.0f, s + 3.0f, s + 3.0f, 13.0f, 1.2f);

            if (current == 0)
            {
                g.setColour (strong);
                g.drawRoundedRectangle (5.5f, 5.5f, ring, ring, 7.0f, 1.5f);
            }

            for (int k = 1; k <= 8; ++k)
            {
                const auto box = StripMenus::swatchBox (k, size).toFloat();
                g.setColour (ChannelStripComponent::hueOf (k));
                g.fillRoundedRectangle (box, 5.0f);

                if (k == current)
                {
                    g.setColour (strong);
                    g.drawRoundedRectangle (box.getX() - 2.5f, box.getY() - 2.5f, ring, ring, 7.0f, 1.5f);
                }
            }
        }

        void getIdealSize (int& idealWidth, int& idealHeight) override
        {
            // Eight columns of size plus 8, and a margin of 8 at the left: hue 7 ends at 8 * size
            // + 64, and 8 more make the right margin. Size 20 gives 232 by 64. A change to
            // swatchBox has to be carried over here.
            idealWidth = 8 * size + 72;
            idealHeight = 2 * size + 24;
        }

        int size;
        int current;
        std::shared_ptr<ColourSquaresPlace> place;
    };
} // namespace

//==============================================================================
juce::Rectangle<int> StripMenus::swatchBox (int swatch, int s)
{
    // One row down is the top margin, a swatch and a gap: 8 + s + 8. At size 20 hue 8 covers y
    // from 36 to 56.
    if (swatch == 8)
        return { 8, s + 16, s, s };

    // Column 0 is left to "none", so hue 1 at size 20 starts at x = 36.
    return { 8 + swatch * (s + 8), 8, s, s };
}

int StripMenus::swatchAt (juce::Point<int> p, int s)
{
    // A click area reaches 4 pixels beyond its swatch, half the gap of 8, so neighbours meet
    // without a dead strip. These bounds repeat the layout of swatchBox and must change with it.
    for (int k = 0; k <= 8; ++k)
    {
        // Left and top belong to the area, right and bottom do not, so a point on a shared border
        // matches one swatch. At size 20, x = 31 in the first row is "none" and x = 32 is hue 1.
        const auto inside = [p] (int left, int top, int right, int bottom)
        { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; };

        if (k == 0 && inside (4, 4, s + 12, s + 12))
            return 0;

        if (k >= 1 && k <= 7 && inside (4 + k * (s + 8), 4, 4 + (k + 1) * (s + 8), s + 12))
            return k;

        if (k == 8 && inside (4, s + 12, s + 12, 2 * s + 20))
            return 8;
    }

    // Reached in the outer margin and in the second row to the right of hue 8; at size 20 the
    // point (100, 40) ends here.
    return -1;
}

//==============================================================================
void ChannelStripComponent::addViewChoices (juce::PopupMenu& menu) const
{
    menu.addSeparator();
    menu.addItem (toggleRoutingId, Theme::showRouting ? TRANS ("Hide Routing") : TRANS ("Show Routing"));

    // A step outside 0 to 2 still ticks the nearest height instead of none.
    const auto step = juce::jlimit (0, 2, Theme::stripStep);
    menu.addItem (heightBaseId, TRANS ("Channel Height: Compact"), true, step == 0);
    menu.addItem (heightBaseId + 1, TRANS ("Channel Height: Normal"), true, step == 1);
    menu.addItem (heightBaseId + 2, TRANS ("Channel Height: Tall"), true, step == 2);
}

// Takes the result of any menu that ends with the view choices; other ids fall through without
// effect, and so does a choice whose callback is not set.
void ChannelStripComponent::viewChoiceTaken (int result)
{
    if (result == toggleRoutingId)
    {
        if (onToggleRouting)
            onToggleRouting();
    }
    else if (result >= heightBaseId && result <= heightBaseId + 2)
    {
        if (onChannelHeight)
            onChannelHeight (result - heightBaseId);
    }
}

void ChannelStripComponent::showViewMenu()
{
    juce::PopupMenu menu;
    addViewChoices (menu);
    // The menu returns at once and answers later, when the strip may already be deleted, hence the
    // safe pointer.
    menu.showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<ChannelStripComponent> (this)] (int result)
                        {
        if (safe != nullptr && result != 0)
            safe->viewChoiceTaken (result); });
}

//==============================================================================
void ChannelStripComponent::showRoutingMenu()
{
    // Routing can be reset while stopped or in rehearsal, but not during a start: with running
    // false and starting true both items are greyed out.
    const auto canEdit = (! controller.running || controller.rehearsal) && ! controller.starting;
    juce::PopupMenu menu;
    menu.addItem (resetChannelId, TRANS ("Reset routing of this channel"), canEdit);
    menu.addItem (resetAllId, TRANS ("Reset all routing"), canEdit);
    addViewChoices (menu);

    menu.showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<ChannelStripComponent> (this)] (int result)
                        {
        if (safe == nullptr || result == 0)
            return;

        auto& strip = *safe;
        auto& ctrl = strip.controller;

        if (result == resetChannelId)
        {
            auto& slot = ctrl.channels[(size_t) strip.channel];
            slot.inputChannel.reset();
            slot.outputChannel.reset();
            slot.inputChannelRight.reset();
            slot.outputChannelRight.reset();
            // The trims go through the controller, as in setTrim, while the other fields are
            // written directly.
            ctrl.setChannelTrims (strip.channel, 0.0f, 0.0f);
            slot.inputStereo = false;
            slot.outputStereo = false;
            slot.inputFromAbove = false;
            // Sent after the last field, so whoever handles it reads the complete reset.
            ctrl.changed (HostController::Change::setup);
        }
        else if (result == resetAllId)
        {
            // The question may be answered after the strip is gone, and the reset needs only the
            // controller. The pointer relies on the controller outliving the question.
            auto* raw = &ctrl;
            ConfirmComponent::show (strip,
                                    TRANS ("Reset all routing?"),
                                    TRANS ("This takes the input and the output away from every channel, on every page, and sets them to mono. Plugins and labels stay as they are."),
                                    TRANS ("Reset all routing"),
                                    [raw]
                                    { raw->resetAllRouting(); });
        }
        else
        {
            strip.viewChoiceTaken (result);
        } });
}

//==============================================================================
void ChannelStripComponent::showBadgeMenu()
{
    const auto& slot = controller.channels[(size_t) channel];
    // A slot can hold entries without a component; a channel with nothing but those has nothing to
    // copy.
    const auto anyPlugin = std::any_of (slot.plugins.begin(), slot.plugins.end(), [] (const PluginEntry& e)
                                        { return e.component.has_value(); });

    juce::PopupMenu menu;
    menu.addItem (copyId, TRANS ("Copy plugins"), anyPlugin);
    menu.addItem (pasteId, TRANS ("Paste plugins"), ! controller.pluginClipboard.empty() && controller.canEditChains());
    menu.addSeparator();
    menu.addItem (recallSafeId, TRANS ("Recall safe"), true, slot.excludedFromSnapshots);
    menu.addSeparator();

    // Shared by the colour item and the result handler: the item goes away with the menu, while
    // the handler still needs its last position.
    auto place = std::make_shared<ColourSquaresPlace>();
    juce::PopupMenu colours;
    juce::PopupMenu::Item swatches;
    swatches.itemID = colourId;
    // The menu item takes ownership of the component. The ringed colour comes from the channel
    // colourSource names, the same one the handler writes to, which need not be this channel.
    swatches.customComponent = new ColourSquares (controller.channels[(size_t) colourSource()].colour, place);
    colours.addItem (std::move (swatches));
    menu.addSubMenu (TRANS ("Colour"), colours);

    menu.showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<ChannelStripComponent> (this), place] (int result)
                        {
        if (safe == nullptr || result == 0)
            return;

        auto& strip = *safe;
        auto& ctrl = strip.controller;
        const auto c = strip.channel;

        if (result == copyId)
        {
            ctrl.copyPlugins (c);
        }
        else if (result == pasteId)
        {
            // One entry with MIDI enabled or with any mapping is enough to ask; without one the
            // paste goes ahead at once.
            const auto withMidi = std::any_of (ctrl.pluginClipboard.begin(), ctrl.pluginClipboard.end(), [] (const PluginEntry& e)
                                               { return e.midiEnabled || ! e.midiMappings.empty(); });

            if (! withMidi)
            {
                ctrl.pastePlugins (c, true);
                return;
            }

            ConfirmComponent::Options options;
            options.title = TRANS ("Copy the MIDI control too?");
            options.message = TRANS ("These plugins are controlled from MIDI. A copy with the same MIDI control moves its parameters along with the original's whenever those messages come.");
            options.confirmText = TRANS ("Copy MIDI control");
            options.danger = false;
            // The answer comes after this handler has returned, so both callbacks hold the safe
            // pointer and not the local strip reference.
            options.onConfirm = [safe]
            {
                if (safe != nullptr)
                    safe->controller.pastePlugins (safe->channel, true);
            };
            options.secondText = TRANS ("Without MIDI control");
            options.onSecond = [safe]
            {
                if (safe != nullptr)
                    safe->controller.pastePlugins (safe->channel, false);
            };
            ConfirmComponent::show (strip, std::move (options));
        }
        else if (result == recallSafeId)
        {
            // Flips the value as it is now, not as it was when the menu opened.
            ctrl.setChannelsRecallSafe (c, ! ctrl.channels[(size_t) c].excludedFromSnapshots);
        }
        else if (result == colourId)
        {
            // The result holds just the item's id, so the swatch is worked out from the mouse
            // position. With size 20, the item painted at (500, 300) and the mouse at (570, 315),
            // the local point is (70, 15), which falls in hue 2's area from 60 to 88.
            const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
            const auto swatch = StripMenus::swatchAt (mouse - place->screenBounds.getPosition(), place->size);

            // A click beside the swatches has closed the menu but leaves the colour as it was.
            if (swatch < 0)
                return;

            ctrl.channels[(size_t) strip.colourSource()].colour = swatch;
            ctrl.changed (HostController::Change::setup);
        } });
}
