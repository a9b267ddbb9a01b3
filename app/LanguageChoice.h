#pragma once

#include <juce_core/juce_core.h>

/** Chooses the interface language from the setting "Language" ("en", "es" or "zh", matched
    exactly; anything else is English), makes it Loc's active code and installs the translation
    the program carries for it, or none for English. Start-up calls it once, on the message
    thread, before any window exists: a change in the Language menu counts from the next start.
    The setting is only read, never rewritten. Returns the chosen code.
*/
juce::String loadLanguage (const juce::PropertySet& settings);
