#include "ui/MainWindow.h"

#include "app/Settings.h"
#include "base/AppVariant.h"
#include "platform/Native.h"
#include "ui/MainComponent.h"
#include "ui/ScaledHolder.h"
#include "ui/Theme.h"
#include "ui/WindowEdgeResizer.h"

#include <algorithm>
#include <cmath>

namespace
{
    const std::vector<float> zoomSteps{ 0.75f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f, 1.75f, 2.0f };

    constexpr float lowestZoom = 0.75f;
    constexpr float highestZoom = 2.0f;
    constexpr int largestSide = 100000;
    // Kept free below a display's height: room for the desktop's own bars.
    constexpr int displayHeadroom = 32;

    /** Nearest whole pixel, halves to even, of a single-precision value; held within int. */
    int roundPixels (float value)
    {
        if (! std::isfinite (value))
            return value > 0.0f ? largestSide : 0;

        return (int) std::nearbyint (std::clamp (value, -1.0e9f, 1.0e9f));
    }

    float stripFactor (int step)
    {
        static constexpr float factors[] = { 0.85f, 1.0f, 1.3f };
        return factors[std::clamp (step, 0, 2)];
    }

    int stripRowHeight (int step)
    {
        return roundPixels (51.0f * stripFactor (step)) + 8;
    }

    int minimumContentHeight (int step)
    {
        return roundPixels (51.0f * stripFactor (step)) + 175;
    }

    /** The zoom a stored or asked-for value stands for: within the zoom steps' range, 1.0 for
        a value that is not a number at all. */
    float heldZoom (float value)
    {
        return std::isfinite (value) ? std::clamp (value, lowestZoom, highestZoom) : 1.0f;
    }

    /** A zoom no wider than the display allows: the page is 1088 wide at zoom 1.0, and 0.75
        wins over a display too narrow for it. */
    float zoomForDisplay (float z, const juce::Displays::Display& display)
    {
        return std::max (lowestZoom, std::min (z, (float) display.userArea.getWidth() / (float) MainComponent::baseWidth));
    }
} // namespace

//==============================================================================
void MainWindow::WindowSizeConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds, const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);

    if (! widthForHeight)
        return;

    const auto needed = widthForHeight (bounds.getHeight());

    if (bounds.getWidth() >= needed)
        return;

    if (isStretchingLeft)
        bounds.setX (bounds.getX() - (needed - bounds.getWidth()));

    bounds.setWidth (std::max (needed, 0));
}

//==============================================================================
MainWindow::MainWindow (HostController& c, SystemLoadMonitor& loadMonitor, juce::PropertiesFile& s)
    : juce::DocumentWindow (AppVariant::name, Theme::background, juce::DocumentWindow::allButtons, false)
    , settings (s)
    , controller (c)
{
    // Off the desktop until its title bar is hidden: JUCE makes a window on the desktop anew at
    // each change of the title bar and of resizability, and shows it, so the window manager
    // would give it a frame first. JUCE keeps the first frame's size it reads and would place
    // the window that far up and left of where it is asked to be from then on.
    auto mainComponent = std::make_unique<MainComponent> (controller, loadMonitor);
    setUsingNativeTitleBar (true);
    Native::keepMenusOpen();

    mainComponent->setVisible (true);
    holder = new ScaledHolder (std::move (mainComponent), {}, ScaledHolder::Mode::fill);
    setContentOwned (holder, false);

    constrainer.widthForHeight = [this] (int height)
    { return widthForHeight (height); };
    setConstrainer (&constrainer);
    setResizable (true, false);
    // The hidden title bar takes the frame's resize border with it: the window's own edges
    // resize it, through the constrainer, so the page's width rule holds while dragging.
    edgeResizer = std::make_unique<WindowEdgeResizer> (*this, &constrainer);
    juce::Component::addAndMakeVisible (*edgeResizer);
    addToDesktop (getDesktopWindowStyleFlags());
    // Without decorations from the first mapping on.
    Native::hideTitleBar (*this, true);

    auto& main = getMainComponent();
    main.onMinimise = [this]
    { Native::minimise (*this); };
    main.onDefaultSize = [this]
    { restoreDefaultSize(); };
    main.onToggleFullScreen = [this]
    { Native::toggleFullScreen (*this); };
    main.onWidenWindow = [this] (int px)
    { widenBy (px); };
    main.onFitHeight = [this]
    { fitHeightToPage(); };

    zoom = contentScale = heldZoom ((float) Settings::read (settings, Settings::interfaceScale));

    // The window shows on the main display: a zoom stored on a wider one would make it wider
    // than this screen, its minimum size then pushing it off the edge.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        zoom = contentScale = zoomForDisplay (zoom, *display);

    holder->setScale (zoom);

    applySizeLimits();

    auto width = Settings::read (settings, Settings::windowWidth);
    auto height = Settings::read (settings, Settings::windowHeight);

    if (width <= 0)
        width = roundPixels (contentScale * (float) MainComponent::baseWidth);

    if (height <= 0)
        height = roundPixels (contentScale * (float) MainComponent::baseHeight);

    // The size is worked out whole before the window takes it: a stored size the screen then
    // cuts would otherwise reach the X server (whose sizes are 16-bit) and JUCE's painting.
    width = std::max (width, widthForHeight (height));
    const auto clipped = clippedToDisplay ({ getX(), getY(), width, height });
    setSize (clipped.getWidth(), clipped.getHeight());
    updateZoomFromSize (true);
    setVisible (true);
    // JUCE centres on the main display, and has none when the X server gives no screens.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        centreWithSize (getWidth(), getHeight());

    fullScreenObservation = Native::observeFullScreen (*this, [this] (bool entering)
                                                       { fullScreenChanged (entering); });

    ready = true;
}

MainWindow::~MainWindow()
{
    fullScreenObservation.reset();
    edgeResizer.reset();
    constrainer.widthForHeight = nullptr;
    setConstrainer (nullptr);
    clearContentComponent();
}

const std::vector<float>& MainWindow::zoomSteps() noexcept
{
    return ::zoomSteps;
}

MainComponent& MainWindow::getMainComponent() const noexcept
{
    return *static_cast<MainComponent*> (holder->content.get());
}

//==============================================================================
int MainWindow::pageHeight() const
{
    const auto& main = getMainComponent();
    const auto perPage = std::max (main.channelsPerPage, 1);
    const auto shown = (int) main.shownChannels.size();
    const auto pages = (perPage + shown - 1) / perPage;
    const auto rows = std::max (std::min (perPage, shown), 1);

    return (pages < 2 ? 133 : 167) + main.windowNoticeRowsHeight + main.snapshotRowHeight + rows * stripRowHeight (Theme::stripStep);
}

int MainWindow::widthForHeight (int windowHeight)
{
    const auto border = getContentComponentBorder();
    const auto contentHeight = (float) (windowHeight - border.getTopAndBottom());
    const auto scale = std::max (contentHeight / (float) pageHeight(), zoom);
    return std::min (largestSide, border.getLeftAndRight() + roundPixels (scale * (float) MainComponent::baseWidth));
}

juce::Point<int> MainWindow::fittedSize()
{
    const auto border = getContentComponentBorder();
    const auto minimumWidth = roundPixels ((float) MainComponent::baseWidth * zoom) + border.getLeftAndRight();
    const auto minimumHeight = roundPixels ((float) minimumContentHeight (Theme::stripStep) * zoom) + border.getTopAndBottom();
    return { std::max (minimumWidth, widthForHeight (getHeight())), minimumHeight };
}

void MainWindow::applySizeLimits()
{
    const auto border = getContentComponentBorder();
    const auto minimumWidth = roundPixels ((float) MainComponent::baseWidth * zoom) + border.getLeftAndRight();
    const auto minimumHeight = roundPixels ((float) minimumContentHeight (Theme::stripStep) * zoom) + border.getTopAndBottom();

    constrainer.setSizeLimits (minimumWidth, minimumHeight, std::max (largestSide, minimumWidth), std::max (largestSide, minimumHeight));
}

std::optional<juce::Displays::Display> MainWindow::findDisplay() const
{
    return findDisplayFor (getScreenBounds());
}

std::optional<juce::Displays::Display> MainWindow::findDisplayFor (juce::Rectangle<int> windowArea)
{
    std::optional<juce::Displays::Display> found;
    juce::int64 largest = -1;

    // The later of two equal overlaps wins, so with no overlap at all the last display is taken.
    // The user area stands for the display's whole area: on X11 JUCE gives each display its
    // total area as its user area, and keeps that one intact where displays overlap.
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        const auto overlap = display.userArea.getIntersection (windowArea);
        const auto area = (juce::int64) overlap.getWidth() * (juce::int64) overlap.getHeight();

        if (area >= largest)
        {
            largest = area;
            found = display;
        }
    }

    return found;
}

juce::Rectangle<int> MainWindow::clippedToDisplay (juce::Rectangle<int> area)
{
    if (const auto display = findDisplayFor (area))
    {
        const auto user = display->userArea;
        area.setSize (std::min (area.getWidth(), std::max (0, user.getWidth())),
                      std::min (area.getHeight(), std::max (0, user.getHeight() - displayHeadroom)));
    }

    return area;
}

void MainWindow::clipToDisplay()
{
    const auto clipped = clippedToDisplay (getScreenBounds());
    setSize (clipped.getWidth(), clipped.getHeight());
}

void MainWindow::keepOnDisplay (std::optional<juce::Displays::Display> display)
{
    if (inFullScreen())
        return;

    if (! display.has_value())
        display = findDisplay();

    if (! display.has_value())
        return;

    const auto user = display->userArea;
    const auto bounds = getScreenBounds();
    const auto x = std::max (user.getX(), std::min (bounds.getX(), user.getRight() - bounds.getWidth()));
    const auto y = std::max (user.getY(), std::min (bounds.getY(), user.getBottom() - bounds.getHeight()));

    if (x != bounds.getX() || y != bounds.getY())
        setTopLeftPosition (x, y);
}

void MainWindow::setSizeKeepingTopLeft (int width, int height)
{
    setBounds (getX(), getY(), width, height);
}

bool MainWindow::inFullScreen()
{
    return Native::isFullScreen (*this);
}

//==============================================================================
void MainWindow::updateZoomFromSize (bool relayout)
{
    if (holder == nullptr)
        return;

    const auto border = getContentComponentBorder();
    const auto contentWidth = (float) (getWidth() - border.getLeftAndRight());
    const auto contentHeight = (float) (getHeight() - border.getTopAndBottom());
    const auto scale = std::min (std::max (contentWidth / (float) MainComponent::baseWidth, zoom),
                                 std::max (contentHeight / (float) pageHeight(), zoom));

    if (std::abs (scale - contentScale) < 0.0001f)
        return;

    contentScale = scale;
    holder->scale = std::max (scale, 0.01f);

    if (relayout)
        holder->resized();

    applySizeLimits();
}

void MainWindow::setZoom (float newZoom)
{
    auto z = heldZoom (newZoom);
    const auto display = findDisplay();

    if (display.has_value())
        z = zoomForDisplay (z, *display);

    // A window no larger than its zoom needs follows the zoom both ways, so that zooming out or
    // back to actual size gives back what zooming in took; a window the user made larger keeps
    // its size until the zoom needs more.
    const auto fitted = fittedSize();
    const auto followsWidth = getWidth() <= fitted.x;
    const auto followsHeight = getHeight() <= fitted.y;

    zoom = z;
    // The limits follow the zoom even when the content scale stays: a window zoomed out must be
    // free to shrink to the new zoom's size.
    applySizeLimits();
    updateZoomFromSize (true);

    if (! inFullScreen())
    {
        const auto height = followsHeight ? constrainer.getMinimumHeight() : std::max (constrainer.getMinimumHeight(), getHeight());
        const auto needed = std::max (constrainer.getMinimumWidth(), widthForHeight (height));
        const auto width = followsWidth ? needed : std::max (needed, getWidth());
        setSizeKeepingTopLeft (width, height);
        // Grown from its top-left corner, it may reach past the display's edge: it moves back
        // onto the display it was on.
        keepOnDisplay (display);
        updateZoomFromSize (true);
    }

    if (ready)
        Settings::write (settings, Settings::interfaceScale, (double) zoom);
}

void MainWindow::zoomBy (bool in)
{
    if (in)
    {
        for (auto step : ::zoomSteps)
            if (step > zoom + 0.01f)
                return setZoom (step);
    }
    else
    {
        for (auto step = ::zoomSteps.rbegin(); step != ::zoomSteps.rend(); ++step)
            if (*step < zoom - 0.01f)
                return setZoom (*step);
    }
}

void MainWindow::fitHeightToPage()
{
    if (! inFullScreen())
    {
        const auto target = std::max (getContentComponentBorder().getTopAndBottom() + roundPixels ((float) pageHeight() * contentScale),
                                      constrainer.getMinimumHeight());

        if (getHeight() > target)
            setSizeKeepingTopLeft (getWidth(), target);
    }

    updateZoomFromSize (true);
}

void MainWindow::setStripStep (int step)
{
    if (step == Theme::stripStep)
        return;

    Theme::stripStep = step;
    getMainComponent().stripHeightChanged();

    if (! inFullScreen())
    {
        const auto topLeft = getPosition();
        const auto minimumHeight = roundPixels ((float) minimumContentHeight (step) * zoom) + getContentComponentBorder().getTopAndBottom();
        setSize (getWidth(), std::max (getContentComponentBorder().getTopAndBottom() + roundPixels ((float) pageHeight() * contentScale), minimumHeight));
        clipToDisplay();
        setBounds (topLeft.x, topLeft.y, getWidth(), getHeight());
    }

    applySizeLimits();
    updateZoomFromSize (true);
}

void MainWindow::restoreDefaultSize()
{
    if (inFullScreen())
    {
        restoreAfterFullScreen = true;
        Native::toggleFullScreen (*this);
        return;
    }

    extraHeight = 0;
    setZoom (1.0f);

    const auto topLeft = getPosition();
    setSize (MainComponent::baseWidth, MainComponent::baseHeight);
    clipToDisplay();
    updateZoomFromSize (true);
    setBounds (topLeft.x, topLeft.y, getWidth(), getHeight());
}

void MainWindow::widenBy (int px)
{
    if (! ready || inFullScreen())
        return;

    auto change = roundPixels ((float) px * contentScale);

    if (change < 0)
    {
        change = -std::min (-change, extraHeight);
    }
    else if (const auto display = findDisplay())
    {
        const auto room = std::max (0, display->userArea.getBottom() - getBounds().getBottom());
        change = std::min (change, room);
    }

    extraHeight += change;
    heightAskedFor = getHeight() + change;
    heightAskedAt = juce::Time::getMillisecondCounter();
    const juce::ScopedValueSetter<bool> asking (askingForHeight, true);
    setSize (getWidth(), heightAskedFor);
}

//==============================================================================
void MainWindow::resized()
{
    updateZoomFromSize (false);
    juce::DocumentWindow::resized();
    updateZoomFromSize (true);

    if (edgeResizer != nullptr)
        edgeResizer->setBounds (getLocalBounds());

    // Until the window shows the height it was widened to (or a second has passed), another
    // height is a late answer to an earlier request: stored, it would lose the extra rows'
    // height from the user's own.
    constexpr juce::uint32 answerWaitMs = 1000;

    if (heightAskedFor != 0 && ! askingForHeight
        && (getHeight() == heightAskedFor || juce::Time::getMillisecondCounter() - heightAskedAt > answerWaitMs))
        heightAskedFor = 0;

    if (ready && ! inFullScreen() && (heightAskedFor == 0 || askingForHeight))
    {
        Settings::write (settings, Settings::windowWidth, getWidth());
        Settings::write (settings, Settings::windowHeight, getHeight() - extraHeight);
    }
}

void MainWindow::closeButtonPressed()
{
    if (onQuitRequest)
        onQuitRequest();
}

void MainWindow::fullScreenChanged (bool entering)
{
    auto& main = getMainComponent();
    main.fullScreen = entering;
    main.minimiseButton.setVisible (! entering);
    main.menuButton.setVisible (main.menuModel != nullptr);

    main.fullScreenButton.symbolName = entering ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right";
    main.fullScreenButton.repaint();
    const auto title = entering ? TRANS ("Exit Full Screen") : TRANS ("Enter Full Screen");
    main.fullScreenButton.setTooltip (title);
    main.fullScreenButton.setTitle (title);

    main.resized();

    // A window that fills the screen has no edges to drag.
    if (edgeResizer != nullptr)
        edgeResizer->setVisible (! entering);

    if (! entering)
    {
        Native::hideTitleBar (*this, true);

        if (std::exchange (restoreAfterFullScreen, false))
            restoreDefaultSize();
    }
}
