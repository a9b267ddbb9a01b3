// The strip's label field: ten characters stored at each edit, the channel's plugin windows
// retitled as it is typed, Return and Escape giving the focus away, and the activity stamp the
// main timer's time-out reads.

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "ui/ChannelStripComponent.h"
#include "ui/Theme.h"

namespace
{
    // Enforced twice: as the editor's input restriction, and again by the cut in labelChanged
    // before the text reaches the slot.
    constexpr int labelMaxLength = 10;

    // Counts from an arbitrary start, so a stamp means something only against another reading of
    // the same counter, not as a time of day.
    double nowMs()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }
} // namespace

//==============================================================================
ChannelStripComponent::LabelEditor::LabelEditor() = default;
ChannelStripComponent::LabelEditor::~LabelEditor() = default;

void ChannelStripComponent::LabelEditor::focusGained (FocusChangeType cause)
{
    // Focus that comes by the Tab key or from code is kept wherever the mouse happens to be.
    if (cause == focusChangedByMouseClick)
    {
        // A null source component makes getLocalPoint read the position as screen coordinates.
        const auto p = getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());

        // A click on the strip hands the focus here; it is given back at once.
        if (! (p.x >= 0.0f && p.y >= 0.0f && p.x < (float) getWidth() && p.y < (float) getHeight()))
        {
            // The focus change is still in progress here, so giving it away waits for the next
            // message. By then the editor may be deleted or the focus may have moved on; the two
            // checks cover both.
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<LabelEditor> (this)]
                                             {
                if (safe != nullptr && safe->hasKeyboardFocus (true))
                    safe->giveAwayKeyboardFocus(); });
        }
    }

    juce::TextEditor::focusGained (cause);
}

ChannelStripComponent::LabelActivity::LabelActivity() = default;
ChannelStripComponent::LabelActivity::~LabelActivity() = default;

// Does nothing until setUpLabel has connected the stamp.
void ChannelStripComponent::LabelActivity::touch()
{
    if (stamp != nullptr)
        *stamp = nowMs();
}

bool ChannelStripComponent::LabelActivity::keyPressed (const juce::KeyPress&, juce::Component*)
{
    touch();
    // False passes the key on; true would consume it before the editor could type it.
    return false;
}

void ChannelStripComponent::LabelActivity::mouseDown (const juce::MouseEvent&) { touch(); }
void ChannelStripComponent::LabelActivity::mouseDrag (const juce::MouseEvent&) { touch(); }
void ChannelStripComponent::LabelActivity::mouseUp (const juce::MouseEvent&) { touch(); }

//==============================================================================
void ChannelStripComponent::setUpLabel()
{
    labelTouched = 0.0;
    // The listener writes straight into the strip's own field, so key presses, mouse use and text
    // changes all renew one stamp.
    labelActivity.stamp = &labelTouched;
    labelEditor.setTextToShowWhenEmpty (TRANS ("Label"), Theme::dayMode ? Theme::textSecondary : Theme::textTertiary);
    labelEditor.setFont (Theme::font (13.0f));
    labelEditor.setIndents (6, 0);
    labelEditor.setJustification (juce::Justification::centredLeft);
    labelEditor.setInputRestrictions (labelMaxLength);
    labelEditor.setTooltip (TRANS ("A name of your own for this channel, shown in its plugin window's title"));
    labelEditor.setTitle (trf ("Label for channel %1", channel + 1));
    labelEditor.onTextChange = [this]
    { labelChanged(); };
    labelEditor.onReturnKey = [this]
    { labelEditor.giveAwayKeyboardFocus(); };
    labelEditor.onEscapeKey = [this]
    { labelEditor.giveAwayKeyboardFocus(); };
    labelEditor.addKeyListener (&labelActivity);
    labelEditor.addMouseListener (&labelActivity, false);
    addAndMakeVisible (labelEditor);
}

void ChannelStripComponent::labelChanged()
{
    // Text can also change without a key press, for example by a paste from the editor's menu, so
    // the change itself counts as activity.
    labelTouched = nowMs();
    auto& slot = controller.channels[(size_t) channel];
    // Stored before the loop, which takes the window titles from the slot.
    slot.label = labelEditor.getText().substring (0, labelMaxLength);

    for (const auto& entry : slot.plugins)
    {
        // Editors are found by the plugin entry's uid; an entry with no open editor has no window
        // to retitle.
        const auto open = controller.editors.find (entry.uid);

        if (open == controller.editors.end() || open->second == nullptr)
            continue;

        // An editor that is not a Component is passed over. Emptying the label brings the plugin's
        // own name back into the title.
        if (auto* window = dynamic_cast<juce::Component*> (open->second.get()))
            window->setName (slot.label.isNotEmpty()       ? slot.label
                             : entry.component.has_value() ? entry.component->name
                                                           : TRANS ("No Plugin"));
    }

    controller.changed (HostController::Change::setup);
}
