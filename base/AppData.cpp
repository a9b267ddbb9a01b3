/*
 * Works the folders out afresh on each call and creates nothing on disk.
 */
#include "base/AppData.h"

#include "base/AppVariant.h"

namespace AppData
{
    juce::File folder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (AppVariant::dataName);
    }

    juce::File documentsFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    }

    juce::File sessionFolder()
    {
        const auto documents = documentsFolder();
        // A plain file at that path is no directory either, so it too gives the home folder.
        return documents.isDirectory() ? documents : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }
} // namespace AppData
