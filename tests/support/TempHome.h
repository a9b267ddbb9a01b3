#pragma once

#include <juce_core/juce_core.h>

/** Points HOME at a fresh temporary folder for the lifetime of the object, so that every file
    the program keeps (data folder, settings, ~/.vst3, Documents) is the test's own. The XDG
    folder variables are cleared so that they follow HOME. When the object goes, every process
    still running under that HOME is killed (crash guards first), the previous environment comes
    back and the folder is deleted.
*/
class TempHome
{
public:
    TempHome();
    ~TempHome();

    const juce::File& folder() const noexcept { return home; }

private:
    juce::File home;
    juce::StringPairArray saved;

    JUCE_DECLARE_NON_COPYABLE (TempHome)
};
