#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The About box: a small window with the logo, the version and a one-line description, a
    link to the product website, a link to a newer version once the update check has found
    one, the trademark and SDK notices, and a Close button.

    At most one About window exists. It is not modal. What it shows is fixed when it opens: a
    newer version found while it is open shows the next time. Message thread only.
*/
class AboutComponent : public juce::Component
{
public:
    AboutComponent();
    ~AboutComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Opens the About window, or brings the open one to the front with the keyboard focus. */
    static void show();

    /** Closes the open About window soon, or opens it. The header logo's click. */
    static void toggle();

    /** At shut-down: the window goes at once. */
    static void closeNow();

    /** The update check's find, shown from the next opening on. Only a newer version than
        the application's is given here. */
    static void setAvailableUpdate (const juce::String& version, const juce::String& url);

    /** The newer version and its download address given so far; empty when none. */
    static juce::String availableVersion();
    static juce::String availableUrl();

    /** Tests only: forgets the version given, as at the program's start. */
    static void forgetAvailableUpdateForTests();

    /** The version line's text: "Version 1.4.2  ·  An Audio Unit and VST3 host for live use". */
    static juce::String versionLine();

    std::unique_ptr<juce::Drawable> logo, dayLogo;
    juce::HyperlinkButton websiteLink;
    juce::HyperlinkButton updateLink;
    bool updateShown = false;
    juce::TextButton closeButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutComponent)
};
