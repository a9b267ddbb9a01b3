#pragma once

#include "plugins/PluginComponent.h"
#include "ui/LevelMeterComponent.h"
#include "ui/SwitchButton.h"
#include "ui/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class HostController;
class PluginCell;

/** The view of one of the 48 channels: one row holding the channel's number badge, its label
    field, up to four plugin cells in chain order with an add button after them, the input and
    output sides (trim caption, routing box, level meter), the bypass switch and the clear
    button.

    The main window builds all 48 strips at start-up and keeps them; pages only show and hide
    them. A strip owns no model data: refresh reads the channel and the engine state from the
    controller, and its actions change them through the controller's operations or by writing
    the channel record and announcing the change. Message thread only.
*/
class ChannelStripComponent : public juce::Component,
                              public juce::TooltipClient
{
public:
    /** The label field. */
    class LabelEditor : public juce::TextEditor
    {
    public:
        LabelEditor();
        ~LabelEditor() override;

        void focusGained (FocusChangeType cause) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabelEditor)
    };

    /** Stamps the label's last activity on every key and mouse action in the field. */
    class LabelActivity : public juce::KeyListener,
                          public juce::MouseListener
    {
    public:
        LabelActivity();
        ~LabelActivity() override;

        bool keyPressed (const juce::KeyPress&, juce::Component*) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        double* stamp = nullptr;

    private:
        void touch();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabelActivity)
    };

    /** A side's trim caption ("IN" or "OUT"): hovered, it shows its trim in the readout;
        dragged up or down, it turns the trim (45 px a dB); double-clicked, it puts it back to
        0 dB. */
    class TrimCaption : public juce::Label
    {
    public:
        TrimCaption();
        ~TrimCaption() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        juce::MouseCursor getMouseCursor() override;
        void paint (juce::Graphics&) override;

        std::function<float()> getDb;
        std::function<void (float)> setDb;
        std::function<void (float dB)> onAdjust;
        std::function<void()> onAdjustEnd;
        float pressDb = 0.0f;
        bool adjusting = false;

    private:
        float currentDb() const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrimCaption)
    };

    /** A side's routing box. Its pop-up opens on the release of a click, or while held after a
        steady press of 280 ms, never on a drag, so that a drag over it scrolls the strips. A
        press with the right button, Ctrl or Alt asks for the strip's routing menu instead. */
    class RoutingComboBox : public juce::ComboBox,
                            public juce::Timer
    {
    public:
        RoutingComboBox();
        ~RoutingComboBox() override;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void timerCallback() override;

        std::function<void()> onMenuRequest;
        std::optional<juce::MouseEvent> pressEvent;
        bool openedByHold = false;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoutingComboBox)
    };

    /** One side of the strip: trim caption, routing box and level meter. */
    struct SideControls
    {
        SideControls();
        ~SideControls();

        /** What the routing pop-up was last built from. */
        struct MenuKey
        {
            int deviceChannels = -1;
            std::optional<int> oddPair, right;
            bool linkInOut = false;
            std::optional<int> notAvailable, channel;
            bool stereo = false;
            bool touch = false;
            int rowHeight = 0; // the pop-up's row height when built: the box's height follows the channel height

            /** Whether a pop-up built from other needs no rebuild: linkInOut counts on the
                input side only. */
            bool sameAs (const MenuKey& other, bool input) const;
        };

        TrimCaption trim;
        RoutingComboBox route;
        std::unique_ptr<LevelMeterComponent> meter;
        MenuKey menuKey;

        JUCE_DECLARE_NON_COPYABLE (SideControls)
    };

    ChannelStripComponent (HostController& controller, int channel);
    ~ChannelStripComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;

    /** Brings the strip in line with its channel (see the class comment). */
    void refresh();

    /** Shares cellsArea among the shown cells; animated, the cells glide there in 180 ms. */
    void layOutCells (bool animate);

    void setUpSide (SideControls& side, bool input);
    void refreshSide (SideControls& side, bool input);

    /** The trim set rule: clamped to -12..12 dB, rounded to 0.1 dB; an unchanged value is
        dropped; otherwise stored, both running gains refreshed, and the change announced. */
    void setTrim (bool input, float dB);

    /** The routing box's choice handler. */
    void routeChosen (SideControls& side, bool input);

    /** The typed entry of a channel or pair, in a call-out box next to the side's routing box. */
    void askForChannel (SideControls& side, bool input);

    /** The strip's routing menu: reset this channel, reset all, then the view choices. */
    void showRoutingMenu();

    /** The view choices every strip menu ends with: routing shown or hidden, channel height. */
    void addViewChoices (juce::PopupMenu& menu) const;
    void showViewMenu();
    void showBadgeMenu();

    /** What a view choice (90 to 93) does; other results do nothing. */
    void viewChoiceTaken (int result);

    /** Sets the label field up; the constructor calls it once. */
    void setUpLabel();

    /** The label field's text changed: stored, the channel's plugin windows retitled. */
    void labelChanged();

    /** The channel-height factor: 0.85, 1.0 or 1.3 for Theme::stripStep 0, 1, 2. */
    static float heightFactor() noexcept;

    /** A size of the strip's rows at the channel height: base × factor, rounded to the nearest
        whole pixel, exact halves to the even one. */
    static int scaled (int base) noexcept;

    /** The strip's height at the current channel height. */
    static int rowHeight() noexcept;

    /** The hue of a strip colour 1 to 8 (above 8 counts as 8) in the current palette. */
    static juce::Colour hueOf (int colour) noexcept;

    /** The id of the plugin being dragged, 0 when none; cleared when the window's drag ends. */
    static int draggedPluginUid;

    /** The channel whose colour the strip shows: the channel above when this one takes its
        input from it (never for channel 0), else the channel itself. */
    int colourSource() const;

    /** The badge: the number square, reaching the strip's top or bottom edge when linked. */
    juce::Rectangle<float> badgeBounds() const;

    /** The channel whose compensation the badge shows: the one below when it takes its input
        from this one, else this one. */
    int compensationChannel() const;

    /** The bypass switch's click: this channel, or every channel with Alt. */
    void bypassClicked (bool allChannels);

    /** The add button's continuation once a plugin was chosen in the picker (and confirmed): appended to the
        chain, as one undo step, when the chain has room and no empty place; then the change is
        announced and the last plugin of the chain put on trial. */
    void appendPlugin (const PluginComponent& component);

    /** The clear button's click: asks first, about this channel or every channel with Alt. */
    void clearClicked (bool allChannels);

    std::function<void (juce::Component& meter, float dB, bool input)> onTrimDrag;
    std::function<void()> onTrimDragEnd;
    std::function<void()> onToggleRouting;
    std::function<void (int step)> onChannelHeight;

    float load = 0.0f;
    int linkState = 0;
    std::optional<int> lastFollowX;

    HostController& controller;
    const int channel;
    LabelEditor labelEditor;
    double labelTouched = 0.0;
    LabelActivity labelActivity;
    juce::OwnedArray<PluginCell> cells;
    std::vector<PluginCell*> shownCells;
    std::vector<juce::Rectangle<int>> cellSlots;
    juce::Rectangle<int> cellsArea;
    SymbolButton addButton{ "plus", 12.0f, true };
    SideControls inputSide, outputSide;
    SwitchButton bypassSwitch;
    SymbolButton clearButton{ "xmark.circle", 13.0f, false };
    int lastEntryCount = 0;
    int quickMask = 0;
    bool lastAddShown = false;

private:
    bool editable() const;
    void addPluginClicked();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripComponent)
};
