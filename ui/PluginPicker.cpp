/*
 * Shows a modal sheet that lists installed Audio Unit or VST3 plugins by manufacturer and hands
 * the one picked to a callback. Format, loading flag and plugin list are the shared state:
 * reload() and the catalog's change messages fill them, and rebuildRows() turns them and the
 * search text into the rows the list box paints. Clicks and Return in the list or the search field
 * end in pick(), which closes the sheet before it runs the callback. Catalog answers can outlive
 * the picker, so the reload callback checks a shared flag before it touches any member.
 */
#include "ui/PluginPicker.h"

#include "base/Localisation.h"
#include "platform/Native.h"
#include "plugins/PluginCatalog.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

namespace
{
    float bodySize() { return Theme::touchMode ? 17.0f : 13.0f; }
    float smallSize() { return Theme::touchMode ? 14.0f : 11.0f; }

    // The bytes are UTF-8 for an en dash between spaces; they go through CharPointer_UTF8 because
    // a plain char literal given to juce::String is expected to be ASCII.
    const juce::String dash = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));

    // A value other than vst3 maps to audioUnit, so the int held by the picker always gives a
    // valid format.
    PluginFormat toFormat (int value)
    {
        return value == (int) PluginFormat::vst3 ? PluginFormat::vst3 : PluginFormat::audioUnit;
    }
} // namespace

// Shared by successive pickers, so one opened without a current plugin starts in the format last
// chosen with the switch. A current plugin's own format takes precedence and leaves this value as
// it is.
int PluginPickerComponent::lastFormat = (int) PluginFormat::vst3;

juce::Point<int> PluginPickerComponent::sheetSize()
{
    return Theme::touchMode ? juce::Point<int> (540, 660) : juce::Point<int> (480, 560);
}

// The callback runs only when a row is picked; closing the sheet by its button or Escape never
// calls it.
void PluginPickerComponent::show (juce::Component& parent, std::optional<PluginComponent> current, PickCallback onPick)
{
    auto picker = std::make_unique<PluginPickerComponent> (std::move (current), std::move (onPick));
    showAsSheet (parent, std::move (picker), sheetSize(), juce::translate ("Select Plugin"), true, true);
}

// Asks nothing and ignores the first two arguments: the action runs at once, before this returns,
// and an empty one is skipped.
void PluginPickerComponent::confirmThen (juce::Component&, const std::optional<PluginComponent>&, std::function<void()> then)
{
    if (then)
        then();
}

PluginPickerComponent::PluginPickerComponent (std::optional<PluginComponent> currentPlugin, PickCallback onPickCallback)
    : current (std::move (currentPlugin))
    , onPick (std::move (onPickCallback))
{
    format = current.has_value() ? (int) current->format : lastFormat;

    formatSwitch.rightSelected = format == (int) PluginFormat::vst3;
    formatSwitch.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    formatSwitch.setTooltip (juce::translate ("Show Audio Unit or VST3 plugins"));
    formatSwitch.setTitle (juce::translate ("Plugin format"));
    // The format has to be stored before reload(), which reads it to choose the list to ask for.
    formatSwitch.onChange = [this] (bool right)
    {
        format = right ? (int) PluginFormat::vst3 : (int) PluginFormat::audioUnit;
        lastFormat = format;
        reload();
    };
    addAndMakeVisible (formatSwitch);

    rescanButton.label = juce::translate ("Rescan");
    rescanButton.setTooltip (juce::translate ("Load every VST3 plugin once to list it. With a few hundred plugins this takes tens of minutes; they appear here as they're found."));
    rescanButton.setTitle (juce::translate ("Rescan VST3 plugins"));
    // One button both starts and stops: a running scan decides which. The reload() afterwards
    // re-reads the scan state, so the label and the message row match it.
    rescanButton.onClick = [this]
    {
        auto& catalog = PluginCatalog::shared();
        if (catalog.vst3Scan != nullptr)
            catalog.stopScan();
        else
            catalog.rescan (toFormat (format));
        reload();
    };
    // Added hidden, since reload() decides its visibility: it shows for VST3 only.
    addChildComponent (rescanButton);

    search.setTextToShowWhenEmpty (juce::translate (juce::CharPointer_UTF8 ("Search plugin or manufacturer\xe2\x80\xa6")),
                                   Theme::dayMode ? Theme::textSecondary : Theme::textTertiary);
    search.setFont (Theme::font (bodySize()));
    // Leaves the left 30 px free for the magnifying glass, which paint() draws in a column of the
    // same width. The transparent background below lets the rounded field from paint() show
    // through.
    search.setIndents (30, 0);
    search.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    search.setJustification (juce::Justification::centredLeft);
    search.setTitle (juce::translate ("Search plugins"));
    search.onTextChange = [this]
    { rebuildRows(); };
    // Return takes the first plugin row left by the filter and passes over the "No Plugin" row, so
    // a search without hits picks nothing.
    search.onReturnKey = [this]
    {
        for (auto& row : rows)
        {
            if (row.kind == Row::pluginRow)
            {
                // A copy is passed because closing the sheet may destroy the rows while the loop
                // still refers to one; the return then leaves the loop without touching them
                // again.
                pick (Row (row));
                return;
            }
        }
    };
    search.onEscapeKey = [this]
    { closeSheet(); };
    addAndMakeVisible (search);

    closeButton.setButtonText (juce::translate ("Close"));
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, Theme::textSecondary);
    closeButton.onClick = [this]
    { closeSheet(); };
    addAndMakeVisible (closeButton);

    list.setRowHeight (Theme::touchMode ? 42 : 30);
    // Moving the mouse selects the row under it, which gives the hover highlight drawn in
    // paintListBoxItem().
    list.setMouseMoveSelectsRows (true);
    list.getViewport()->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    list.setColour (juce::ListBox::backgroundColourId, Theme::background);
    addAndMakeVisible (list);

    PluginCatalog::shared().addChangeListener (this);
    // Comes last because it fills the list and sets the button, which must be configured by then.
    reload();
}

PluginPickerComponent::~PluginPickerComponent()
{
    PluginCatalog::shared().removeChangeListener (this);
    *alive = false;
}

PluginPickerComponent::SearchFocus::SearchFocus (PluginPickerComponent& owner)
    : picker (owner)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

PluginPickerComponent::SearchFocus::~SearchFocus()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

// Passes the focus on to the search field. This can't loop: the field is neither the picker nor
// one of its parents, so the focus change caused here fails the test.
void PluginPickerComponent::SearchFocus::globalFocusChanged (juce::Component* focused)
{
    // The window, its holder or the picker itself: none of them takes typing.
    if (focused != nullptr && (focused == &picker || focused->isParentOf (&picker)) && picker.search.isShowing())
        picker.search.grabKeyboardFocus();
}

// VST3 counts as loading until the stored list has been read and also throughout a scan; Audio
// Units only until the catalog reports them ready.
bool PluginPickerComponent::computeLoading() const
{
    auto& catalog = PluginCatalog::shared();
    if (format == (int) PluginFormat::vst3)
        return ! (catalog.vst3Loaded && catalog.vst3Scan == nullptr);
    return ! catalog.auReady;
}

void PluginPickerComponent::refreshRescanButton()
{
    auto scanning = PluginCatalog::shared().vst3Scan != nullptr;
    rescanButton.label = scanning ? juce::translate ("Stop") : juce::translate ("Rescan");
    rescanButton.symbolName = scanning ? "stop.fill" : "arrow.clockwise";
    rescanButton.repaint();
}

// Clears the old plugins and redraws first, so that a format switch never leaves the other
// format's entries on show while the catalog's answer is pending.
void PluginPickerComponent::reload()
{
    // The stored VST3 list is read on first use (once per catalog).
    if (format == (int) PluginFormat::vst3)
        PluginCatalog::shared().loadStoredVst3List();
    loading = computeLoading();
    plugins.clear();
    rebuildRows();
    rescanButton.setVisible (format == (int) PluginFormat::vst3);
    refreshRescanButton();

    // The answer may arrive after the picker is gone or the format has changed. The token shares
    // the flag that the destructor clears, and it is tested first because reading the format
    // already needs a living picker.
    auto token = alive;
    auto asked = format;
    PluginCatalog::shared().withEffects (toFormat (format), [this, token, asked] (const std::vector<PluginComponent>& effects)
                                         {
        if (! *token || format != asked)
            return;
        plugins = effects;
        loading = computeLoading();
        rebuildRows(); });
}

// Takes the list straight from the catalog, so plugins found during a scan appear as they come.
// The loading flag must be updated before rebuildRows(), which reads it.
void PluginPickerComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto& catalog = PluginCatalog::shared();
    plugins = format == (int) PluginFormat::vst3 ? catalog.vst3Effects : catalog.auEffects;
    loading = computeLoading();
    refreshRescanButton();
    rebuildRows();
}

// Builds the rows in a fixed order: "No Plugin", an optional message, then a header and its
// plugins for each manufacturer. The message looks at the unfiltered list, so a search without
// hits doesn't claim that no plugins are listed. Plugins already known are added even while
// loading.
void PluginPickerComponent::rebuildRows()
{
    rows.clear();
    rows.push_back ({ Row::noPluginRow, juce::translate ("No Plugin (direct passthrough)"), std::nullopt });

    auto& catalog = PluginCatalog::shared();
    if (loading)
    {
        auto text = juce::translate (juce::CharPointer_UTF8 ("Scanning installed plugins\xe2\x80\xa6"));
        if (format == (int) PluginFormat::vst3 && catalog.vst3Scan != nullptr)
        {
            // Progress is a fraction: 0.256 becomes 25.6 and shows as 26%.
            auto percent = juce::roundToInt (catalog.vst3Scan->progress.load() * 100.0);
            text = trf ("Scanning VST3 plugins: %1%", percent);
            auto file = catalog.vst3Scan->getCurrentName();
            if (file.isNotEmpty())
                text += dash + file;
        }
        rows.push_back ({ Row::messageRow, text, std::nullopt });
    }
    else if (format == (int) PluginFormat::vst3 && plugins.empty())
    {
        rows.push_back ({ Row::messageRow, juce::translate (juce::CharPointer_UTF8 ("No VST3 plugins listed yet \xe2\x80\x93 press Rescan")), std::nullopt });
    }

    auto query = search.getText().trim();
    std::vector<PluginComponent> kept;
    // A match in either the name or the manufacturer keeps the plugin, ignoring case; a query of
    // spaces only is trimmed to empty and keeps them all.
    for (auto& plugin : plugins)
        if (query.isEmpty() || plugin.name.containsIgnoreCase (query) || plugin.manufacturerName.containsIgnoreCase (query))
            kept.push_back (plugin);

    for (auto& group : PluginCatalog::grouped (kept))
    {
        rows.push_back ({ Row::headerRow, group.manufacturer, std::nullopt });
        for (auto& plugin : group.effects)
            rows.push_back ({ Row::pluginRow, plugin.name, plugin });
    }

    list.updateContent();
    list.repaint();
}

//==============================================================================
void PluginPickerComponent::resized()
{
    auto touch = Theme::touchMode;
    auto area = getLocalBounds();

    auto header = area.removeFromTop (std::min (getHeight(), 48)).reduced (16, 0);
    closeButton.setBounds (header.removeFromRight (touch ? 80 : 60).withSizeKeepingCentre (touch ? 80 : 60, touch ? 34 : 26));

    auto controls = area.removeFromTop (touch ? 40 : 30);
    auto switchSize = touch ? juce::Point<int> (140, 34) : juce::Point<int> (110, 24);
    auto buttonSize = touch ? juce::Point<int> (120, 34) : juce::Point<int> (92, 24);
    formatSwitch.setBounds (16, controls.getCentreY() - switchSize.y / 2, switchSize.x, switchSize.y);
    rescanButton.setBounds (formatSwitch.getRight() + 8, controls.getCentreY() - buttonSize.y / 2, buttonSize.x, buttonSize.y);

    area.removeFromTop (6);
    auto searchRow = area.removeFromTop (touch ? 42 : 34);
    search.setBounds (16, searchRow.getY(), std::max (0, getWidth() - 32), searchRow.getHeight());

    area.removeFromTop (8);
    // The list starts at 8 and its rows indent their text by another 8, which lines the text up
    // with the 16 px margin used above.
    list.setBounds (8, area.getY(), std::max (0, getWidth() - 10), std::max (0, area.getHeight() - 8));
}

void PluginPickerComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);

    g.setColour (Theme::textPrimary);
    g.setFont (Theme::font (bodySize(), true));
    g.drawText (juce::translate ("Select Plugin"), 16, 0, std::max (0, getWidth() - 32), std::min (getHeight(), 48), juce::Justification::centredLeft, true);

    // Painted under the search field from its current bounds, so it follows whatever resized()
    // set.
    auto field = search.getBounds().toFloat();
    g.setColour (Theme::panelElevated);
    g.fillRoundedRectangle (field, 5.0f);
    Native::drawSymbol (g, "magnifyingglass", field.withWidth (30.0f), 12.0f, Theme::textTertiary, false);
}

// Handles a plain Escape that reaches the picker itself; the search field has its own handler.
// With a modifier held the key is passed on.
bool PluginPickerComponent::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! key.getModifiers().isAnyModifierKeyDown())
    {
        closeSheet();
        return true;
    }
    return false;
}

int PluginPickerComponent::getNumRows()
{
    return (int) rows.size();
}

void PluginPickerComponent::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool selected)
{
    if (rowNumber < 0 || rowNumber >= (int) rows.size())
        return;
    auto& row = rows[(size_t) rowNumber];

    auto contentWidth = list.getVerticalScrollBar().isVisible() ? width - 8 : width;
    auto textWidth = std::max (0, contentWidth - 16);
    juce::Rectangle<int> text (8, 0, textWidth, height);

    switch (row.kind)
    {
        case Row::messageRow:
            g.setColour (Theme::textTertiary);
            g.setFont (Theme::font (bodySize()));
            break;
        case Row::headerRow:
            g.setColour (Theme::textTertiary);
            g.setFont (Theme::font (smallSize(), true));
            // Moves only the top edge: in a 30 px row the text centres at 18 instead of 15, nearer
            // to the plugins it heads.
            text = text.withTop (6);
            break;
        default:
        {
            g.setColour (selected ? Theme::panelElevated : Theme::panel);
            g.fillRect (0, 0, contentWidth, height);
            if (row.kind == Row::pluginRow && current.has_value() && row.plugin.has_value() && row.plugin->isSamePlugin (*current))
            {
                // Cut from the text area before the name is drawn, so a long name is shortened
                // instead of running under the check mark.
                auto mark = text.removeFromRight (20);
                Native::drawSymbol (g, "checkmark", mark.toFloat(), 12.0f, Theme::accent, true);
            }
            g.setColour (row.kind == Row::noPluginRow ? Theme::textSecondary : Theme::textPrimary);
            g.setFont (Theme::font (bodySize()));
            break;
        }
    }

    g.drawText (row.text, text, juce::Justification::centredLeft, true);
}

void PluginPickerComponent::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    // The row is copied because pick() closes the sheet, which may destroy the list of rows.
    if (row >= 0 && row < (int) rows.size())
        pick (Row (rows[(size_t) row]));
}

void PluginPickerComponent::returnKeyPressed (int row)
{
    if (row >= 0 && row < (int) rows.size())
        pick (Row (rows[(size_t) row]));
}

// Header and message rows are ignored and leave the sheet open. The "No Plugin" row carries no
// plugin, so the callback receives an empty optional for it.
void PluginPickerComponent::pick (const Row& row)
{
    if (row.kind != Row::noPluginRow && row.kind != Row::pluginRow)
        return;

    // Closing may delete the picker: keep what is needed first.
    auto callback = onPick;
    auto chosen = row.plugin;
    closeSheet();
    if (callback)
        callback (chosen);
}

// Ends the modal state of the enclosing dialog window; without such a parent it does nothing.
void PluginPickerComponent::closeSheet()
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}
