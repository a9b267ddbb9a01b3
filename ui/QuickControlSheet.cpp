/*
 * Builds a tick list from one plugin's parameters and lets clicks change which of them are chosen.
 * The constructor copies names and value texts into rows, with two fixed rows in front; painting
 * derives each tick from the chosen names and the none flag, so no row stores its own state. A
 * click runs through choose, which asks the callback first and changes that state only after a
 * true answer. A false answer, the Close button and Escape all end in closeSheet.
 */
#include "ui/QuickControlSheet.h"

#include "base/Localisation.h"
#include "ui/Theme.h"

namespace
{
    float bodySize() { return Theme::touchMode ? 17.0f : 13.0f; }
    float smallSize() { return Theme::touchMode ? 14.0f : 11.0f; }

    // Names match whole but without regard to case, so "cutoff" finds "Cutoff". Two parameters of
    // the same name therefore tick and untick together.
    bool holds (const juce::StringArray& names, const juce::String& name)
    {
        for (auto& candidate : names)
            if (candidate.equalsIgnoreCase (name))
                return true;
        return false;
    }
} // namespace

juce::Point<int> QuickControlComponent::sheetSize()
{
    return Theme::touchMode ? juce::Point<int> (540, 660) : juce::Point<int> (460, 520);
}

QuickControlComponent::QuickControlComponent (juce::AudioPluginInstance& plugin, const juce::StringArray& chosenNames, bool noneChosen, ChooseCallback callback)
    : pluginName (plugin.getName())
    , chosen (chosenNames)
    , none (noneChosen)
    , onChoose (std::move (callback))
{
    // The two fixed rows have empty names, which is what sets them apart from parameters; the flag
    // then tells Default (true) from None (false).
    rows.push_back ({ {}, {}, true });
    rows.push_back ({ {}, {}, false });
    for (auto* param : plugin.getParameters())
    {
        if (param == nullptr || ! param->isAutomatable())
            continue;
        auto name = param->getName (64).trim();
        // A nameless parameter must stay out: its empty name would make it act as the None row.
        if (name.isEmpty())
            continue;
        rows.push_back ({ name, param->getCurrentValueAsText(), false });
    }

    list.setRowHeight (Theme::touchMode ? 42 : 30);
    list.setOutlineThickness (0);
    list.setColour (juce::ListBox::backgroundColourId, Theme::background);
    list.getViewport()->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    // The list got this object as its model before the rows existed, so it has to ask for the row
    // count again.
    list.updateContent();
    addAndMakeVisible (list);

    closeButton.setButtonText (juce::translate ("Close"));
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, Theme::textSecondary);
    closeButton.onClick = [this]
    { closeSheet(); };
    addAndMakeVisible (closeButton);

    // Without focus the sheet itself would not receive the Escape key.
    setWantsKeyboardFocus (true);
}

QuickControlComponent::~QuickControlComponent() = default;

bool QuickControlComponent::isTicked (const Row& row) const
{
    if (row.isParameter())
        return holds (chosen, row.name);
    // Default has no flag of its own: it shows when no name is chosen and None is off, so
    // unticking the last parameter brings it back.
    if (row.isDefault)
        return chosen.isEmpty() && ! none;
    return none;
}

void QuickControlComponent::choose (const Row& clicked)
{
    // The row is copied: the callback may act on the model and the list may change under it.
    const auto row = clicked;
    // A parameter asks for the opposite of its present state. The fixed rows do not toggle:
    // Default sends false and None sends true, even when already ticked.
    const auto on = row.isParameter() ? ! holds (chosen, row.name) : ! row.isDefault;

    // With no callback set, each choice counts as accepted. No count is checked here, so a limit
    // on the number of names is up to the callback.
    const auto ok = onChoose ? onChoose (row.name, on) : true;
    if (! ok)
    {
        closeSheet();
        return;
    }

    if (! row.isParameter())
    {
        chosen.clear();
        none = on;
    }
    else if (! on)
    {
        // Runs from the end because each removal shifts the later entries down; every spelling
        // that differs only in case goes.
        for (int i = chosen.size(); --i >= 0;)
            if (chosen[i].equalsIgnoreCase (row.name))
                chosen.remove (i);
    }
    else
    {
        chosen.add (row.name);
        none = false;
    }
    list.repaint();
}

void QuickControlComponent::closeSheet()
{
    // Outside a dialog window this does nothing.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

bool QuickControlComponent::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        closeSheet();
        return true;
    }
    return false;
}

void QuickControlComponent::resized()
{
    auto area = getLocalBounds();
    auto header = area.removeFromTop (std::min (area.getHeight(), 48));
    // At a width of 460 the button spans x 384 to 444, centred in the 48 pixel header.
    closeButton.setBounds (header.withTrimmedRight (16).removeFromRight (60).withSizeKeepingCentre (60, 26));
    list.setBounds (8, header.getBottom(), std::max (0, getWidth() - 16), std::max (0, getHeight() - 8 - header.getBottom()));
}

void QuickControlComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);
    auto width = std::max (0, getWidth() - 32);
    auto headerHeight = std::min (getHeight(), 48);

    g.setColour (Theme::textPrimary);
    g.setFont (Theme::font (bodySize(), true));
    g.drawText (juce::translate ("Quick Control"), 16, 0, width, std::min (getHeight(), 26), juce::Justification::bottomLeft, true);

    g.setColour (Theme::textTertiary);
    g.setFont (Theme::font (smallSize()));
    g.drawText (trf (juce::CharPointer_UTF8 ("%1 \xe2\x80\x93 up to two parameters on the channel strip"), pluginName),
                16,
                26,
                width,
                std::max (0, headerHeight - 26),
                juce::Justification::topLeft,
                true);
}

int QuickControlComponent::getNumRows()
{
    return (int) rows.size();
}

void QuickControlComponent::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool selected)
{
    if (rowNumber < 0 || rowNumber >= (int) rows.size())
        return;

    const auto& row = rows[(size_t) rowNumber];
    const auto ticked = isTicked (row);
    const auto w = std::max (0, width - 16);
    const auto s = std::min (w, 26);

    if (selected || ticked)
    {
        g.setColour (ticked ? Theme::accent.withAlpha ((juce::uint8) 0x29) : Theme::panelElevated);
        g.fillRoundedRectangle (8.0f, 2.0f, (float) w, (float) (height - 4), 5.0f);
    }

    // The half pixel puts the outline on pixel centres. With s = 26 and a height of 30 the box
    // starts at 13.5, 7.5.
    const auto boxX = (float) (8 + (s - 15) / 2) + 0.5f;
    const auto boxY = (float) ((height - 15) / 2) + 0.5f;
    const juce::Rectangle<float> box (boxX, boxY, 14.0f, 14.0f);
    const auto boxColour = ticked ? Theme::accent : juce::Colour (Theme::dayMode ? 0x40111110u : 0x40FFFFFFu);
    g.setColour (boxColour);
    g.drawRoundedRectangle (box, 3.0f, 1.2f);
    if (ticked)
    {
        g.setColour (Theme::accent);
        g.fillRoundedRectangle (box.reduced (3.0f), 1.5f);
    }

    const auto gap = std::min (w - s, 6);
    const auto textX = 8 + s + gap;
    // The last 110 pixels are kept for the value text. A row 444 wide gives w = 428, text from x =
    // 40 for 286 pixels, and the value from 326 to 436.
    const auto textWidth = w - s - gap - 110;
    g.setFont (Theme::font (bodySize()));
    if (row.isParameter())
    {
        g.setColour (Theme::textPrimary);
        g.drawText (row.name, textX, 0, std::max (0, textWidth), height, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (Theme::textSecondary);
        auto text = row.isDefault ? juce::translate (juce::CharPointer_UTF8 ("Default \xe2\x80\x93 leave the strip to its own choice"))
                                  : juce::translate (juce::CharPointer_UTF8 ("None \xe2\x80\x93 nothing of this plugin on the strip"));
        g.drawText (text, textX, 0, std::max (0, textWidth), height, juce::Justification::centredLeft, true);
    }

    if (row.value.isNotEmpty())
    {
        g.setColour (Theme::textTertiary);
        g.setFont (Theme::font (smallSize()));
        g.drawText (row.value, textX + w - s - gap - 110, 0, 110, height, juce::Justification::centredRight, true);
    }
}

void QuickControlComponent::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (row >= 0 && row < (int) rows.size())
        choose (rows[(size_t) row]);
}
