#pragma once

#include <juce_core/juce_core.h>

/** Takes over, once, the data folder an older version of the product left beside ours.

    Only while the data folder does not exist yet: the first older folder found beside it
    ("ZELVANT", then "BRISQUEL"; "QUENORA" alone for a variant build) is copied whole into a new
    data folder, and its settings file takes our name. The older folder stays as it was.
    The markers of a run that ended badly are not carried over: the plugin that was being
    probed and the crash-guard files belong to the older program's last run, and would make this
    one take a plugin out as crashed or reopen itself.

    Failures are not reported: start-up goes on with whatever the data folder then holds.
    Returns the older folder that was copied, or a default File when none was.
*/
juce::File migrateOldDataFolder();

/** The same for a data folder of the given base name. */
juce::File migrateOldDataFolder (const juce::File& dataFolder, const juce::String& dataName);
