#pragma once

#include "ui/QuickSlider.h"
#include "ui/ScopedMessageBox.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class HostController;
struct PluginEntry;

/** The recall-safe marker: a 3 px line down the left and right edges of an area of that size,
    fully coloured along the straight part and fading out round rounded corners. It draws
    relative to the graphics origin; callers move the origin to the area's top-left corner. */
void drawSnapshotEdge (juce::Graphics& g, juce::Rectangle<float> area, bool roundTop, bool roundBottom, juce::Colour colour, float cornerRadius);

/** One plugin slot of a channel strip: a rounded box showing one entry of the channel's chain
    by name, with its state (bypassed, on trial load, recall safe, fed by a sidechain, dragged,
    a drop target) and up to two Quick Controls.

    The strip owns four cells for the life of the window. Its refresh decides which entry a
    cell shows (by plugin id, so a plugin keeps its cell while the chain is edited) and writes
    position, pluginId, compact, quickCount and the rows' labels; the cell itself keeps no
    model data and reads the controller whenever it paints or answers. A cell is a drag source
    and a drop target for plugins. Message thread only.
*/
class PluginCell : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::DragAndDropTarget
{
public:
    /** One Quick Control row: its slider, the parameter's value text beside it and its name
        under it. */
    struct QuickItem
    {
        std::unique_ptr<QuickSlider> slider;
        /** The parameter's current value text. */
        juce::String valueText;
        /** The parameter and its value valueText was read from: the text is read again only
            when either changed. */
        const juce::AudioProcessorParameter* textParameter = nullptr;
        float textValue = -1.0f;
        /** The parameter's name, trimmed and upper-cased; set by the strip's refresh. */
        juce::String label;
    };

    PluginCell (HostController& controller, int channel);
    ~PluginCell() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    /** The entry with the id pluginId in the channel's chain; else the one at position when
        that is inside the chain; else null. */
    PluginEntry* entry() const;

    /** 0 to 2 parameters of the running plugin, in Quick Control order: the stored names, or
        "Strength" on the first plugin that has it when the channel has no Quick Control. */
    std::vector<juce::AudioProcessorParameter*> quickParameters() const;

    /** Where slider k lies in the cell; empty when it is not shown. */
    juce::Rectangle<int> quickBounds (int k) const;

    /** Where row k's value text is drawn: right of its slider, 34 px wide. */
    juce::Rectangle<int> quickValueArea (int k) const;

    /** Reads the parameters back into the sliders and value texts (a held slider is left
        alone) and recolours the sliders when needed; every 33 ms and after each refresh. */
    void refreshQuickControl();

    /** Gives both sliders the accent colour, or the strip's hue when the channel tints its
        Quick Controls; only when it changed. */
    void updateQuickColour();

    /** Where the name is drawn: the box inside its insets, left of the chevron (engine stopped)
        and ending 4 px before the first shown slider. */
    juce::Rectangle<float> nameArea() const;

    /** The name as it fits the width: whole, or the longest prefix that fits followed by "…"
        (spaces before it dropped), or "…" alone. */
    static juce::String fittedName (const juce::String& name, const juce::Font& font, float width);

    /** The name as the cell draws it now; empty without an entry. */
    juce::String shownName() const;

    /** The channel-height factor: 0.85, 1.0 or 1.3 for the strip step 0, 1, 2. */
    static float heightFactor() noexcept;

    //==============================================================================
    // Clicks and the cell's menu

    /** The plugin's window when it runs, else the "Nothing Running Here" box. */
    void openSettings();

    /** The plugin picker for the cell's entry; the choice replaces that entry's plugin, or
        takes the entry out of the chain for "no plugin". */
    void openPicker();

    /** The cell's context menu, shown at the mouse; nothing without an entry. */
    void showMenu();

    /** The Quick Control sheet for the cell's running plugin; nothing when it does not run. */
    void showQuickControlChooser();

    //==============================================================================
    // Dragging plugins

    /** What a plugin drag carries: "plugin:" + source channel + ":" + plugin id. */
    static juce::String dragDescription (int sourceChannel, int pluginId);

    struct DraggedPlugin
    {
        int channel = 0;
        int pluginId = 0;
    };

    /** The source channel and plugin id of a drag description; none when the description is
        not a plugin drag. Numbers are read as far as they go (0 without digits). */
    static std::optional<DraggedPlugin> readDragDescription (const juce::var& description);

    /** The middle half of the cell's width, over its full height: a drop there replaces. */
    bool inReplaceZone (juce::Point<int> point) const;

    /** Moves the dragged plugin within its own chain to where x (in the strip) points among
        the cell slots, past the hysteresis; true when it moved. All moves of one drag make one
        undo step, which ends with endLiveMoves. */
    static bool followDraggedPlugin (HostController& controller, int channel, const std::vector<juce::Rectangle<int>>& cellSlots, std::optional<int>& lastFollowX, int pluginId, int x);

    /** Ends the undo step of the current drag's live moves (the press that dragged is over). */
    static void endLiveMoves();

    /** The same, when the step belongs to that controller. */
    static void endLiveMovesOf (HostController& owner);

    /** A drop's continuations, each one undo step over both channels: the dragged plugin put
        into the target chain at place (filling an empty entry, or before a plugin), or taking
        the place of the entry replacedId; moved unless copy. keepMidi: a copy keeps the MIDI
        control. Both look everything up again and do nothing when it has gone. */
    static void insertDragged (HostController& controller, int source, int pluginId, int target, int place, bool copy, bool keepMidi);
    static void replaceWithDragged (HostController& controller, int source, int pluginId, int target, int replacedId, bool copy, bool keepMidi);

    HostController& controller;
    /** The strip's channel, 0 to 47. */
    const int channel;
    /** The cell's place in the chain; set by refresh. */
    int position = 0;
    /** The id of the entry the cell shows; set by refresh. */
    int pluginId = 0;
    /** Narrow drawing: the chain has two or more entries and no Quick Control shows here. */
    bool compact = false;
    /** A plugin of another strip is dragged over the cell. */
    bool dragHover = false;
    /** While dragHover: a drop here would replace the cell's plugin. */
    bool dropReplaces = false;
    std::array<QuickItem, 2> quick;
    /** The colour last given to the sliders. */
    juce::Colour quickColour;
    /** Quick Controls shown, 0 to 2; set by refresh. */
    int quickCount = 0;
    /** The open "Nothing Running Here" box, if any; goes with the cell. */
    ScopedMessageBox messageBox;

private:
    void followOwnStrip (int draggedId, juce::Point<int> point);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCell)
};
