// A strip side's routing box: the pop-up built from the channel's route and the device, its
// headers, divider and link switch, the box's click-or-hold opening, the choice handler and the
// typed entry of a channel or pair.

#include "ui/RoutingPicker.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "ui/AltGesture.h"
#include "ui/ChannelStripComponent.h"
#include "ui/DragScrollViewport.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
    // Ids of the pop-up's items, from 1 because a JUCE combo box keeps 0 for "nothing selected".
    // Zero-based channel k is monoBase + k and the pair starting at k is stereoBase + k: channel 5
    // is 6, pair 5-6 is 1004. The ranges stay apart while k is at most 997 for mono and 1000 for
    // pairs.
    constexpr int noneId = 1;
    constexpr int monoBase = 2;
    constexpr int stereoBase = 1000;
    constexpr int feedBelowId = 2001;
    constexpr int typeId = 2002;
    constexpr int customPairId = 2003;
    constexpr int currentCustomId = 2004;
    constexpr int linkSwitchId = 2005;
    constexpr int notAvailableId = 3000;

    /** Whether choosing the item with this id sets or asks for a route: not a heading, a
        spacer, the divider, the link switch or the "(n/a)" line. */
    bool isRouteChoice (int id)
    {
        // Mono channels from monoBase, pairs from stereoBase, then "below".
        return id == noneId || (id >= monoBase && id <= feedBelowId) || id == typeId || id == customPairId || id == currentCustomId;
    }

    // Asked at both ends of a click: the press goes to onMenuRequest, and the release must then
    // not open the route pop-up.
    bool asksForMenu (const juce::ModifierKeys& mods)
    {
        return mods.isRightButtonDown() || mods.isCtrlDown() || AltGesture::isHeld (mods);
    }

    // Two empty values count as equal, and an empty one differs from a set one; the values are
    // read only when both are set.
    bool sameOptional (const std::optional<int>& a, const std::optional<int>& b)
    {
        return a.has_value() == b.has_value() && (! a.has_value() || *a == *b);
    }

    juce::Colour faintInk()
    {
        return juce::Colour (Theme::dayMode ? 0x73111110u : 0x73ffffffu);
    }

    // Takes zero-based channels and shows them counted from 1: (0, 4) gives "1-5".
    juce::String pairText (int first, int second)
    {
        return juce::String (first + 1) + "-" + juce::String (second + 1);
    }

    /** Widens a custom item's pop-up item to the column divider, once the pop-up has laid its
        items out; the divider's x is that of the item whose only child is the divider. */
    void widenToDivider (juce::Component& custom, bool toRight, bool bringToFront);

    /** A column heading ("MONO", "STEREO") or an empty spacer. */
    class ColumnHeader : public juce::PopupMenu::CustomComponent
    {
    public:
        // How far the heading's item is stretched once the pop-up is laid out, so that it can span
        // several columns.
        enum class Reach
        {
            none = 0,
            toDivider = 1,
            toRight = 2
        };

        // The false tells JUCE not to trigger the item by itself, so a click on a heading neither
        // chooses anything nor closes the pop-up.
        ColumnHeader (juce::String textIn, int heightIn, Reach reachIn, bool passThroughIn = false)
            : juce::PopupMenu::CustomComponent (false)
            , text (std::move (textIn))
            , height (heightIn)
            , reach (reachIn)
            , passThrough (passThroughIn)
        {
            // Reads the member, because textIn has already been moved from.
            setName (text);
        }

        ~ColumnHeader() override = default;

        void paint (juce::Graphics& g) override
        {
            g.setColour (faintInk());
            g.setFont (Theme::font (Theme::touchMode ? 13.0f : 9.0f, true, 1.0f));
            g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
        }

        void resized() override
        {
            if (passThrough)
            {
                // Both this component and the pop-up's item around it must let clicks through, or
                // the item would still catch them. The item is known only after the pop-up has
                // taken this component in, hence here and not in the constructor.
                setInterceptsMouseClicks (false, false);

                if (auto* holder = getParentComponent())
                    holder->setInterceptsMouseClicks (false, false);
            }

            if (reach != Reach::none)
                widenToDivider (*this, reach == Reach::toRight, false);
        }

        void getIdealSize (int& idealWidth, int& idealHeight) override
        {
            // A small width, so that the heading does not widen its column; widenToDivider
            // stretches it later where needed.
            idealWidth = 40;
            idealHeight = height;
        }

        juce::String text;
        int height;
        Reach reach;
        bool passThrough;
    };

    /** The thin line between the mono and the stereo columns. */
    class ColumnDivider : public juce::PopupMenu::CustomComponent
    {
    public:
        explicit ColumnDivider (int heightIn)
            : juce::PopupMenu::CustomComponent (false)
            , height (heightIn)
        {
            setName ("divider");
        }

        ~ColumnDivider() override = default;

        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colour (0xd9000000));
            // At the asked width of 9 the one-pixel line lies at x = 4, with 2 px left clear above
            // and below.
            g.fillRect (getWidth() / 2, 2, 1, getHeight() - 4);
        }

        void getIdealSize (int& idealWidth, int& idealHeight) override
        {
            idealWidth = 9;
            idealHeight = height;
        }

        int height;
    };

    /** "Link In/Out": switched in the open pop-up, which stays open showing the new state. */
    class LinkSwitch : public juce::PopupMenu::CustomComponent
    {
    public:
        // Not triggered automatically, so a release does not end the pop-up and mouseUp does the
        // switching. The controller is held by reference and must outlive the pop-up.
        LinkSwitch (HostController& controllerIn, int heightIn, bool narrowIn)
            : juce::PopupMenu::CustomComponent (false)
            , controller (controllerIn)
            , height (heightIn)
            , narrow (narrowIn)
        {
            setName ("link");
        }

        ~LinkSwitch() override = default;

        void mouseUp (const juce::MouseEvent& e) override
        {
            const auto p = e.getPosition();

            // Only a release inside counts, so dragging off the switch cancels the click.
            if (p.x >= 0 && p.y >= 0 && p.x < getWidth() && p.y < getHeight())
            {
                controller.setLinkInOut (! controller.linkInOut);
                // paint reads the flag from the controller, so no copy of the state is kept here
                // that could go stale.
                repaint();
            }
        }

        void paint (juce::Graphics& g) override
        {
            const auto on = controller.linkInOut;
            auto& lf = getLookAndFeel();

            if (isItemHighlighted())
            {
                g.setColour (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId));
                g.fillRoundedRectangle (2.0f, 1.0f, juce::jmax (0.0f, (float) getWidth() - 4.0f), juce::jmax (0.0f, (float) getHeight() - 2.0f), 5.0f);
            }

            // The "on" colour wins over the highlight colour, so an active link stays recognisable
            // under the pointer.
            g.setColour (on ? Theme::danger : isItemHighlighted() ? lf.findColour (juce::PopupMenu::highlightedTextColourId)
                                                                  : Theme::textPrimary);
            g.setFont (Theme::font (Theme::touchMode ? 16.0f : 13.0f, on));
            g.drawText (on ? TRANS ("Link In/Out: on") : TRANS ("Link In/Out: off"), juce::Rectangle<int> (12, 0, juce::jmax (0, getWidth() - 24), getHeight()), juce::Justification::centredLeft, true);
        }

        void resized() override
        {
            // A narrow switch lies in the first of several mono columns. It asks for 40 px so as
            // not to widen that column, then stretches across its neighbours up to the divider.
            if (narrow)
                widenToDivider (*this, false, true);
        }

        void getIdealSize (int& idealWidth, int& idealHeight) override
        {
            idealHeight = height;

            if (narrow)
            {
                idealWidth = 40;
                return;
            }

            // Measures both texts in bold, the weight used for "on", so the item need not change
            // width when switched. The 24 px are the 12 px margins that paint leaves on either
            // side.
            const auto font = Theme::font (Theme::touchMode ? 16.0f : 13.0f, true);
            idealWidth = (int) std::ceil (juce::jmax (font.getStringWidthFloat (TRANS ("Link In/Out: on")), font.getStringWidthFloat (TRANS ("Link In/Out: off")))) + 24;
        }

        HostController& controller;
        int height;
        bool narrow;
    };

    void widenToDivider (juce::Component& custom, bool toRight, bool bringToFront)
    {
        // Called from resized, while the pop-up is still placing its items, so the widening waits
        // for a later message, when the positions are final. The pop-up may have closed by then,
        // which the SafePointer detects.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (&custom), toRight, bringToFront]
                                         {
            if (safe == nullptr)
                return;

            // The custom component sits in the pop-up's item component, and that item sits beside
            // the others in one parent. The item is what must grow; its custom child follows.
            auto* item = safe->getParentComponent();
            auto* menu = item != nullptr ? item->getParentComponent() : nullptr;

            if (menu == nullptr)
                return;

            // Stays 0 if no divider is found; the width test below then fails and the item keeps
            // its size.
            int target = 0;

            if (toRight)
            {
                target = menu->getWidth();
            }
            else
            {
                for (auto* sibling : menu->getChildren())
                    if (sibling->getNumChildComponents() == 1 && dynamic_cast<ColumnDivider*> (sibling->getChildComponent (0)) != nullptr)
                        target = sibling->getX();
            }

            // Only ever widens. An item at x = 2, 40 px wide, with the divider at x = 120 becomes
            // 118 px wide and ends where the divider begins.
            if (item->getWidth() < target - item->getX())
                item->setBounds (item->getX(), item->getY(), target - item->getX(), item->getHeight());

            // The items of the columns it now covers were added later and would lie on top of it.
            // The false leaves the keyboard focus where it is.
            if (bringToFront)
                item->toFront (false); });
    }

    void addCustom (juce::PopupMenu& menu, int id, std::unique_ptr<juce::PopupMenu::CustomComponent> component)
    {
        juce::PopupMenu::Item item;
        item.itemID = id;
        // customComponent is a reference-counting pointer, so the released object belongs to the
        // item from here on and must not be deleted elsewhere.
        item.customComponent = component.release();
        menu.addItem (std::move (item));
    }

    void addSpacer (juce::PopupMenu& menu, int height, bool passThrough = false)
    {
        // Headings and spacers share the id -1, which isRouteChoice turns down, so the arrow keys
        // pass over them.
        addCustom (menu, -1, std::make_unique<ColumnHeader> (juce::String(), height, ColumnHeader::Reach::none, passThrough));
    }

    /** What a side's pop-up is built from and what it selects. */
    struct SideRoute
    {
        // The device's channel count on this side, 0 when no device is selected.
        int n = 0;
        bool stereo = false;
        // All zero-based. right is set only for a custom pair; an empty one in stereo means the
        // channel after channel. notAvailable holds the left channel when the device lacks part of
        // the route, and oddPair the left channel of an adjacent pair such as 2-3, which the
        // regular list leaves out.
        std::optional<int> channel, right, notAvailable, oddPair;
    };

    SideRoute routeOf (const HostController& controller, int c, bool input)
    {
        const auto& slot = controller.channels[(size_t) c];
        SideRoute r;

        if (controller.selectedDevice.has_value())
            r.n = input ? controller.selectedDevice->inputs : controller.selectedDevice->outputs;

        r.stereo = input ? slot.inputStereo : slot.outputStereo;
        r.channel = input ? slot.inputChannel : slot.outputChannel;

        // A right channel still stored while the side is mono or has no route is ignored.
        if (r.stereo && r.channel.has_value())
            r.right = input ? slot.inputChannelRight : slot.outputChannelRight;

        if (r.channel.has_value())
        {
            const auto ch = *r.channel;
            // With 8 channels, mono 8 (ch = 7) fits, but the pair starting there needs ch + 1 = 8
            // and does not. A custom pair needs both its channels below n. With n = 0, no set
            // route fits.
            const auto cannot = ! r.stereo            ? ch >= r.n
                                : r.right.has_value() ? (ch >= r.n || *r.right >= r.n)
                                                      : ch + 1 >= r.n;

            if (cannot)
                r.notAvailable = ch;

            // The regular pairs start at even indices: ch = 2 is 3-4 and listed anyway, while ch =
            // 1 is 2-3 and needs an entry of its own.
            if (r.stereo && ! r.right.has_value() && ch % 2 == 1)
                r.oddPair = ch;
        }

        return r;
    }

    /** Whether channel c may feed the strip below: neither fed from above itself nor making the
        strip below feed a third one. */
    bool canFeedBelow (const HostController& controller, int c)
    {
        // Index 47 is the last strip, so from 47 on there is none below to feed.
        if (c > 46 || controller.channels[(size_t) c].inputFromAbove)
            return false;

        // For c = 46 the first test already answers, so index 48 is not read.
        return c + 1 == 47 || ! controller.channels[(size_t) c + 2].inputFromAbove;
    }
} // namespace

//==============================================================================
std::optional<ChannelEntry> parseChannelEntry (const juce::String& text, int deviceChannels)
{
    auto t = text.trim();

    // Must come before the signs turn into spaces, or "-3" would pass as channel 3.
    if (t.isNotEmpty() && juce::String ("-+,/").containsChar (t[0]))
        return std::nullopt;

    // From here on all joining signs are alike, and runs of them collapse when empty tokens are
    // dropped: "1 - 5" and "1,5" both give "1" and "5". A trailing sign vanishes too, so "3-"
    // reads as mono 3.
    for (auto sign : { "-", "+", ",", "/" })
        t = t.replace (sign, " ");

    juce::StringArray tokens;
    tokens.addTokens (t, " ", "");
    tokens.removeEmptyStrings();

    auto number = [deviceChannels] (const juce::String& token) -> std::optional<int>
    {
        // The length limit comes before the conversion, so the value fits an int. Leading zeros
        // count towards the four digits: "0007" is 7, "00007" is refused.
        if (token.isEmpty() || token.length() > 4 || ! token.containsOnly ("0123456789"))
            return std::nullopt;

        const auto v = token.getIntValue();

        if (v < 1 || v > deviceChannels)
            return std::nullopt;

        return v;
    };

    if (tokens.size() == 1)
    {
        if (const auto v = number (tokens[0]))
            return ChannelEntry{ *v - 1, false, std::nullopt };

        return std::nullopt;
    }

    if (tokens.size() == 2)
    {
        const auto a = number (tokens[0]);
        const auto b = number (tokens[1]);

        if (! a || ! b || *a == *b)
            return std::nullopt;

        // "1-2" gives channel 0 with no right, "1-5" gives 0 with right 4, and "5 1" gives 4 with
        // right 0. An adjacent pair must leave right empty, because refreshSide shows any route
        // with a right channel as a custom pair.
        return ChannelEntry{ *a - 1, true, *b == *a + 1 ? std::nullopt : std::optional<int> (*b - 1) };
    }

    return std::nullopt;
}

//==============================================================================
bool ChannelStripComponent::SideControls::MenuKey::sameAs (const MenuKey& other, bool input) const
{
    // The key covers the values refreshSide builds the items from; whatever else comes to decide
    // the items must be compared here too, or the pop-up goes stale. linkInOut counts for inputs
    // only, as the output pop-up has no link switch.
    return deviceChannels == other.deviceChannels
           && sameOptional (oddPair, other.oddPair)
           && sameOptional (right, other.right)
           && (! input || linkInOut == other.linkInOut)
           && sameOptional (notAvailable, other.notAvailable)
           && sameOptional (channel, other.channel)
           && stereo == other.stereo
           && touch == other.touch
           && rowHeight == other.rowHeight;
}

//==============================================================================
ChannelStripComponent::RoutingComboBox::RoutingComboBox() = default;

ChannelStripComponent::RoutingComboBox::~RoutingComboBox()
{
    stopTimer();
}

// The press opens nothing yet, since it may become a scroll of the strips. A short click opens the
// pop-up on release, a hold of 280 ms through timerCallback.
void ChannelStripComponent::RoutingComboBox::mouseDown (const juce::MouseEvent& e)
{
    openedByHold = false;

    if (asksForMenu (e.mods) && onMenuRequest)
    {
        onMenuRequest();
        return;
    }

    pressEvent.reset();
    // Kept so that a hold can replay the press. juce::MouseEvent has const members, so it is built
    // anew instead of assigned.
    pressEvent.emplace (e);
    startTimer (280);
}

void ChannelStripComponent::RoutingComboBox::mouseDrag (const juce::MouseEvent& e)
{
    if (openedByHold)
    {
        // Once a hold has opened the pop-up, the drag belongs to ComboBox, so press, drag and
        // release can pick an item in one gesture.
        juce::ComboBox::mouseDrag (e);
        return;
    }

    // More than 8 px of movement means the press is no hold, so the pop-up will not open under a
    // moving pointer.
    if (juce::roundToInt (e.getDistanceFromDragStart()) > 8)
        stopTimer();
}

void ChannelStripComponent::RoutingComboBox::mouseUp (const juce::MouseEvent& e)
{
    stopTimer();

    if (openedByHold)
    {
        juce::ComboBox::mouseUp (e);
    }
    else if (! asksForMenu (e.mods) && ! e.mouseWasDraggedSinceMouseDown() && ! DragScrollViewport::scrolling)
    {
        // ComboBox opens its pop-up on the press, which mouseDown held back, so a plain click
        // delivers both halves here.
        juce::ComboBox::mouseDown (e);
        juce::ComboBox::mouseUp (e);
    }

    openedByHold = false;
}

bool ChannelStripComponent::RoutingComboBox::keyPressed (const juce::KeyPress& key)
{
    const auto back = key == juce::KeyPress::upKey || key == juce::KeyPress::leftKey;
    const auto on = key == juce::KeyPress::downKey || key == juce::KeyPress::rightKey;

    if (! back && ! on)
        return juce::ComboBox::keyPressed (key);

    // The arrows step from route to route, over the headings, spacers and the link switch
    // that share the pop-up's list.
    const auto step = back ? -1 : 1;

    // With nothing selected the index is -1: a forward step starts at item 0, and a backward step
    // finds nothing. Disabled items are passed over as well.
    for (int i = getSelectedItemIndex() + step; juce::isPositiveAndBelow (i, getNumItems()); i += step)
    {
        const auto id = getItemId (i);

        if (isRouteChoice (id) && isItemEnabled (id))
        {
            // Notifies listeners by default, so a step acts like a choice made in the pop-up.
            setSelectedItemIndex (i);
            break;
        }
    }

    // The arrow counts as handled even at the end of the list, so it does not move on to another
    // component.
    return true;
}

void ChannelStripComponent::RoutingComboBox::timerCallback()
{
    // juce::Timer repeats until stopped; a hold needs a single call.
    stopTimer();

    if (! pressEvent.has_value() || DragScrollViewport::scrolling)
        return;

    for (auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        auto* under = source.getComponentUnderMouse();

        // Opens only while a pointer is still pressed on the box or one of its children, not if it
        // has left in the meantime.
        if (source.isDragging() && under != nullptr && (under == this || isParentOf (under)))
        {
            // Sends the rest of the gesture to ComboBox: mouseDrag and mouseUp look at this flag.
            openedByHold = true;
            juce::ComboBox::mouseDown (*pressEvent);
            return;
        }
    }
}

//==============================================================================
void ChannelStripComponent::refreshSide (SideControls& side, bool input)
{
    // Works in two stages: the items are rebuilt only when the key has changed, while visibility,
    // the "below" item and the selection are set on each call. Selections here go without
    // notification, so showing a route is not taken for choosing one.
    const auto c = channel;
    const auto& slot = controller.channels[(size_t) c];
    const auto route = routeOf (controller, c, input);
    const auto n = route.n;

    SideControls::MenuKey key;
    key.deviceChannels = n;
    key.oddPair = route.oddPair;
    key.right = route.right;
    key.linkInOut = controller.linkInOut;
    key.notAvailable = route.notAvailable;
    key.channel = route.channel;
    key.stereo = route.stereo;
    key.touch = Theme::touchMode;

    auto& box = side.route;
    key.rowHeight = Theme::touchMode ? 38 : juce::jlimit (12, 24, box.getHeight());

    if (! key.sameAs (side.menuKey, input))
    {
        box.clear (juce::dontSendNotification);
        const auto h = key.rowHeight;
        auto& menu = *box.getRootMenu();

        // Up to 64 channels are laid out as columns of 16 under three top rows: heading, no route,
        // and the link switch, "below" or a spacer. With fewer than 2 channels there is no divider
        // to reach.
        if (n <= 64)
            addCustom (menu, -1, std::make_unique<ColumnHeader> (TRANS ("MONO"), h, n >= 2 ? ColumnHeader::Reach::toDivider : ColumnHeader::Reach::none));

        menu.addItem (noneId, juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));

        if (input)
            addCustom (menu, linkSwitchId, std::make_unique<LinkSwitch> (controller, h, n >= 17 && n <= 64));
        else if (c <= 46)
            menu.addItem (feedBelowId, juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x93 ")) + TRANS ("below"));
        else if (n <= 64)
            addSpacer (menu, h);

        if (n <= 64)
        {
            for (int k = 0; k < n; ++k)
            {
                menu.addItem (monoBase + k, juce::String (k + 1));

                // Breaks after a full column only if more channels follow: 32 channels break once,
                // after 16. The two spacers fill the three top rows, so channel 17 lines up with
                // channel 1.
                if ((k + 1) % 16 == 0 && k + 1 < n)
                {
                    menu.addColumnBreak();
                    addSpacer (menu, h);
                    // Lets clicks through because the widened link switch lies across these rows.
                    addSpacer (menu, 2 * h, true);
                }
            }

            if (n >= 2)
            {
                menu.addColumnBreak();
                // Three top rows and 16 channels make the 19 rows of a full column.
                addCustom (menu, -1, std::make_unique<ColumnDivider> (19 * h));
                menu.addColumnBreak();
                addCustom (menu, -1, std::make_unique<ColumnHeader> (TRANS ("STEREO"), h, ColumnHeader::Reach::toRight));

                // A custom pair the device cannot serve is shown by the "(n/a)" line instead.
                const auto showCustom = route.right.has_value() && ! route.notAvailable.has_value();

                if (showCustom)
                    menu.addItem (currentCustomId, pairText (*route.channel, *route.right));

                menu.addItem (customPairId, TRANS ("Custom pair..."));

                // Stands in for the current custom pair, so the pairs start in the fourth row
                // either way.
                if (! showCustom)
                    addSpacer (menu, h, true);

                int pairs = 0;

                // The last channel has no partner to its right, so 5 channels give 1-2 and 3-4.
                for (int k = 0; k + 1 < n; ++k)
                {
                    // An empty oddPair equals no k, so odd starts are then all skipped. With
                    // oddPair = 1 the list runs 1-2, 2-3, 3-4.
                    if (k % 2 != 0 && route.oddPair != k)
                        continue;

                    if (pairs > 0 && pairs % 16 == 0)
                    {
                        menu.addColumnBreak();
                        addSpacer (menu, h);
                    }

                    menu.addItem (stereoBase + k, pairText (k, k + 1));
                    ++pairs;
                }
            }
        }
        else
        {
            // Above 64 channels columns would grow too many, so the channels go into submenus of
            // 64, and a number can be typed instead.
            menu.addItem (typeId, TRANS ("Type a number..."));

            for (const auto stereoSection : { false, true })
            {
                menu.addSeparator();
                menu.addSectionHeader (stereoSection ? TRANS ("STEREO") : TRANS ("MONO"));

                if (stereoSection)
                {
                    if (route.right.has_value() && ! route.notAvailable.has_value())
                        menu.addItem (currentCustomId, pairText (*route.channel, *route.right));

                    menu.addItem (customPairId, TRANS ("Custom pair..."));
                }

                for (int g = 0; g < n; g += 64)
                {
                    // 100 channels give the groups "1 – 64" and "65 – 100"; e is one past the last
                    // index and so also the last number shown.
                    const auto e = juce::jmin (n, g + 64);
                    juce::PopupMenu group;
                    bool holdsCurrent = false;
                    int count = 0;

                    for (int k = g; k < e; ++k)
                    {
                        if (stereoSection && (k + 1 >= n || (k % 2 != 0 && route.oddPair != k)))
                            continue;

                        if (count > 0 && count % 16 == 0)
                            group.addColumnBreak();

                        const auto ticked = route.channel == k && route.stereo == stereoSection;
                        // Passed on to the submenu's title, so the group with the current route
                        // can be found without opening it.
                        holdsCurrent = holdsCurrent || ticked;
                        group.addItem (stereoSection ? stereoBase + k : monoBase + k,
                                       stereoSection ? pairText (k, k + 1) : juce::String (k + 1),
                                       true,
                                       ticked);
                        ++count;
                    }

                    const auto title = juce::String (g + 1) + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 ")) + juce::String (e);
                    menu.addSubMenu (title, group, true, juce::Image(), holdsCurrent);
                }
            }
        }

        if (route.notAvailable.has_value())
        {
            const auto ch = *route.channel;
            const auto text = route.right.has_value() ? pairText (ch, *route.right)
                              : route.stereo          ? pairText (ch, ch + 1)
                                                      : juce::String (ch + 1);
            menu.addItem (notAvailableId, trf ("%1 (n/a)", text));
            // Disabled so that it cannot be picked, yet setSelectedId below can still show it in
            // the box. With 8 channels, a mono route to channel 12 reads "12 (n/a)".
            box.setItemEnabled (notAvailableId, false);
        }

        side.menuKey = key;
    }

    // Visibility.
    if (input)
    {
        // An input fed from the strip above has no use for a route or trim of its own, so both are
        // hidden.
        box.setVisible (! slot.inputFromAbove && Theme::showRouting);
        side.trim.setVisible (! slot.inputFromAbove);
    }
    else
    {
        box.setVisible (Theme::showRouting);
    }

    // Feeding the strip below.
    if (! input && c <= 46)
    {
        const auto feeds = controller.channels[(size_t) c + 1].inputFromAbove;
        // Set outside the rebuild because it depends on neighbouring strips, which the key does
        // not cover. While feeding is on, the item stays enabled even if canFeedBelow would now
        // refuse.
        box.setItemEnabled (feedBelowId, feeds || canFeedBelow (controller, c));

        if (feeds)
        {
            box.setSelectedId (feedBelowId, juce::dontSendNotification);
            // Feeding the strip below takes precedence in the box over any output channel still
            // stored.
            return;
        }
    }

    if (! route.channel.has_value())
        box.setSelectedId (noneId, juce::dontSendNotification);
    else if (route.notAvailable.has_value())
        box.setSelectedId (notAvailableId, juce::dontSendNotification);
    else if (route.right.has_value())
        box.setSelectedId (currentCustomId, juce::dontSendNotification);
    else if (route.stereo)
        box.setSelectedId (stereoBase + *route.channel, juce::dontSendNotification);
    else
        box.setSelectedId (monoBase + *route.channel, juce::dontSendNotification);
}

//==============================================================================
void ChannelStripComponent::routeChosen (SideControls& side, bool input)
{
    const auto id = side.route.getSelectedId();
    const auto c = channel;

    // Routes are locked while starting, and while running outside rehearsal. The box has already
    // taken the new choice, so it is set back to the actual route.
    if ((controller.running && ! controller.rehearsal) || controller.starting)
    {
        refreshSide (side, input);
        return;
    }

    // This item stands for the route already in force.
    if (id == currentCustomId)
        return;

    // Whatever is not a route choice leaves the route as it is, and the box shows it again.
    if (! isRouteChoice (id))
    {
        refreshSide (side, input);
        return;
    }

    if (id == feedBelowId)
    {
        if (canFeedBelow (controller, c))
        {
            // The link is stored in the lower strip, and changed is called by hand because the
            // field is written directly here.
            controller.channels[(size_t) c + 1].inputFromAbove = true;
            controller.changed (HostController::Change::setup);
        }

        return;
    }

    if (id == typeId || id == customPairId)
    {
        // Puts the actual route back in the box first, so it does not go on showing the "Custom
        // pair..." text if the entry is dismissed.
        refreshSide (side, input);
        const auto n = routeOf (controller, c, input).n;

        // With no channels, parseChannelEntry would refuse any number, so no entry is opened.
        if (controller.selectedDevice.has_value() && n > 0)
            askForChannel (side, input);

        return;
    }

    std::optional<int> left;
    auto stereo = false;

    // The special ids above 2000 are dealt with by now, so the rest decodes by range: 1 leaves
    // left empty, 6 is mono channel index 4, and 1004 is the pair from index 4.
    if (id < stereoBase)
    {
        if (id >= monoBase)
            left = id - monoBase;
    }
    else
    {
        left = id - stereoBase;
        stereo = true;
    }

    // Pairs from the list are adjacent, so right stays empty.
    if (input)
        controller.setInputRoute (c, left, stereo, std::nullopt);
    else
        controller.setOutputRoute (c, left, stereo, std::nullopt);
}

//==============================================================================
void ChannelStripComponent::askForChannel (SideControls& side, bool input)
{
    class Entry : public juce::Component
    {
    public:
        Entry() = default;
        ~Entry() override = default;

        void parentHierarchyChanged() override
        {
            // The focus can be taken only once the entry is on screen, which need not be so when
            // its parent changes. Hence the later message, and the check that it still exists and
            // is showing.
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Entry> (this)]
                                             {
                if (safe != nullptr && safe->isShowing())
                    safe->editor.grabKeyboardFocus(); });
        }

        void resized() override
        {
            editor.setBounds (6, 6, juce::jmax (0, getWidth() - 12), juce::jmax (0, getHeight() - 12));
        }

        void close()
        {
            // dismiss only posts a message, so the entry still exists while the key handler that
            // called close finishes.
            if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
                box->dismiss();
        }

        juce::TextEditor editor;
        int deviceChannels = 0;
        std::function<void (const ChannelEntry&)> onEntry;
    };

    const auto n = routeOf (controller, channel, input).n;
    auto entry = std::make_unique<Entry>();
    entry->deviceChannels = n;
    // Captures the controller and the channel index instead of the strip, so the entry does not
    // depend on this component still existing when Return is pressed.
    entry->onEntry = [&ctrl = controller, c = channel, input] (const ChannelEntry& e)
    {
        if (input)
            ctrl.setInputRoute (c, e.channel, e.stereo, e.right);
        else
            ctrl.setOutputRoute (c, e.channel, e.stereo, e.right);
    };

    auto& editor = entry->editor;
    editor.setFont (Theme::font (Theme::touchMode ? 18.0f : 14.0f));
    editor.setTextToShowWhenEmpty (trf ("1 - %1, or a pair like 1-2 or 1-5", n), Theme::dayMode ? Theme::textSecondary : Theme::textTertiary);
    editor.setColour (juce::TextEditor::backgroundColourId, Theme::panelElevated);
    editor.setColour (juce::TextEditor::textColourId, Theme::textPrimary);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent);
    editor.setColour (juce::TextEditor::outlineColourId, Theme::strokeSubtle);
    // Limits length and characters only; whether the text makes a route is decided on Return.
    editor.setInputRestrictions (12, "0123456789-+,/ ");
    entry->addAndMakeVisible (editor);

    // A plain pointer will do for the callbacks below: they belong to the editor, which is a
    // member of the entry. The unique_ptr itself is moved away at the end.
    auto* raw = entry.get();
    editor.onTextChange = [raw]
    {
        // Takes back the error colour at the next edit. The first call recolours the text already
        // there, the second sets the colour for text typed afterwards.
        raw->editor.applyColourToAllText (Theme::textPrimary);
        raw->editor.setColour (juce::TextEditor::textColourId, Theme::textPrimary);
    };
    editor.onEscapeKey = [raw]
    { raw->close(); };
    editor.onReturnKey = [raw]
    {
        const auto parsed = parseChannelEntry (raw->editor.getText(), raw->deviceChannels);

        if (! parsed.has_value())
        {
            // A refused text stays in the open entry, marked, so that it can be corrected.
            raw->editor.applyColourToAllText (Theme::danger);
            raw->editor.setColour (juce::TextEditor::textColourId, Theme::danger);
            return;
        }

        if (raw->onEntry)
            raw->onEntry (*parsed);

        raw->close();
    };

    // The call-out box arranges itself around its content's size, so this must come before the
    // launch.
    entry->setSize (Theme::touchMode ? 300 : 230, Theme::touchMode ? 56 : 40);

    auto* top = getTopLevelComponent();
    // The call-out becomes a child of the top-level component, so the box's bounds are converted
    // to that component's coordinates.
    const auto area = top->getLocalArea (this, side.route.getBounds());
    juce::CallOutBox::launchAsynchronously (std::move (entry), area, top);
}
