#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HostController;
class MainComponent;
class SystemLoadMonitor;
class ScaledHolder;
class WindowEdgeResizer;

/** The application's one top-level window: the frame around the main component, how large it
    may and should be, the zoom it shows the content at, and its behaviour around full screen.

    The content is laid out for 1088 x 657 at zoom 1.0 and needs more height the more strips a
    page shows. The window keeps the user's zoom (the smallest scale asked for) apart from the
    content scale (the scale used, never below the zoom, larger when the window is larger than
    the zoom needs in both directions). The size is stored in the settings as the user leaves it,
    without the height the content asked for on its own (onWidenWindow) and never in full
    screen. Message thread only.
*/
class MainWindow : public juce::DocumentWindow
{
public:
    /** Keeps the window, while the user resizes it, at least as wide as the page shown at its
        height needs; with the left edge dragged the right edge stays put. */
    class WindowSizeConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds, const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight) override;

        std::function<int (int windowHeight)> widthForHeight;
    };

    /** Builds and shows the window from the stored size and zoom. */
    MainWindow (HostController& controller, SystemLoadMonitor& loadMonitor, juce::PropertiesFile& settings);
    ~MainWindow() override;

    /** The zoom factors that zoom in and zoom out step through, smallest first. */
    static const std::vector<float>& zoomSteps() noexcept;

    /** Sets the zoom, held within 0.75..2.0 and to what the window's display is wide enough for
        (0.75 wins over a display too narrow for it); the zoom is stored. A window no larger than
        the old zoom needed takes the new zoom's size (zooming out gives back what zooming in
        took); a larger one only grows to fit. Either from its top-left corner, as far as its
        display allows. */
    void setZoom (float newZoom);
    /** The next zoom step up or down from the zoom; nothing at either end. */
    void zoomBy (bool in);
    /** The content scale for the window's size: the zoom, or larger when the window is larger
        than the zoom needs in both directions. */
    void updateZoomFromSize (bool relayout);
    /** 0 compact, 1 normal, 2 tall: the window takes the page's height for it. */
    void setStripStep (int step);
    /** A window taller than the page becomes the page's height; never taller. */
    void fitHeightToPage();
    /** 1088 x 657 at zoom 1.0; in full screen, once full screen has been left. */
    void restoreDefaultSize();

    void resized() override;
    void closeButtonPressed() override;

    /** The application's quit request; the close button asks it. */
    std::function<void()> onQuitRequest;

    MainComponent& getMainComponent() const noexcept;
    float getZoom() const noexcept { return zoom; }
    float getContentScale() const noexcept { return contentScale; }
    int getExtraHeight() const noexcept { return extraHeight; }
    ScaledHolder* getHolder() const noexcept { return holder; }
    WindowSizeConstrainer& getSizeConstrainer() noexcept { return constrainer; }

    /** Moves the window, as little as it can, into the user area of the display that holds most
        of it (or of that display); nothing in full screen. */
    void keepOnDisplay (std::optional<juce::Displays::Display> display = std::nullopt);

    /** The display holding the largest part of the window (the later one of equals), if any. */
    std::optional<juce::Displays::Display> findDisplay() const;
    static std::optional<juce::Displays::Display> findDisplayFor (juce::Rectangle<int> windowArea);

    /** The content's height need at zoom 1.0: header, notice and snapshot rows and one page of
        strips. */
    int pageHeight() const;

private:
    void applySizeLimits();
    /** The size the zoom needs at the window's height: the smallest width and height, widened
        to what the page shown at that height needs. */
    juce::Point<int> fittedSize();
    int widthForHeight (int windowHeight);
    void clipToDisplay();
    static juce::Rectangle<int> clippedToDisplay (juce::Rectangle<int> windowArea);
    void setSizeKeepingTopLeft (int width, int height);
    bool inFullScreen();
    void widenBy (int px);
    void fullScreenChanged (bool entering);

    juce::PropertiesFile& settings;
    HostController& controller;
    ScaledHolder* holder = nullptr;
    WindowSizeConstrainer constrainer;
    float zoom = 1.0f;
    float contentScale = 1.0f;
    int extraHeight = 0;
    // The height widenBy asked for, until the window manager's answer shows it: a configure
    // event sent before the request carries the old height, which is not the user's.
    int heightAskedFor = 0;
    juce::uint32 heightAskedAt = 0;
    bool askingForHeight = false;
    bool ready = false;
    bool restoreAfterFullScreen = false;
    std::shared_ptr<void> fullScreenObservation;
    // The window's edges, which resize it without a title bar; hidden in full screen.
    std::unique_ptr<WindowEdgeResizer> edgeResizer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
