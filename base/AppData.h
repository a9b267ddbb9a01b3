#pragma once

#include <juce_core/juce_core.h>

/** Where the program keeps its own files and where the user's files go. */
namespace AppData
{
    /** The per-user folder that holds every file the program keeps for itself (settings,
        autosave, plugin list, markers): the user's application-data folder (~/.config),
        child AppVariant::dataName. Only names it: callers that write create it. */
    juce::File folder();

    /** The user's Documents folder (XDG_DOCUMENTS_DIR of ~/.config/user-dirs.dirs, else
        ~/Documents), where session files go by default. May not exist. */
    juce::File documentsFolder();

    /** Where the session dialogs open: documentsFolder() when it is there, else the home
        folder (a name typed into a dialog that shows a missing folder could not be saved). */
    juce::File sessionFolder();
} // namespace AppData
