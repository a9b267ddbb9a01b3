#pragma once

#include "ui/ScopedMessageBox.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

class PluginCatalog;

/** The one-time offer of a VST3 scan, at a start without a stored VST3 list.

    VST3 plugins are listed only by loading each one, which takes long; so that a new user does
    not meet an empty list, the first start without one asks whether to scan now. The offer is
    made at most once per settings file: the flag is stored, and the file saved, before the
    question is answered, so that neither quitting nor a crash brings it back. The application
    owns one and calls offerVst3ScanOnce at start-up. Message thread only.
*/
class Vst3ScanOffer
{
public:
    /** catalog: the program's (PluginCatalog::shared()), whose stored list is read and whose
        scan "Scan Now" starts. */
    explicit Vst3ScanOffer (PluginCatalog& catalog);
    ~Vst3ScanOffer();

    /** Reads the stored VST3 list; when it has no VST3 effects, stores Vst3ScanOffered and asks.
        Nothing without user settings or once Vst3ScanOffered is set.

        then: what follows the offer (the next start-up question, one at a time), run once the
        question is answered, or at once when none is asked. It does not run when the question
        goes unanswered with this object. */
    void offerVst3ScanOnce (juce::PropertiesFile* userSettings, std::function<void()> then = {});

    /** The question; "Scan Now" starts the catalog's VST3 scan, anything else does nothing. */
    void askAboutVst3Scan();

    ScopedMessageBox vst3Box;

private:
    PluginCatalog& catalog;
    std::function<void()> afterAnswer;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (Vst3ScanOffer)
};
