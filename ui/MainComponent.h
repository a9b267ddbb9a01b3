#pragma once

#include "ui/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class HostController;

/** The main window's content: the header and the channel strips of one page.

    So far it holds what the window frame and the appearance switch work with: the page
    figures the frame sizes itself by, the header's menu and window buttons, and the callbacks
    through which those buttons and the content's own changes reach the window. The strips and
    the rest of the header come later. Message thread only.
*/
class MainComponent : public juce::Component
{
public:
    static constexpr int channelCount = 48;

    /** The size the content is laid out for at zoom 1.0. */
    static constexpr int baseWidth = 1088;
    static constexpr int baseHeight = 657;

    explicit MainComponent (HostController& controller);
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** 8, 12, 24 or 48; anything else becomes 12. */
    void setChannelsPerPage (int count);

    /** After a change of Theme::stripStep: the header and the strips are laid out again. */
    void stripHeightChanged();

    /** The day/night button shows the look it switches to. */
    void updateAppearanceButton();

    /** Recomputes the strips that can be shown (all, or the used ones while hideUnusedStrips),
        lays out again, then runs onFitHeight. */
    void updateShown();

    /** Shows or hides the header's tempo display; nothing when unchanged. */
    void setTempoShown (bool shown);

    HostController& controller;

    /** Channels shown per page: 8, 12, 24 or 48. */
    int channelsPerPage = 12;
    /** The strips that can be shown, in strip order. */
    std::vector<int> shownStrips;
    /** Channels without a plugin and without routing are left out of the pages. */
    bool hideUnusedStrips = false;
    /** The header shows the tempo display. */
    bool tempoShown = true;
    /** 38 for each notice text shown above the strips: 0, 38 or 76. */
    int messageRowsHeight = 0;
    /** 52 while snapshots are on, else 0. */
    int snapshotRowHeight = 0;
    /** The window is in full screen; written by the window's full-screen callback. */
    bool fullScreen = false;

    /** Set by the application to its menus; the menu button shows only while there is one. */
    juce::MenuBarModel* menuModel = nullptr;

    SymbolButton menuButton{ "line.3.horizontal", 15.0f, true };
    SymbolButton appearanceButton{ "sun.max", 15.0f, true };
    SymbolButton minimiseButton{ "arrow.down.right.and.arrow.up.left", 15.0f, true };
    SymbolButton defaultSizeButton{ "square", 15.0f, true };
    SymbolButton fullScreenButton{ "arrow.up.left.and.arrow.down.right", 15.0f, true };

    // Filled by the main window; nothing happens while one is unset.
    std::function<void()> onMinimise, onDefaultSize, onToggleFullScreen, onFitHeight;
    /** Run with the change of messageRowsHeight or snapshotRowHeight (new minus old). */
    std::function<void (int px)> onWidenWindow;

    // Filled by the application.
    std::function<void()> onQuit, onToggleAppearance, onToggleRouting, onToggleTempo;
    std::function<void (int step)> onChannelHeight;

private:
    void setUpWindowButton (SymbolButton& button, const juce::String& title, std::function<void()>& action);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
