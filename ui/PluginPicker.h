#pragma once

#include "plugins/PluginComponent.h"
#include "ui/SegmentedControl.h"
#include "ui/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The "Select Plugin" sheet: the effects of one format, grouped by maker and filtered by a
    search field, or no plugin at all, for one plugin slot of a channel.

    It follows the catalog while it is open (a running VST3 scan shows its progress and its
    list grows), can start or stop a VST3 rescan, and hands the choice to the caller's
    continuation, at most once, after the sheet has been told to close. Closing it any other
    way calls nothing. Message thread only.
*/
class PluginPickerComponent : public juce::Component,
                              public juce::ListBoxModel,
                              public juce::ChangeListener
{
public:
    using PickCallback = std::function<void (std::optional<PluginComponent>)>;

    /** One line of the list. */
    struct Row
    {
        static constexpr int noPluginRow = 0, messageRow = 1, headerRow = 2, pluginRow = 3;

        int kind = noPluginRow;
        juce::String text;
        std::optional<PluginComponent> plugin;
    };

    /** Shows a picker as a draggable sheet over parent's window, closed by a click outside it,
        and returns at once; the sheet owns the picker. */
    static void show (juce::Component& parent, std::optional<PluginComponent> current, PickCallback onPick);

    /** What a caller runs on a chosen plugin before it uses it: a plugin's module is loaded
        when its instance is made, so nothing has to be opened first here, and then runs at
        once. */
    static void confirmThen (juce::Component& parent, const std::optional<PluginComponent>& chosen, std::function<void()> then);

    /** The format last chosen with the switch, for the next picker opened on an empty slot;
        VST3 when the program starts, since the Audio Unit list is always empty here. */
    static int lastFormat;

    PluginPickerComponent (std::optional<PluginComponent> current, PickCallback onPick);
    ~PluginPickerComponent() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;

    /** Takes a no-plugin or plugin row: closes the sheet, then runs the continuation. */
    void pick (const Row& row);

    /** Asks the catalog for the shown format's list again. */
    void reload();

    /** Builds the rows from the list, the scan's state and the search text. */
    void rebuildRows();

    /** The sheet's size: 480 x 560, or 540 x 660 in touch mode. */
    static juce::Point<int> sheetSize();

    std::optional<PluginComponent> current;
    PickCallback onPick;
    /** The format shown: 0 Audio Unit, 1 VST3. */
    int format = 1;
    std::vector<PluginComponent> plugins;
    /** The shown format's list is not complete yet. */
    bool loading = true;
    std::vector<Row> rows;
    SegmentedControl formatSwitch{ "AU", "VST3" };
    SymbolButton rescanButton{ "arrow.clockwise", 12.0f, true };
    juce::TextEditor search;
    juce::TextButton closeButton;
    juce::ListBox list{ "Plugins", this };
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

private:
    void closeSheet();
    bool computeLoading() const;
    void refreshRescanButton();

    /** Hands the keyboard focus to the search field whenever the sheet's window takes it for
        itself: the window takes it when it opens (and again when it is activated), and a
        query typed then filters at once. */
    class SearchFocus : private juce::FocusChangeListener
    {
    public:
        explicit SearchFocus (PluginPickerComponent& owner);
        ~SearchFocus() override;

    private:
        void globalFocusChanged (juce::Component* focused) override;

        PluginPickerComponent& picker;
    };

    // Last, so that it stops listening before the search field goes.
    SearchFocus searchFocus{ *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginPickerComponent)
};
