/*
 * Picks a mapping's initial mode from its source key's case-sensitive prefix.
 */
#include "core/MidiMapping.h"

MidiMapping::Mode MidiMapping::defaultModeFor (const juce::String& source)
{
    return source.startsWith ("note:") ? Mode::toggle : Mode::jump;
}
