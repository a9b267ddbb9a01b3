/*
 * Lays out and runs the program's main view: a header, the device row, optional snapshot and page
 * bars, and a scrolling list of channel strips shown one page at a time. updateShown decides which
 * channels are listed and keeps two matching tables, shownChannels from position to channel and
 * shownPositions from channel to position or -1. The layout, the page bar and the strips'
 * visibility all read these tables with page and channelsPerPage. resized gives every listed strip
 * its place whatever its page, so turning a page only changes visibility. Anything that alters the
 * list, the page size or the strip height has to run resized again.
 */
#include "ui/MainComponent.h"

#include "BinaryData.h"
#include "controller/HostController.h"
#include "ui/DeviceBar.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Heights of the rows below the header; resized puts one rowGap in front of each row it shows.
    constexpr int deviceBarHeight = 63;
    constexpr int snapshotBarHeight = 44;
    constexpr int pageBarHeight = 26;
    constexpr int rowGap = 8;

    bool isValidPageSize (int n) noexcept
    {
        // The page sizes setChannelsPerPage accepts; the last one puts all channels on a single
        // page.
        return n == 8 || n == 12 || n == 24 || n == MainComponent::channelCount;
    }

    int pagesFor (int shown, int perPage) noexcept
    {
        // Rounds up: 25 channels at 12 a page make 3 pages. An empty list still counts as 1 page,
        // so callers may divide by the result and clamp to pages - 1.
        return std::max ((shown + perPage - 1) / perPage, 1);
    }

    /** The header's version text: "v" and the version this program was built as. */
    juce::String versionText()
    {
        return juce::String ("v") + JUCE_APPLICATION_VERSION_STRING;
    }

    /** A piece of the given size centred in a slice; it keeps its size even where the slice is
        smaller. */
    juce::Rectangle<int> centredIn (juce::Rectangle<int> slice, int width, int height)
    {
        // The offset goes negative when the piece is larger: 150 px centred in a slice of 100
        // starts 25 px to its left.
        return { slice.getX() + (slice.getWidth() - width) / 2, slice.getY() + (slice.getHeight() - height) / 2, width, height };
    }

    bool channelInUse (const ChannelSlot& slot)
    {
        // An entry in the plugin list doesn't count by itself; it must hold a component. A routed
        // input or output, or a link to the channel above, also makes the channel count as used.
        const auto hasPlugin = std::any_of (slot.plugins.begin(), slot.plugins.end(), [] (const PluginEntry& entry)
                                            { return entry.component.has_value(); });

        return hasPlugin || slot.inputChannel.has_value() || slot.outputChannel.has_value() || slot.inputFromAbove;
    }
} // namespace

//==============================================================================
MainComponent::PageBar::PageBar (MainComponent& o)
    : owner (o)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

MainComponent::PageBar::~PageBar() = default;

void MainComponent::PageBar::mouseDown (const juce::MouseEvent& e)
{
    const auto pages = owner.pageCount();
    // Keeps the division valid for a bar that has no width yet.
    const auto width = std::max (getWidth(), 1);
    // The bar is split into equal parts, ignoring the gaps paint leaves between tabs, so a click
    // in a gap still opens a page. At 400 px and 4 pages, x = 250 gives 2.5 and so page index 2.
    const auto p = (int) ((double) e.x / (double) width * (double) pages);
    // A press may land on the edge of the bar, and showPage doesn't check its argument, so the
    // range is enforced here.
    owner.showPage (std::clamp (p, 0, pages - 1));
}

void MainComponent::PageBar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (Theme::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 9.0f);
    g.setColour (Theme::strokeSubtle);
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 9.0f, 1.0f);

    const auto& shown = owner.shownChannels;
    const auto n = (int) shown.size();

    // With no channels listed yet, only the empty frame is drawn.
    if (n == 0)
        return;

    const auto pages = owner.pageCount();
    const auto inner = juce::Rectangle<float> (3.0f, 3.0f, std::max (w - 6.0f, 0.0f), std::max (h - 6.0f, 0.0f));
    // Width of one tab once the 4 px gaps are taken out: a bar of 412 px has 406 inside its
    // border, and 4 pages get 394 / 4 = 98.5 each.
    const auto tab = (inner.getWidth() - 4.0f * (float) (pages - 1)) / (float) pages;

    g.setFont (Theme::font (11.0f, true, 1.0f));

    for (int p = 0; p < pages; ++p)
    {
        const auto area = juce::Rectangle<float> (inner.getX() + (float) p * (tab + 4.0f), inner.getY(), tab, inner.getHeight());
        const auto text = tabText (p);

        if (p == owner.page)
        {
            g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x24));
            g.fillRoundedRectangle (area, 5.0f);
            g.setColour (Theme::accent);
        }
        else
        {
            g.setColour (Theme::textSecondary);
        }

        g.drawText (text, area, juce::Justification::centred, true);
    }
}

// The label gives the numbers of the page's first and last channels, not their positions. If only
// channels 0, 4 and 9 are listed, a page holding them reads 1 to 10 although it has three strips.
// The clamps keep a short last page, or a page past the end, within the list.
juce::String MainComponent::PageBar::tabText (int p) const
{
    const auto& shown = owner.shownChannels;
    const auto n = (int) shown.size();
    const auto perPage = owner.channelsPerPage;

    if (n == 0)
        return {};

    const auto first = shown[(size_t) std::clamp (p * perPage, 0, n - 1)];
    const auto last = shown[(size_t) std::clamp (std::min ((p + 1) * perPage, n) - 1, 0, n - 1)];
    return juce::String (first + 1) + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 ")) + juce::String (last + 1);
}

//==============================================================================
MainComponent::StripsHolder::StripsHolder() = default;
MainComponent::StripsHolder::~StripsHolder() = default;

void MainComponent::StripsHolder::paint (juce::Graphics& g)
{
    // JUCE paints a component before its children, so what is drawn here lies behind the strips
    // and shows only in the gaps between them.
    if (onPaint)
        onPaint (g);
}

//==============================================================================
MainComponent::MainComponent (HostController& c, SystemLoadMonitor& loadMonitor)
    : controller (c)
    , helpTooltips (nullptr, 600)
    , cpuMeter (loadMonitor, c)
    , tempoDisplay (c)
    , transportButton (c)
    , snapshotBar (c)
{
    // Created before setSize below, because that call runs resized, which uses the overlay without
    // a null check.
    lockOverlay = std::make_unique<LockOverlay> (juce::translate ("Locked"));
    addChildComponent (*lockOverlay);

    logo = Theme::makeLogo (BinaryData::HeaderLogo_png, BinaryData::HeaderLogo_pngSize, false);
    dayLogo = Theme::makeLogo (BinaryData::HeaderLogo_png, BinaryData::HeaderLogo_pngSize, true);

    // Runs resized while there are no strips and the position tables are empty; the size checks
    // there are what makes this early call work.
    setSize (baseWidth, baseHeight);
    setOpaque (true);

    menuButton.setTooltip (juce::translate ("Menu"));
    menuButton.setTitle (juce::translate ("Menu"));
    menuButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    menuButton.onClick = [this]
    { showApplicationMenu(); };
    // Added hidden, as is the undo button below. resized gives room only to header buttons that
    // are visible, so a change of their visibility needs a new layout.
    addChildComponent (menuButton);

    // NEEDS_TRANS only marks the text for the translation files; the translation itself happens in
    // setUpWindowButton.
    setUpWindowButton (minimiseButton, NEEDS_TRANS ("Minimize"), onMinimise);
    setUpWindowButton (defaultSizeButton, NEEDS_TRANS ("Default Size"), onDefaultSize);
    setUpWindowButton (fullScreenButton, NEEDS_TRANS ("Enter Full Screen"), onToggleFullScreen);

    addAndMakeVisible (cpuMeter);
    addChildComponent (tempoDisplay);
    // The callback is tested when it is called, not now, so the owner may set it after
    // construction. The other forwarding lambdas here work the same way.
    tempoDisplay.onHide = [this]
    {
        if (onToggleTempo)
            onToggleTempo();
    };

    transportButton.setTitle (juce::translate ("Start or stop"));
    transportButton.setComponentID ("transport");
    transportButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (transportButton);

    rehearsalButton.setTitle (juce::translate ("Rehearsal mode"));
    rehearsalButton.setTooltip (juce::translate ("Rehearsal mode: the engine keeps running while plugins are added, replaced and moved and the routing is changed. Works only while the engine is running, and stopping it turns it off. Not for a show."));
    rehearsalButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    rehearsalButton.onClick = [this]
    { toggleRehearsal(); };
    addAndMakeVisible (rehearsalButton);

    appearanceButton.semibold = true;
    appearanceButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    appearanceButton.onClick = [this]
    {
        if (onToggleAppearance)
            onToggleAppearance();
    };
    addAndMakeVisible (appearanceButton);
    updateAppearanceButton();

    undoButton.semibold = true;
    undoButton.setTitle (juce::translate ("Undo"));
    undoButton.setTooltip (juce::translate ("Undo: takes back the last change to the plugins - one put in, replaced, taken out or moved"));
    undoButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    undoButton.onClick = [this]
    { undoLastEdit(); };
    addChildComponent (undoButton);

    DeviceBar::setUp (*this);

    for (auto* label : { &deviceRateLabel, &latencyLabel })
    {
        label->setFont (Theme::font (10.0f));
        // Without the label's default border the small text fits the 12 px row that resized gives
        // it and starts level with the box above.
        label->setBorderSize ({});
        label->setJustificationType (juce::Justification::centredLeft);
    }

    for (auto* child : std::initializer_list<juce::Component*>{ &deviceBox, &refreshButton, &driverSettingsButton, &sampleRateBox, &bufferBox, &deviceRateLabel, &latencyLabel })
        addAndMakeVisible (child);

    // The ellipsis isn't ASCII, so the bytes are marked as UTF-8; juce::String expects plain ASCII
    // from an ordinary literal.
    openButton.setTooltip (juce::translate (juce::CharPointer_UTF8 ("Open Session\xe2\x80\xa6")));
    openButton.setTitle (juce::translate (juce::CharPointer_UTF8 ("Open Session\xe2\x80\xa6")));
    openButton.onClick = [this]
    { openSession(); };
    saveAsButton.setTooltip (juce::translate (juce::CharPointer_UTF8 ("Save Session As\xe2\x80\xa6")));
    saveAsButton.setTitle (juce::translate (juce::CharPointer_UTF8 ("Save Session As\xe2\x80\xa6")));
    saveAsButton.onClick = [this]
    { saveSessionAs(); };
    saveButton.setTooltip (juce::translate ("Save: overwrites the current session file"));
    saveButton.setTitle (juce::translate ("Save"));
    saveButton.onClick = [this]
    { saveSession(); };

    for (auto* button : { &openButton, &saveAsButton, &saveButton })
    {
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (button);
    }

    addAndMakeVisible (snapshotBar);
    addAndMakeVisible (pageBar);

    // All strips are made once, hidden, and kept. Paging and hiding unused channels never create
    // or delete one, so an index into strips is always the channel number.
    for (int channel = 0; channel < channelCount; ++channel)
    {
        auto* strip = strips.add (new ChannelStripComponent (controller, channel));
        stripsHolder.addChildComponent (strip);

        strip->onTrimDrag = [this] (juce::Component& meter, float dB, bool input)
        { showTrimReadout (meter, dB, input); };
        strip->onTrimDragEnd = [this]
        { trimReadoutDone(); };
        strip->onToggleRouting = [this]
        {
            if (onToggleRouting)
                onToggleRouting();
        };
        strip->onChannelHeight = [this] (int step)
        {
            if (onChannelHeight)
                onChannelHeight (step);
        };
    }

    stripsHolder.onPaint = [this] (juce::Graphics& g)
    { paintLinkBands (g); };

    // False leaves the holder's lifetime to this class, since it is a member; the viewport must
    // not delete it.
    viewport.setViewedComponent (&stripsHolder, false);
    // True passes on the mouse events of nested children as well, so the viewport's dragger also
    // sees a drag that starts on a strip.
    stripsHolder.addMouseListener (&viewport.dragger, true);
    // Only vertical scrolling: resized fits the strips to the visible width.
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    addChildComponent (trimReadout);

    controller.addChangeListener (this);

    refresh();

    showPage (page);
    pageBar.repaint();

    startTimer (tickMs);
}

MainComponent::~MainComponent()
{
    // The controller is only referenced here and may go on sending changes, so it must not keep a
    // pointer to this object.
    controller.removeChangeListener (this);
    // The holder stores a bare pointer to the dragger; it is taken out before either of the two is
    // destroyed.
    stripsHolder.removeMouseListener (&viewport.dragger);
}

void MainComponent::setUpWindowButton (SymbolButton& button, const char* text, std::function<void()>& action)
{
    button.semibold = true;
    button.repaint();
    button.setTooltip (juce::translate (text));
    button.setTitle (juce::translate (text));
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Captures a reference to the caller's function object, not a copy. A callback assigned later
    // is therefore the one that runs, but the object passed in must outlive the button.
    button.onClick = [&action]
    {
        if (action)
            action();
    };
    addAndMakeVisible (button);
}

void MainComponent::dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&)
{
    // JUCE calls this when a drag ends, dropped on a target or not, so the shared id can't survive
    // a cancelled drag. The repaint then redraws the strips without it.
    ChannelStripComponent::draggedPluginUid = 0;
    repaint();
}

//==============================================================================
int MainComponent::stripHeight() noexcept
{
    // Read afresh on each call, so a new height factor takes effect at the next layout. A factor
    // of 1 gives 51 px, 1.2 gives 61.
    return juce::roundToInt (51.0f * ChannelStripComponent::heightFactor());
}

int MainComponent::logoBlockWidth()
{
    const auto version = versionText();

    if (version.isEmpty())
        return 99;

    // A version text 40 px wide gives 40 + 2 + 98.67, rounded to 141. resized starts the header
    // buttons 18 px to the right of this.
    return juce::roundToInt (Theme::font (13.0f).getStringWidthFloat (version) + 2.0f + 296.0f / 3.0f);
}

int MainComponent::pageCount() const noexcept
{
    return pagesFor ((int) shownChannels.size(), channelsPerPage);
}

void MainComponent::resized()
{
    const auto W = getWidth();
    const auto H = getHeight();

    lockOverlay->setBounds (0, 0, W, H);

    // Children added after the overlay would otherwise lie above it. False brings it forward
    // without moving the keyboard focus.
    if (lockOverlay->isVisible())
        lockOverlay->toFront (false);

    // Header: its pieces from the right end.
    const auto headerH = std::min (H, headerHeight);
    auto area = juce::Rectangle<int> (16, 8, std::max (W - 32, 0), std::max (headerH - 16, 0));

    // Cuts a slice off the right end, at most what is left. In a narrow window slices shrink down
    // to 0, while centredIn keeps each piece at its full size.
    const auto takeRight = [&area] (int width)
    { return area.removeFromRight (std::max (std::min (width, area.getWidth()), 0)); };

    transportButton.setBounds (centredIn (takeRight (150), 150, 38));
    takeRight (34);

    const auto meterWidth = cpuMeter.preferredWidth();
    cpuMeter.setBounds (centredIn (takeRight (meterWidth), meterWidth, 34));

    tempoDisplay.setVisible (tempoShown);

    if (tempoShown)
    {
        takeRight (10);
        const auto tempoWidth = tempoDisplay.preferredWidth();
        tempoDisplay.setBounds (centredIn (takeRight (tempoWidth), tempoWidth, 34));
    }

    // The right-hand boundary for the buttons: the leftmost of the pieces placed so far.
    const auto rightLimit = tempoShown ? tempoDisplay.getX() : cpuMeter.getX();

    // The header buttons after the logo block, squeezed when the room runs short.
    const auto L = logoBlockWidth();
    std::vector<juce::Component*> buttons;

    for (auto* button : std::initializer_list<juce::Component*>{ &menuButton, &minimiseButton, &defaultSizeButton, &fullScreenButton, &appearanceButton, &rehearsalButton, &undoButton })
        if (button->isVisible())
            buttons.push_back (button);

    const auto n = (int) buttons.size();
    // The 30 px are the 18 before the first button and 12 kept clear in front of the right-hand
    // pieces.
    const auto available = rightLimit - L - 30;
    auto b = 34;
    auto gap = 6;

    // Gaps shrink first, then the buttons. Seven buttons need 274 px: with 250 the gap falls to 2
    // and the width stays 34; with 220 the gap is 2 and the width (220 - 12) / 7 = 29. Gaps stop
    // at 2 and widths at 24.
    if (n > 0 && 34 * n + 6 * (n - 1) > available)
    {
        if (n >= 2)
        {
            gap = std::clamp ((available - 34 * n) / (n - 1), 2, 6);
            b = std::clamp ((available - gap * (n - 1)) / n, 24, 34);
        }
        else
        {
            b = std::clamp (available, 24, 34);
        }
    }

    // Puts the middle of the 30 px buttons at half the header's height: for a header of 60 it
    // gives 22 - 7 = 15, and 15 more is 30.
    const auto buttonY = std::max (headerH - 16, 0) / 2 - 7;
    auto x = L + 18;

    for (auto* button : buttons)
    {
        button->setBounds (x, buttonY, b, 30);
        x += b + gap;
    }

    // Below the header, the rows take what height is left, from the top.
    auto r = H - headerH;
    auto y = headerH;

    // Hands out the next row as its top and the height it really got. When the window is too low,
    // later rows come out shorter and finally 0 high, and y never passes the bottom.
    const auto take = [&r, &y] (int height)
    {
        const auto taken = std::min (r, height);
        const auto top = y;
        r -= taken;
        y += taken;
        return std::pair<int, int> (top, taken);
    };

    take (rowGap);
    const auto [y0, bandHeight] = take (deviceBarHeight);
    const auto bandBottom = y0 + std::max (bandHeight, 12);
    // Reference edge for the session buttons: the save button ends at R + 2, and each of the
    // others starts 66 px further left, which is 52 px of button and 14 of gap.
    const auto R = std::max (W - 32, 28);

    deviceBox.setBounds (30, y0 + 22, 320, 22);
    scanArea = { 30, y0 + 45, 320, 12 };
    refreshButton.setBounds (358, y0 + 25, 16, 16);
    driverSettingsButton.setBounds (380, y0 + 25, 16, 16);
    sampleRateBox.setBounds (433, y0 + 22, 130, 22);
    deviceRateLabel.setBounds (433, y0 + 45, 180, 12);
    bufferBox.setBounds (600, y0 + 22, 150, 22);
    latencyLabel.setBounds (600, y0 + 45, 300, 12);
    saveButton.setBounds (R - 50, y0 + 23, 52, 20);
    saveAsButton.setBounds (saveButton.getX() - 66, y0 + 23, 52, 20);
    openButton.setBounds (saveAsButton.getX() - 66, y0 + 23, 52, 20);

    const auto ob = openButton.getBottom();
    // Centres a 12 px line between the buttons and the bottom of the band. In a full band the
    // buttons end at y0 + 43 and the band at y0 + 63, so the line starts at y0 + 47. It spans from
    // the open button's left edge to the save button's right edge.
    sessionNameArea = { openButton.getX(), ob + (std::max (bandBottom, ob) - ob - 12) / 2, R - openButton.getX() + 2, 12 };

    // A hidden bar takes neither height nor gap, so the strips move up; the page bar below follows
    // the same rule.
    snapshotBar.setVisible (controller.snapshotsEnabled);

    if (controller.snapshotsEnabled)
    {
        take (rowGap);
        const auto [top, height] = take (snapshotBarHeight);
        snapshotBar.setBounds (16, top, std::max (W - 32, 0), height);
    }

    const auto pages = pageCount();
    pageBar.setVisible (pages >= 2);

    if (pages >= 2)
    {
        take (rowGap);
        const auto [top, height] = take (pageBarHeight);
        pageBar.setBounds (16, top, std::max (W - 32, 0), height);
    }

    take (rowGap);
    // One row is kept free at the bottom for each notice that has text, so the viewport ends above
    // them. A change in either text needs a new layout.
    const auto notices = (controller.shownStatus().isNotEmpty() ? noticeRowHeight : 0)
                         + (controller.deviceNotice.isNotEmpty() ? noticeRowHeight : 0);
    r -= std::min (r, notices);
    viewport.setBounds (16, y, std::max (W - 16, 2) - 2, std::max (r - 8, 0));

    // The strips holder and the rows of the page.
    const auto h = stripHeight();
    const auto pitch = h + rowGap;
    // Counts the rows of a full page, not of the current one, so the holder keeps its height when
    // a shorter last page is shown.
    const auto rows = std::max (std::min ((int) shownChannels.size(), channelsPerPage), 1);
    // Sized twice on purpose of order: the height decides whether the viewport needs its
    // scrollbar, and only then is the visible width known that the second call uses.
    stripsHolder.setSize (std::max (W - 32, 0), rows * pitch - rowGap);
    stripsHolder.setSize (std::max (viewport.getMaximumVisibleWidth() - 8, 0), stripsHolder.getHeight());

    // Strips on other pages are placed too, which is what lets showPage do without a layout. At 12
    // a page and a pitch of 59, position 14 gets row 2 and y = 118.
    for (int c = 0; c < channelCount && c < strips.size(); ++c)
    {
        const auto p = c < (int) shownPositions.size() ? shownPositions[(size_t) c] : -1;

        if (p >= 0)
            strips[c]->setBounds (0, (p % channelsPerPage) * pitch, stripsHolder.getWidth(), h);
    }
}

//==============================================================================
void MainComponent::updateStripVisibility()
{
    for (int c = 0; c < strips.size(); ++c)
    {
        // Channels count as unlisted while the table is still empty, before updateShown has first
        // run.
        const auto p = c < (int) shownPositions.size() ? shownPositions[(size_t) c] : -1;
        strips[c]->setVisible (p >= 0 && p / channelsPerPage == page);
    }
}

void MainComponent::updateShown()
{
    std::vector<int> list;

    for (int c = 0; c < channelCount; ++c)
        if (! hideUnusedStrips || (c < (int) controller.channels.size() && channelInUse (controller.channels[(size_t) c])))
            list.push_back (c);

    // If hiding unused strips would leave nothing, all channels are listed. From here on the list
    // is never empty, which the index arithmetic below relies on.
    if (list.empty())
        for (int c = 0; c < channelCount; ++c)
            list.push_back (c);

    // Nothing to do when the list is the same, which spares a layout and the call to onFitHeight.
    // The size test lets the very first run through.
    if (list == shownChannels && (int) shownPositions.size() == channelCount)
        return;

    // Remembers the first channel of the current page, so the view can stay near it after
    // positions have shifted. It must be read before shownChannels is replaced.
    const auto anchorIndex = page * channelsPerPage;
    const auto anchor = anchorIndex >= 0 && anchorIndex < (int) shownChannels.size() ? shownChannels[(size_t) anchorIndex] : 0;

    shownChannels = std::move (list);
    shownPositions.assign ((size_t) channelCount, -1);

    for (size_t k = 0; k < shownChannels.size(); ++k)
        shownPositions[(size_t) shownChannels[k]] = (int) k;

    const auto n = (int) shownChannels.size();
    auto hp = shownPositions[(size_t) anchor];

    // The remembered channel is no longer listed, so the number of listed channels before it gives
    // the position of the next one. With channel 12 gone from a list of 0, 3, 15 and 20 that is
    // position 2, channel 15.
    if (hp < 0)
        hp = (int) std::count_if (shownChannels.begin(), shownChannels.end(), [anchor] (int c)
                                  { return c < anchor; });

    const auto pages = pageCount();
    pageBar.setVisible (pages >= 2);
    // If no listed channel follows, the count equals n, so it is cut to the last position before
    // the page is worked out.
    page = std::clamp (std::min (n - 1, hp) / channelsPerPage, 0, std::max (pages - 1, 0));

    updateStripVisibility();
    pageBar.repaint();
    resized();
    repaint();

    // Called last, when the page, the bars and the strips already match the new list.
    if (onFitHeight)
        onFitHeight();
}

void MainComponent::showPage (int p)
{
    // Stored unchecked: callers must pass a page between 0 and pageCount() - 1, otherwise no strip
    // is visible.
    page = p;
    updateStripVisibility();
    pageBar.repaint();
}

void MainComponent::setChannelsPerPage (int count)
{
    // An unsupported count becomes 12 instead of being refused.
    const auto n = isValidPageSize (count) ? count : 12;

    if (n == channelsPerPage)
        return;

    const auto pages = pagesFor ((int) shownChannels.size(), n);
    // Finds the page that holds the channel now at the top, so it needs the old page size and must
    // come before the next assignment. Page 2 at 8 a page starts at position 16, which is page 1
    // at 12 a page.
    page = std::clamp (channelsPerPage * page / n, 0, std::max (pages - 1, 0));
    channelsPerPage = n;

    updateStripVisibility();
    pageBar.repaint();
    resized();
    repaint();
}

void MainComponent::stripHeightChanged()
{
    updateAppearanceButton();
    resized();

    for (auto* strip : strips)
    {
        strip->refresh();
        // Called outright because JUCE calls it only when the size changes, and strips that aren't
        // listed get no new bounds from the layout above.
        strip->resized();
    }

    repaint();
}

void MainComponent::setTempoShown (bool shown)
{
    if (shown == tempoShown)
        return;

    tempoShown = shown;
    // The layout itself shows or hides the tempo display and gives its room to the header buttons,
    // so the flag must be set first.
    resized();
    repaint();
}

//==============================================================================
void MainComponent::paintLinkBands (juce::Graphics& g)
{
    const auto& channels = controller.channels;

    // Starts at 1 because each step looks at a channel and the one above it.
    for (int c = 1; c < channelCount && c < strips.size() && c < (int) channels.size(); ++c)
    {
        const auto& lower = channels[(size_t) c];
        const auto& upper = channels[(size_t) c - 1];
        auto* u = strips[c - 1];
        auto* d = strips[c];

        // The band needs both strips in view. Where a page begins with a linked channel, its upper
        // neighbour is on the page before and nothing is drawn.
        if (! lower.inputFromAbove || ! u->isVisible() || ! d->isVisible())
            continue;

        const auto top = (float) u->getBottom();
        const auto gapH = (float) d->getY() - top;
        const auto ux = (float) u->getX();
        const auto uw = (float) u->getWidth();

        // An opaque base for the gap; the translucent colours that follow are blended over it.
        g.setColour (Theme::panel);
        g.fillRect (ux, top, uw, gapH);

        // A coloured upper channel lends the band 28 per cent of its hue; otherwise it gets a
        // faint accent tint.
        if (upper.colour > 0)
            g.setColour (Theme::panel.interpolatedWith (ChannelStripComponent::hueOf (upper.colour), 0.28f));
        else
            g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x24));

        g.fillRect (ux + 10.0f, top, 32.0f, gapH);

        g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x8c));
        g.fillRect (ux, top, 1.0f, gapH);
        g.fillRect (ux + uw - 1.0f, top, 1.0f, gapH);

        if (controller.engine.compensationOn && lower.compensated)
        {
            auto most = false;

            // The graph may be absent, in which case the marks keep the warning colour. The flag
            // is an atomic read with relaxed order, which is enough as it only selects a colour
            // and no other data depends on it.
            if (const auto* graph = controller.engine.graph.get())
                for (const auto& strip : graph->strips)
                    if (strip != nullptr && strip->route.slot == c && strip->slowest.load (std::memory_order_relaxed))
                        most = true;

            g.setColour ((most ? Theme::danger : Theme::warning).withAlpha ((juce::uint8) 0xd9));
            // The two marks sit inside the 32 px tint, at its left and right edges: 10 to 12.5 and
            // 39.5 to 42.
            g.fillRect (ux + 10.0f, top, 2.5f, gapH);
            g.fillRect (ux + 39.5f, top, 2.5f, gapH);
        }

        // Drawn last, so the 3 px edges cover the 1 px accent lines. Both channels must be
        // excluded; one alone leaves the band as it is.
        if (upper.excludedFromSnapshots && lower.excludedFromSnapshots)
        {
            g.setColour (Theme::danger.withAlpha ((juce::uint8) 0xe6));
            g.fillRect (ux, top, 3.0f, gapH);
            g.fillRect (ux + uw - 3.0f, top, 3.0f, gapH);
        }
    }
}

//==============================================================================
void MainComponent::showTrimReadout (juce::Component& meter, float dB, bool input)
{
    // The meter lies deep inside a strip, so its bounds are converted to this component's
    // coordinates, in which the readout is placed.
    trimReadout.show (*this, getLocalArea (&meter, meter.getLocalBounds()), dB, input);
}

void MainComponent::trimReadoutDone()
{
    // The readout isn't hidden at once when the drag ends; it is left to its own timer.
    trimReadout.startHideTimer();
}
