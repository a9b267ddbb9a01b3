#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The "Quick Control" sheet: which parameters of one running plugin show as Quick Control
    sliders on its channel strip (up to two), "Default" (the strip chooses) or "None" (nothing of
    this plugin on the strip).

    The sheet only lists and ticks. Every click on a row goes through onChoose before anything
    changes: (name, true) asks to add a parameter, (name, false) to remove it, ("", true) is None
    and ("", false) is Default. The callback answers true when it applied the choice and the
    sheet should stay open showing it, false to have the sheet close at once. The names and
    values are copied when the sheet is built; it keeps no reference to the plugin. Message
    thread only.
*/
class QuickControlComponent : public juce::Component,
                              public juce::ListBoxModel
{
public:
    using ChooseCallback = std::function<bool (const juce::String& name, bool on)>;

    /** One line of the list: Default, None, or a parameter with its value text then. */
    struct Row
    {
        juce::String name;
        juce::String value;
        bool isDefault = false;

        bool isParameter() const { return name.isNotEmpty(); }
    };

    QuickControlComponent (juce::AudioPluginInstance& plugin, const juce::StringArray& chosen, bool none, ChooseCallback onChoose);
    ~QuickControlComponent() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;

    /** A click on a row: asks the owner, then ticks what it accepted or closes the sheet. */
    void choose (const Row& row);

    /** Whether a row shows ticked now. */
    bool isTicked (const Row& row) const;

    /** The sheet's size: 460 x 520, or 540 x 660 in touch mode. */
    static juce::Point<int> sheetSize();

    juce::String pluginName;
    juce::StringArray chosen;
    bool none = false;
    ChooseCallback onChoose;
    std::vector<Row> rows;
    juce::ListBox list{ "Quick Control", this };
    juce::TextButton closeButton;

private:
    void closeSheet();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuickControlComponent)
};
