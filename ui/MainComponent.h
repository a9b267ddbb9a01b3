#pragma once

#include "core/ChannelSlot.h"
#include "ui/ChannelStripComponent.h"
#include "ui/CpuMeterComponent.h"
#include "ui/DragScrollViewport.h"
#include "ui/HelpTooltips.h"
#include "ui/LockOverlay.h"
#include "ui/RehearsalButton.h"
#include "ui/SnapshotBar.h"
#include "ui/SymbolButton.h"
#include "ui/TempoComponent.h"
#include "ui/TransportButton.h"
#include "ui/TrimReadout.h"

#include "console/ProLinkClient.h"
#include "platform/AudioDeviceProperties.h"
#include "ui/ScopedMessageBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class HostController;
class SystemLoadMonitor;

/** The main window's content: the header with its buttons, meters and transport, the device
    bar, the snapshot row, the page bar and the paged, drag-scrolled channel strips; over them the
    lock overlay, the trim readout and the tooltips.

    The window frame builds one inside its ScaledHolder and fills the callbacks and menuModel.
    The members are built in the order they are declared here, and the constructor's body then
    wires them up. The layout and paging live in MainComponent.cpp; the 33 ms timer and the
    refresh after every change message in MainComponentRefresh.cpp; the header's painting,
    mouse handling and button actions in MainComponentHeader.cpp; the device bar's controls in
    DeviceBar.cpp. Message thread only.
*/
class MainComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      public juce::ChangeListener,
                      public juce::Timer
{
public:
    using TransportButton = ::TransportButton;
    using RehearsalButton = ::RehearsalButton;

    static constexpr int headerHeight = 54;    // the header at the window's top
    static constexpr int noticeRowHeight = 38; // one notice row at the window's bottom

    /** The bar of page tabs above the strips; a click anywhere picks the page under it. */
    class PageBar : public juce::Component
    {
    public:
        explicit PageBar (MainComponent& owner);
        ~PageBar() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** The text of tab p: its first and last channel, counted from 1 ("1 – 12"). */
        juce::String tabText (int p) const;

        MainComponent& owner;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageBar)
    };

    /** The viewport's content: holds the strips, and paints under them what onPaint draws. */
    class StripsHolder : public juce::Component
    {
    public:
        StripsHolder();
        ~StripsHolder() override;

        void paint (juce::Graphics&) override;

        std::function<void (juce::Graphics&)> onPaint;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripsHolder)
    };

    static constexpr int channelCount = ChannelSlot::numChannels;

    /** The size the content is laid out for at zoom 1.0. */
    static constexpr int baseWidth = 1088;
    static constexpr int baseHeight = 657;

    MainComponent (HostController& controller, SystemLoadMonitor& loadMonitor);
    ~MainComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursor() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The tick: every 33 ms while the engine runs, a scan runs, a meter moves or a strip's
        label is being edited; otherwise every 250 ms. */
    void timerCallback() override;

    static constexpr int tickMs = 33;
    static constexpr int idleTickMs = 250;

    //==============================================================================
    // Layout and pages (MainComponent.cpp)

    /** Recomputes which channels take part in paging (all, or the used ones while
        hideUnusedStrips) and the page shown; lays out again and then runs onFitHeight. */
    void updateShown();

    /** Shows page p of the shown channels; no new layout (a strip's row does not depend on
        its page). */
    void showPage (int p);

    /** 8, 12, 24 or 48; anything else becomes 12. The channel that began the page stays shown. */
    void setChannelsPerPage (int count);

    /** After a change of Theme::stripStep or of the appearance. */
    void stripHeightChanged();

    /** Shows or hides the header's tempo display; nothing when unchanged. */
    void setTempoShown (bool shown);

    /** The number of pages of the shown channels, at least 1. */
    int pageCount() const noexcept;

    /** Row height of a strip at the current channel height: 43, 51 or 66. */
    static int stripHeight() noexcept;

    /** The width the header's logo and version take. */
    static int logoBlockWidth();

    /** Shows the trim readout under the given component (a strip side's meter). */
    void showTrimReadout (juce::Component& meter, float dB, bool input);

    /** Starts the trim readout's wait before it fades out. */
    void trimReadoutDone();

    //==============================================================================
    // Refresh (MainComponentRefresh.cpp)

    /** Re-reads the controller after a change message: device bar, shown strips, rows, every
        strip, the transport, rehearsal and undo buttons and a plugin that would not load. */
    void refresh();

    /** The question raised when a second console answers over the console link. */
    void askAboutConsole (const ProLinkClient::KnownConsole& stranger);

    /** The box about a plugin that would not load, once per failure. */
    void showLoadFailureIfNeeded();

    /** Shows the status row as it now is on the screen at once, not at the next change
        message: what the controller calls (onLoadingNotice) before a start creates a plugin,
        whose creation may hold the message thread for long. */
    void showLoadingNow();

    /** One tick's work; true while anything it follows moves. */
    bool tickWork();

    /** Sets the tick's rate: every frame while busy or running, else the idle rate. */
    void followTimerRate (bool busy);

    //==============================================================================
    // Header actions (MainComponentHeader.cpp)

    /** The day/night button shows the look it switches to. */
    void updateAppearanceButton();

    /** The menu button's pop-up: the application's menus, its own items, then "Quit". */
    void showApplicationMenu();

    /** Takes back the newest plugin edit. */
    void undoLastEdit();

    void openSession();
    void saveSessionAs();
    void saveSession();

    //==============================================================================
    // Transport and rehearsal (RehearsalButton.cpp)

    /** The rehearsal button's click. */
    void toggleRehearsal();

    //==============================================================================
    // Device bar (DeviceBar.cpp)

    /** Brings the device, rate and buffer boxes and the two labels in line with the
        controller. */
    void refreshDeviceBar();

    //==============================================================================
    // Filled by the owner; an action whose callback is empty does nothing.
    std::function<void()> onMinimise;
    std::function<void()> onDefaultSize;
    std::function<void()> onToggleFullScreen;
    std::function<void()> onToggleRouting;
    std::function<void()> onToggleTempo;
    std::function<void()> onToggleAppearance;
    std::function<void (int step)> onChannelHeight;
    std::function<void()> onQuit;
    /** Grow (positive) or shrink the window by px at zoom 1 when rows come or go. */
    std::function<void (int px)> onWidenWindow;
    std::function<void()> onFitHeight;

    HostController& controller;

    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::Drawable> dayLogo;

    HelpTooltips helpTooltips;

    SymbolButton menuButton{ "line.3.horizontal", 15.0f, true };
    /** Set by the application to its menus; the menu button shows only while there is one. */
    juce::MenuBarModel* menuModel = nullptr;
    /** The application's own items (About, Check for Updates), shown after the menus and
        before "Quit"; empty or unset: none. */
    std::function<juce::PopupMenu()> applicationMenu;

    std::unique_ptr<LockOverlay> lockOverlay;

    SymbolButton minimiseButton{ "arrow.down.right.and.arrow.up.left", 15.0f, true };
    SymbolButton defaultSizeButton{ "square", 15.0f, true };
    SymbolButton fullScreenButton{ "arrow.up.left.and.arrow.down.right", 15.0f, true };
    /** The window is in full screen; written by the window's full-screen observer. */
    bool fullScreen = false;

    juce::ComponentDragger dragger;
    /** A press in the header is moving the window. */
    bool dragging = false;

    CpuMeterComponent cpuMeter;
    TempoComponent tempoDisplay;
    bool tempoShown = true;
    TransportButton transportButton;
    RehearsalButton rehearsalButton;
    SymbolButton undoButton{ "arrow.uturn.backward", 15.0f, true };
    SymbolButton appearanceButton{ "moon", 15.0f, true };

    juce::ComboBox deviceBox;
    juce::ComboBox sampleRateBox;
    juce::ComboBox bufferBox;
    SymbolButton refreshButton{ "arrow.clockwise", 13.0f, false };
    SymbolButton driverSettingsButton{ "gearshape", 13.0f, false };
    juce::Label deviceRateLabel;
    juce::Label latencyLabel;
    juce::Rectangle<int> scanArea;
    juce::Rectangle<int> sessionNameArea;
    bool scanShown = false;
    SymbolButton openButton{ "folder", 13.0f, true };
    SymbolButton saveAsButton{ "square.and.arrow.down.on.square", 13.0f, true };
    SymbolButton saveButton{ "square.and.arrow.down", 13.0f, true };

    PageBar pageBar{ *this };
    /** The page shown, from 0. */
    int page = 0;
    /** 8, 12, 24 or 48. */
    int channelsPerPage = 12;
    /** Channels without plugins and routing are left out of the pages; written by the owner. */
    bool hideUnusedStrips = false;
    /** The channels that take part in paging, ascending; never empty after the first refresh. */
    std::vector<int> shownChannels;
    /** Per channel its index in shownChannels, or -1 when it is left out. */
    std::vector<int> shownPositions;
    StripsHolder stripsHolder;
    DragScrollViewport viewport;
    /** 38 for each notice row at the bottom: 0, 38 or 76. */
    int noticeRowsHeight = 0;
    /** The part of noticeRowsHeight the window grew for: the status row while it only says
        what a start is loading comes and goes inside the window as it is. */
    int windowNoticeRowsHeight = 0;
    SnapshotBar snapshotBar;
    /** 52 while snapshots are on (the bar and its gap), else 0. */
    int snapshotRowHeight = 0;
    /** The 48 strips, index = channel. */
    juce::OwnedArray<ChannelStripComponent> strips;
    TrimReadout trimReadout;
    std::vector<AudioDeviceInfo> knownDevices;
    /** The plugin id of the load failure last shown, 0 for none. */
    int lastFailureId = 0;
    ScopedMessageBox failureBox;

private:
    void setUpWindowButton (SymbolButton& button, const char* text, std::function<void()>& action);
    void paintLinkBands (juce::Graphics&);
    void updateStripVisibility();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
