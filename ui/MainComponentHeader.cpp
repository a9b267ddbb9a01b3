// MainComponent's header: what it paints behind and over its children, how its free parts act
// as a title bar, and what the header's buttons do.

#include "ui/MainComponent.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/Native.h"
#include "plugins/PluginCatalog.h"
#include "ui/AboutComponent.h"
#include "ui/PopupClick.h"
#include "ui/ScaledHolder.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
    // 224/3 is about 74.67 pixels. The click width beside it is the next whole pixel up, 75,
    // because hit areas are integer rectangles.
    constexpr float logoWidth = 224.0f / 3.0f;
    constexpr int logoClickWidth = 75;

    juce::String versionLabel()
    {
        return juce::String ("v") + JUCE_APPLICATION_VERSION_STRING;
    }

    // The text is upper-cased here, after translation, so callers pass the ordinary translated
    // words. A caption too long for its area is cut off without an ellipsis.
    void drawFieldCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification)
    {
        g.setColour (Theme::textTertiary);
        g.setFont (Theme::font (10.0f, true, 0.4f));
        g.drawText (Loc::toUpper (text), area, justification, false);
    }

    /** The logo's click area, in the component's coordinates. */
    juce::Rectangle<int> logoClickArea (int width)
    {
        // Keeps the click area centred on the logo as paint() places it. At width 1088 the
        // available 1056 is capped at 75, so x is 16. At width 80 only 48 remain, (75 - 48) / 2
        // gives 13 and x becomes 3. The area itself stays 75 wide, and paint() shifts the drawn
        // logo by the same half difference.
        const auto x = 16 - (logoClickWidth - juce::jmin (juce::jmax (width - 32, 0), logoClickWidth)) / 2;
        return { x, 11, logoClickWidth, 32 };
    }

    /** A notice row at the window's bottom, empty when its notice is not shown: the device
        notice takes the top row of the rows area, the status message the bottom 38 px. */
    juce::Rectangle<int> noticeRow (const MainComponent& main, bool deviceRow)
    {
        const auto w = main.getWidth(), h = main.getHeight();
        // Capped at the component's height so the rows never start above its top edge.
        const auto rowsHeight = juce::jmin (h, main.noticeRowsHeight);
        // With height 733 and both notices up (76), the rows start at 657: the device row covers
        // 657 to 695 and the status row 695 to 733. With a single 38 px row both formulas give
        // that same row, so the notice text decides which one counts. mouseDown() and
        // getMouseCursor() both test against this result, so it has to stay in step with the order
        // in which paint() draws the rows.
        const auto rows = juce::Rectangle<int> (0, h - rowsHeight, w, rowsHeight);

        if (deviceRow)
            return main.controller.deviceNotice.isNotEmpty() ? rows.withHeight (juce::jmin (MainComponent::noticeRowHeight, rows.getHeight())) : juce::Rectangle<int>();

        return main.controller.shownStatus().isNotEmpty() ? rows.withTrimmedTop (juce::jmax (0, rows.getHeight() - MainComponent::noticeRowHeight)) : juce::Rectangle<int>();
    }
} // namespace

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.fillAll (Theme::background);

    // Header band: rehearsal wins over running.
    if (controller.rehearsal)
    {
        // The tint is more opaque in day mode, 0x6b or about 42 percent, than at night, 0x29 or
        // about 16 percent.
        g.setColour (Theme::rehearsal.withAlpha ((juce::uint8) (Theme::dayMode ? 0x6b : 0x29)));
        g.fillRect (0, 0, w, MainComponent::headerHeight);
    }
    else if (controller.running)
    {
        const auto colour = Theme::dayMode ? Theme::danger.darker (0.45f).withAlpha ((juce::uint8) 0x80)
                                           : Theme::danger.withAlpha ((juce::uint8) 0x2e);
        g.setColour (colour);
        g.fillRect (0, 0, w, MainComponent::headerHeight);
    }

    // The header and the device bar, when what is painted reaches them: a meter's or a strip's
    // repaint below them asks for none of it.
    if (g.getClipBounds().getY() < 127)
    {
        // Logo and version
        const auto lw = juce::jmin ((float) juce::jmax (w - 32, 0), logoWidth);
        // Day mode falls back to the normal logo when there is no day version, and nothing is
        // drawn when neither exists.
        auto* shownLogo = Theme::dayMode && dayLogo != nullptr ? dayLogo.get() : logo.get();

        if (shownLogo != nullptr)
            shownLogo->drawWithin (g, { 16.0f + (lw - logoWidth) / 2.0f, 11.0f, logoWidth, 32.0f }, juce::RectanglePlacement::centred, 1.0f);

        // The width left beside the logo inside the 16 px margins. At width 1088 that is 1056 -
        // 74.67, about 981. In a window too narrow for more than the logo it is 0, which makes the
        // gap 0 as well and leaves the version no width.
        const auto free = (float) juce::jmax (w - 32, 0) - lw;
        const auto gap = juce::jmin (free, 8.0f);
        const auto textX = 16.0f + lw + gap;
        const auto version = versionLabel();

        if (version.isNotEmpty())
        {
            const auto font = Theme::font (13.0f);
            g.setFont (font);
            g.setColour (Theme::textSecondary);
            g.drawText (version, juce::Rectangle<float> (textX, 27.0f, juce::jmin (free - gap, font.getStringWidthFloat (version) + 2.0f), 16.0f), juce::Justification::bottomLeft, false);
        }

        // The word sits at y 14 to 27, directly above the version at 27 to 43, and shares its left
        // edge.
        if (controller.proLink.enabled.load())
        {
            const auto font = Theme::font (10.0f, true);
            g.setFont (font);
            g.setColour (Theme::dayMode ? juce::Colour (0xff111110) : juce::Colour (0xffffffff));
            g.drawText ("ProLink", juce::Rectangle<float> (textX, 14.0f, font.getStringWidthFloat ("ProLink") + 2.0f, 13.0f), juce::Justification::centredLeft, false);
        }

        // Device-bar panel and its captions
        g.setColour (Theme::panel);
        g.fillRoundedRectangle (16.0f, 62.0f, (float) (w - 32), 63.0f, 14.0f);
        g.setColour (Theme::strokeSubtle);
        // The half-pixel offset centres the 1 px stroke on whole pixels, so the line stays sharp,
        // and the width shrinks by one more pixel to keep it inside the panel.
        g.drawRoundedRectangle (16.5f, 62.5f, (float) juce::jmax (w - 33, 0), 62.0f, 14.0f, 1.0f);

        drawFieldCaption (g, TRANS ("Device"), { 30, 68, 320, 51 }, juce::Justification::topLeft);
        // This caption and the next take their x from the boxes, so they follow whatever positions
        // the layout last gave them.
        drawFieldCaption (g, TRANS ("Sample Rate"), { sampleRateBox.getX(), 68, 130, 13 }, juce::Justification::topLeft);
        drawFieldCaption (g, TRANS ("Latency (Buffer)"), { bufferBox.getX(), 68, 150, 13 }, juce::Justification::topLeft);

        if (controller.engine.compensationOn)
        {
            const auto text = TRANS ("DC ON");
            const auto font = Theme::font (11.0f, true);
            const auto tagWidth = font.getStringWidthFloat (text) + 20.0f;
            const auto left = (float) bufferBox.getRight() + 12.0f;
            const auto right = (float) openButton.getX() - 12.0f;
            // Centres the tag between the buffer box and the Load button, 12 px clear of each.
            // With the box ending at 600 and the button starting at 800, the span is 612 to 788,
            // and a 60 px tag starts at 612 + (176 - 60) / 2 = 670.
            const juce::Rectangle<float> tag (left + (right - left - tagWidth) / 2.0f, (float) bufferBox.getY(), tagWidth, (float) bufferBox.getHeight());

            g.setColour (Theme::warning.withAlpha ((juce::uint8) 0x24));
            g.fillRoundedRectangle (tag, 5.0f);
            g.setColour (Theme::warning.withAlpha ((juce::uint8) 0x99));
            g.drawRoundedRectangle (tag.reduced (0.5f), 5.0f, 1.0f);
            g.setColour (Theme::warning);
            g.setFont (font);
            g.drawText (text, tag, juce::Justification::centred, true);
        }

        if (scanShown)
        {
            // A pulse of one second.
            const auto t = juce::Time::getMillisecondCounterHiRes() / 1000.0;
            // The absolute sine repeats every second, so alpha runs from 0.45 on the whole second
            // up to 1.0 on the half. The phase comes from the clock and not from a counter, so
            // uneven repaints do not change the pulse's speed.
            const auto alpha = 0.45 + 0.55 * std::abs (std::sin (juce::MathConstants<double>::pi * t));
            auto& catalog = PluginCatalog::shared();
            // The scan's progress is a fraction, so 0.37 shows as 37. Without a scan object the
            // text reads 100.
            const auto progress = catalog.vst3Scan != nullptr ? juce::roundToInt (100.0 * catalog.vst3Scan->progress.load()) : 100;

            g.setColour (Theme::warning.withAlpha ((juce::uint8) juce::roundToInt (alpha * 255.0)));
            g.setFont (Theme::font (10.0f));
            g.drawText (trf ("scanning vst... %1%", progress), scanArea, juce::Justification::centredLeft, false);
        }

        g.setColour (Theme::strokeSubtle);
        g.fillRect (sampleRateBox.getX() - 19, 74, 1, 38);
        g.fillRect (bufferBox.getX() - 19, 74, 1, 38);

        g.setColour (Theme::textTertiary);
        g.setFont (Theme::font (10.0f));
        const auto file = controller.sessionFile;
        g.drawText (file == juce::File() ? TRANS ("untitled session") : file.getFileNameWithoutExtension(), sessionNameArea, juce::Justification::centred, true);

        const std::pair<juce::Component*, juce::String> sessionCaptions[]{ { &openButton, TRANS ("Load") },
                                                                           { &saveAsButton, TRANS ("Save As") },
                                                                           { &saveButton, TRANS ("Save") } };

        // Each caption area is 8 px wider than its button on both sides, so a word longer than the
        // button is wide still has room while staying centred over it.
        for (auto& [button, caption] : sessionCaptions)
            drawFieldCaption (g, caption, { button->getX() - 8, 68, button->getWidth() + 16, 13 }, juce::Justification::centredTop);
    }

    // Notice rows, the device notice first.
    const auto rowsHeight = juce::jmin (h, noticeRowsHeight);
    // drawRow cuts its row off the top of this rectangle, so the order of the calls below sets the
    // order on screen. When there is no device notice, the status row moves up into the first
    // place.
    auto rows = juce::Rectangle<int> (0, h - rowsHeight, w, rowsHeight);

    const auto drawRow = [&] (const juce::String& text, juce::Colour colour, const juce::String& symbol)
    {
        const auto row = rows.removeFromTop (noticeRowHeight);
        g.setColour (colour.withAlpha ((juce::uint8) 0x24));
        g.fillRect (row);
        g.setColour (colour);
        g.fillRect (row.withHeight (juce::jmin (2, row.getHeight())));

        auto inner = row.withTrimmedTop (2);
        // The symbol gets up to 18 px after a 10 px inset and shrinks to nothing in a very narrow
        // row. At full size the text starts 10 + 18 + 8 = 36 px from the left.
        const auto symbolWidth = juce::jmax (0, juce::jmin (18, inner.getWidth() - 10));
        const auto symbolArea = juce::Rectangle<int> (row.getX() + 10, inner.getY(), symbolWidth, inner.getHeight());
        Native::drawSymbol (g, symbol, symbolArea.toFloat(), 13.0f, colour, false);

        const auto textLeft = symbolArea.getRight() + 8;
        const auto textArea = juce::Rectangle<int> (textLeft, inner.getY(), juce::jmax (0, row.getRight() - 10 - textLeft), inner.getHeight());
        g.setColour (Theme::textPrimary);
        g.setFont (Theme::font (12.5f));
        // Long notices wrap to two lines and may be squeezed to 90 percent of their width before
        // they are cut short.
        g.drawFittedText (text, textArea, juce::Justification::centredLeft, 2, 0.9f);
    };

    if (controller.deviceNotice.isNotEmpty())
        drawRow (controller.deviceNotice, Theme::warning, "exclamationmark.circle.fill");

    // The status message, else what a start is loading, else the notice that the setup is not
    // autosaved, which a click does not take away: it goes once an autosave is written.
    if (controller.showsLoading())
        drawRow (controller.shownStatus(), Theme::accent, "arrow.clockwise");
    else if (controller.shownStatus().isNotEmpty())
        drawRow (controller.shownStatus(), Theme::danger, "exclamationmark.triangle.fill");
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    // The outline marks only a running engine or a rehearsal. It is drawn here and not in paint()
    // so that the children cannot cover it.
    if (! controller.running && ! controller.rehearsal)
        return;

    // The radius is divided by the zoom, so the corners look the same at every zoom.
    auto zoom = 1.0f;

    // The lower limit keeps the divisions by zoom below from dividing by zero. At zoom 2 the
    // radius becomes 5 units here, which is 10 on the screen again.
    if (auto* holder = findParentComponentOfClass<ScaledHolder>())
        zoom = juce::jmax (0.01f, holder->scale);

    // The height includes the notice rows, so the outline encloses them too.
    const auto w = getWidth(), h = getHeight();

    // Nothing to do for a repaint that lies wholly inside the outline, clear of its line and
    // corners: a meter's, a strip's.
    if (juce::Rectangle<int> (1, 53, w - 2, h - 54).reduced (juce::roundToInt (10.0f / zoom) + 3).contains (g.getClipBounds()))
        return;

    g.setColour (controller.rehearsal ? Theme::rehearsal : Theme::danger);
    // The 2 px stroke is centred on this rectangle, so it covers x 0 to 2 and y 52 to 54, the
    // header's last two pixels. The early return above uses the same rectangle, reduced by the
    // radius plus 3: 13 px at zoom 1. Changing the radius or the stroke here means changing that
    // margin too, or partial repaints would leave gaps in the line.
    g.drawRoundedRectangle (1.0f, 53.0f, (float) juce::jmax (w - 2, 0), (float) juce::jmax (juce::jmax (h - 52, 0) - 2, 0), 10.0f / zoom, 2.0f);
}

//==============================================================================
void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto w = getWidth();
    const auto x = e.x, y = e.y;

    // Tested before the logo, so a pop-up click on the logo opens this menu and not the About box.
    if (isPopupClick (e) && x >= 0 && x < w && y < headerHeight)
    {
        // Each branch that handles the press itself clears the flag, so that the mouseDrag() calls
        // that follow do not move the window with a stale drag start.
        dragging = false;
        juce::PopupMenu menu;
        // The menu is shown asynchronously and its action runs after this method has returned,
        // possibly when the component is gone, hence the SafePointer. The item is greyed out
        // without a callback and ticked while the tempo is shown.
        menu.addItem (TRANS ("Show Tempo"), onToggleTempo != nullptr, tempoShown, [safe = SafePointer<MainComponent> (this)]
                      {
                          if (safe != nullptr && safe->onToggleTempo)
                              safe->onToggleTempo(); });
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ e.getScreenX(), e.getScreenY(), 1, 1 }));
        return;
    }

    // The logo lies inside the header, so it has to be tested before the drag below. A press on it
    // therefore never moves the window.
    if (logoClickArea (w).contains (x, y))
    {
        dragging = false;
        // Closes an open About box soon, or opens it.
        AboutComponent::toggle();
        return;
    }

    for (const auto deviceRow : { true, false })
    {
        // The rectangle is empty for a notice that is not shown, and an empty rectangle contains
        // no point.
        if (! noticeRow (*this, deviceRow).contains (x, y))
            continue;

        // Clicking a row clears its text. For the status row that is statusMessage alone, while
        // the row's visibility depends on shownStatus(), so a row showing other text can stay.
        dragging = false;
        (deviceRow ? controller.deviceNotice : controller.statusMessage) = {};
        // The texts are plain members, so the controller has to be told that what it displays has
        // changed.
        controller.changed (HostController::Change::display);
        return;
    }

    // A window in full screen is not dragged. Presses on the header's buttons and meters go to
    // those children, so only the free parts act as a title bar.
    dragging = ! fullScreen && x >= 0 && x < w && y >= 0 && y < headerHeight;

    // The event is converted to the window's coordinates because the content can be scaled inside
    // its holder, and mouseDrag() has to use the same conversion.
    if (dragging)
        if (auto* window = getTopLevelComponent())
            dragger.startDraggingComponent (window, e.getEventRelativeTo (window));
}

void MainComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    // No constrainer is passed, so the dragger puts no limits on the window's position.
    if (auto* window = getTopLevelComponent())
        dragger.dragComponent (window, e.getEventRelativeTo (window), nullptr);
}

void MainComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto w = getWidth();
    const auto x = e.x, y = e.y;
    // These bounds match the device-bar panel painted at y 62. Unlike the header, the panel reacts
    // to a double-click but does not drag the window.
    const auto inPanel = x >= 16 && x < w - 16 && y >= 62 && y <= 124;
    // The logo is left out because its presses already toggle the About box in mouseDown().
    const auto inHeader = x >= 0 && x < w && y >= 0 && y < headerHeight && ! logoClickArea (w).contains (x, y);

    if ((inPanel || inHeader) && onToggleFullScreen)
        onToggleFullScreen();
}

juce::MouseCursor MainComponent::getMouseCursor()
{
    const auto at = getMouseXYRelative();

    // Uses the same areas as mouseDown(), so the hand appears just where a plain click opens the
    // About box or acts on a notice.
    if (logoClickArea (getWidth()).contains (at) || noticeRow (*this, true).contains (at) || noticeRow (*this, false).contains (at))
        return juce::MouseCursor::PointingHandCursor;

    return juce::MouseCursor::NormalCursor;
}

//==============================================================================
void MainComponent::updateAppearanceButton()
{
    const auto tip = Theme::dayMode ? TRANS ("Night mode") : TRANS ("Day mode");
    appearanceButton.symbolName = Theme::dayMode ? "moon" : "sun.max";
    appearanceButton.repaint();
    appearanceButton.setTooltip (tip);
    // The title is what a screen reader announces, since the button shows only a symbol.
    appearanceButton.setTitle (tip);
}

void MainComponent::showApplicationMenu()
{
    // Without a menu model nothing opens, not even the application's own items or "Quit".
    if (menuModel == nullptr)
        return;

    juce::PopupMenu menu;
    const auto names = menuModel->getMenuBarNames();

    for (int i = 0; i < names.size(); ++i)
        menu.addSubMenu (names[i], menuModel->getMenuForIndex (i, names[i]), true);

    if (applicationMenu)
    {
        // Built afresh at every opening. The separator is added only when there are items, so an
        // empty menu leaves no stray line.
        auto items = applicationMenu();

        if (items.getNumItems() > 0)
        {
            menu.addSeparator();

            for (juce::PopupMenu::MenuItemIterator it (items); it.next();)
                menu.addItem (it.getItem());
        }
    }

    if (onQuit)
    {
        menu.addSeparator();
        // The callback is copied into the item, so choosing "Quit" does not reach back into this
        // component after the asynchronous menu closes.
        menu.addItem (TRANS ("Quit"), [quit = onQuit]
                      { quit(); });
    }

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton).withMinimumWidth (180));
}

void MainComponent::undoLastEdit()
{
    controller.undo();
}

void MainComponent::openSession()
{
    controller.loadSessionWithDialog();
}

void MainComponent::saveSessionAs()
{
    controller.saveSessionWithDialog();
}

void MainComponent::saveSession()
{
    // A session that has a file is written straight back to it in the background. One that was
    // never saved or loaded has no file yet and asks for one, just as saveSessionAs() does.
    if (controller.sessionFile != juce::File())
        controller.writeSessionFileInBackground (controller.sessionFile);
    else
        controller.saveSessionWithDialog();
}
