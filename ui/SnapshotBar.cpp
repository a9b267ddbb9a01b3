/*
 * Draws the controller's snapshot places as boxes around the current one and turns clicks into
 * recall, store, clear and add calls on the controller. Boxes are addressed by their offset from
 * the current place: boxBounds gives the position and placeAt the place index, and painting and
 * hit testing both rely on them. Recall and store first pass requireRunning; clearing a place, or
 * adding one with a plain click, does not. Change messages from the controller and from the
 * snapshots window arrive in changeListenerCallback, which brings the buttons and boxes up to
 * date.
 */
#include "ui/SnapshotBar.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "ui/ConfirmComponent.h"
#include "ui/SnapshotsWindow.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
    constexpr int maxPlaces = HostController::maxSnapshotPlaces;

    // The end buttons; the fades begin at their inner edges.
    constexpr int buttonInset = 14;
    constexpr int buttonWidth = 120;

    bool isStored (const HostController& controller, int place)
    {
        // The range test comes first, so -1 (no place) and indices past the end never reach the
        // vector. A place that exists but holds nothing also counts as not stored.
        return juce::isPositiveAndBelow (place, (int) controller.snapshots.size()) && controller.snapshots[(size_t) place].has_value();
    }

    /** A 3 x 3 Gaussian blur whose radius grows with the ring. */
    void blur (juce::Image& image, float radius)
    {
        juce::ImageConvolutionKernel kernel (3);
        float sum = 0.0f;

        for (int y = 0; y < 3; ++y)
        {
            for (int x = 0; x < 3; ++x)
            {
                const auto d2 = (float) ((x - 1) * (x - 1) + (y - 1) * (y - 1));
                // Gaussian weight by squared distance from the centre: 1 in the middle, less at
                // the sides (d2 = 1) and least in the corners (d2 = 2). A larger radius evens the
                // weights out and so blurs more.
                const auto weight = std::exp (-d2 / (2.0f * radius * radius));
                kernel.setKernelValue (x, y, weight);
                sum += weight;
            }
        }

        // With the weights summing to 1 the blur spreads the pixels without brightening or
        // darkening the ring.
        kernel.rescaleAllValues (1.0f / sum);
        // The kernel reads neighbouring pixels, so it needs an untouched copy while the image is
        // overwritten.
        const auto source = image.createCopy();
        kernel.applyToImage (image, source, image.getBounds());
    }
} // namespace

SnapshotBar::SnapshotBar (HostController& c)
    : controller (c)
{
    overwriteButton.setButtonText (juce::translate ("OVERWRITE"));
    Theme::setButtonColours (overwriteButton, Theme::panelElevated, Theme::textPrimary);
    overwriteButton.setTooltip (juce::translate ("Stores the plugins' settings as they are now in the current snapshot"));

    // Only a first text; updateListButton() below sets the one that matches the snapshots window.
    listButton.setButtonText (juce::translate ("HIDE LIST"));
    Theme::setButtonColours (listButton, Theme::panelElevated, Theme::textPrimary);

    overwriteButton.onClick = [this]
    { storeOverCurrent(); };
    listButton.onClick = [this]
    { toggleList(); };

    addAndMakeVisible (overwriteButton);
    addAndMakeVisible (listButton);

    controller.addChangeListener (this);
    SnapshotsWindow::visibilityChanges().addChangeListener (this);
    // Called by hand because no change message comes for the state that already exists; this sets
    // the overwrite button's enabling and colours from the start.
    changeListenerCallback (&controller);
    updateListButton();
}

SnapshotBar::~SnapshotBar()
{
    // Both broadcasters keep a plain pointer to this bar, so it must leave both lists before it
    // goes.
    SnapshotsWindow::visibilityChanges().removeChangeListener (this);
    controller.removeChangeListener (this);
}

//==============================================================================
int SnapshotBar::ringCount (int width)
{
    // A ring counts only if its box starts at least 15 px inside the bar's edge. At width 300 that
    // gives (150 + 10) / 160 = 1, at width 1000 (500 + 10) / 160 = 3. Narrower bars show the
    // current box alone.
    return width < 300 ? 0 : (width / 2 + 10) / 160;
}

juce::Rectangle<int> SnapshotBar::boxBounds (int width, int offset)
{
    // Boxes are 10 px apart: the middle one is 250 wide, the others 150 at a step of 160. At width
    // 1000 (c = 500) offset -1 spans 215 to 365, offset 0 spans 375 to 625 and offset 1 spans 635
    // to 785.
    const auto c = width / 2;

    if (offset == 0)
        return { c - 125, boxTop, 250, boxHeight };

    if (offset > 0)
        return { c + 135 + 160 * (offset - 1), boxTop, 150, boxHeight };

    return { c - 285 - 160 * (-offset - 1), boxTop, 150, boxHeight };
}

int SnapshotBar::placeAt (int offset) const
{
    if (offset == 0)
        return controller.currentSnapshot;

    // With no current snapshot (-1), offset 1 is place 0, so the first places appear to the right
    // of the middle box. The result may lie past the last place; callers compare it with the
    // count.
    const auto place = controller.currentSnapshot + offset;
    return place < 0 ? -1 : place;
}

std::optional<SnapshotBar::Hit> SnapshotBar::hitTestBox (juce::Point<int> point) const
{
    if (point.y < boxTop || point.y >= boxTop + boxHeight)
        return std::nullopt;

    const auto w = getWidth();

    // Only the x span decides: the band's height is the same for every box.
    const auto holds = [&] (int offset)
    {
        const auto box = boxBounds (w, offset);
        return point.x >= box.getX() && point.x < box.getRight();
    };

    if (w < 300)
    {
        // Too narrow for neighbours, so only the middle box can be hit.
        if (holds (0))
            return Hit{ 0, placeAt (0) };

        return std::nullopt;
    }

    const auto m = ringCount (w);

    // A hit depends on geometry alone: it is returned even where drawBox leaves a gap, with place
    // -1 before the first place or an index beyond the last. Callers must check the place.
    for (int k = -m; k <= m; ++k)
        if (holds (k))
            return Hit{ k, placeAt (k) };

    return std::nullopt;
}

//==============================================================================
void SnapshotBar::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (Theme::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 14.0f);
    g.setColour (Theme::strokeSubtle);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (w - 1, 0), (float) std::max (h - 1, 0), 14.0f, 1.0f);

    juce::Graphics::ScopedSaveState saved (g);
    // Keeps boxes that run past the ends off the bar's rounded border. The background above is
    // drawn before this clip, so it still covers the full width.
    g.reduceClipRegion (buttonInset, 0, std::max (w - 2 * buttonInset, 0), h);

    const auto m = ringCount (w);

    for (int k = -1; k <= 1; ++k)
        if (std::abs (k) <= m)
            drawBox (g, k);

    // Rings further out are painted apart, blurred a little more each, and laid in fainter.
    for (int j = 2; j <= m; ++j)
    {
        // Starts fully transparent, so only the two boxes are blended onto the bar. The size is
        // kept at 1 or more because an image cannot be empty.
        juce::Image ring (juce::Image::ARGB, std::max (w, 1), std::max (h, 1), true);

        {
            // This context ends with the block, so the drawing is finished before blur reads the
            // pixels.
            juce::Graphics ringGraphics (ring);
            drawBox (ringGraphics, -j);
            drawBox (ringGraphics, j);
        }

        blur (ring, 0.35f + 0.1f * (float) (j - 1));
        // Opacity falls from 0.72 at ring 2 to 0.6, 0.48 and 0.36, then stays at 0.3 from ring 6
        // outwards.
        g.setOpacity (std::max (0.72f - 0.12f * (float) (j - 2), 0.3f));
        g.drawImageAt (ring, 0, 0);
        g.setOpacity (1.0f);
    }

    // Both ends fade into the bar from the buttons' inner edges.
    const auto fadeStart = (float) (buttonInset + buttonWidth);
    const auto fadeEnd = fadeStart + 90.0f;
    // The panel colour itself at zero alpha, so the gradient changes only in opacity and not in
    // hue.
    const auto clear = Theme::panel.withAlpha ((juce::uint8) 0);

    g.setGradientFill (juce::ColourGradient (Theme::panel, fadeStart, 0.0f, clear, fadeEnd, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (fadeStart, 1.0f, 90.0f, (float) (h - 2)));

    g.setGradientFill (juce::ColourGradient (Theme::panel, (float) w - fadeStart, 0.0f, clear, (float) w - fadeEnd, 0.0f, false));
    g.fillRect (juce::Rectangle<float> ((float) w - fadeEnd, 1.0f, 90.0f, (float) (h - 2)));
}

void SnapshotBar::drawBox (juce::Graphics& g, int offset)
{
    const auto count = (int) controller.snapshots.size();
    const auto place = placeAt (offset);
    const auto stored = isStored (controller, place);
    // The add box takes the position just after the last place, and only while there is room for
    // another. With 4 places and place 1 current, that is offset 3.
    const auto addBox = offset >= 1 && place == count && count < maxPlaces;

    // The middle box is drawn even without a current snapshot; it then shows a dash and "no
    // snapshot".
    if (offset != 0 && (controller.currentSnapshot + offset < 0 || (place >= count && ! addBox)))
        return;

    const auto current = offset == 0;
    const auto box = boxBounds (getWidth(), offset);
    const auto x = box.getX();
    const auto width = box.getWidth();

    if (current)
        g.setColour (Theme::accent.withAlpha ((juce::uint8) (stored ? 0x38 : 0x14)));
    else
        g.setColour (Theme::panelElevated);

    g.fillRoundedRectangle (box.toFloat(), 5.0f);
    g.setColour (current ? Theme::accent.withAlpha ((juce::uint8) 0xb2) : Theme::strokeSubtle);
    g.drawRoundedRectangle ((float) x + 0.5f, (float) boxTop + 0.5f, (float) std::max (width - 1, 0), (float) boxHeight - 1.0f, 5.0f, 1.0f);

    auto textWidth = width - 20;

    if (addBox)
    {
        g.setColour (Theme::textTertiary);
        g.setFont (Theme::font (12.0f));
        g.drawText (juce::translate ("+ add a place"), x + 10, boxTop, textWidth, boxHeight, juce::Justification::centred, true);
        return;
    }

    if (current && controller.snapshotModified)
    {
        g.setColour (Theme::warning);
        g.fillEllipse ((float) (x + width - 19), 18.0f, 7.0f, 7.0f);
        // Leaves room for the dot. In the 250 px middle box the label now ends at x + 230, just
        // before the dot at x + 231; without the dot it would run to x + 240.
        textWidth = width - 30;
    }

    g.setColour (current ? Theme::accent : Theme::textTertiary);
    g.setFont (Theme::font (11.0f, true));
    g.drawText (place < 0 ? juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) : juce::String (place + 1),
                x + 10,
                boxTop,
                24,
                boxHeight,
                juce::Justification::centredLeft,
                true);

    juce::String label;

    if (stored)
        label = controller.snapshots[(size_t) place]->name;
    else
        label = place < 0 ? juce::translate ("no snapshot") : juce::translate ("empty");

    if (stored)
        g.setColour (current ? Theme::textPrimary : Theme::textSecondary);
    else
        g.setColour (Theme::textTertiary);

    g.setFont (current ? Theme::font (14.0f, true) : Theme::font (12.0f));
    g.drawText (label, x + 34, boxTop, textWidth - 24, boxHeight, juce::Justification::centredLeft, true);
}

void SnapshotBar::resized()
{
    overwriteButton.setBounds (buttonInset, 8, buttonWidth, 28);
    listButton.setBounds (getWidth() - buttonInset - buttonWidth, 8, buttonWidth, 28);
}

//==============================================================================
void SnapshotBar::mouseDown (const juce::MouseEvent& e)
{
    const auto hit = hitTestBox (e.getPosition());

    if (! hit.has_value())
        return;

    const auto place = hit->place;
    const auto count = (int) controller.snapshots.size();

    // Ctrl-click opens the menu here too: the bar selects nothing, so Ctrl has no other use.
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
    {
        // Opens for existing places, empty ones included, and past the last place only while
        // another can be added. Place -1 gets no menu.
        if (place >= 0 && (place < count || count < maxPlaces))
            showStoreMenu (place);

        return;
    }

    if (place >= count)
    {
        // The add box, or any position right of it: one place more.
        controller.addSnapshotPlace();
        return;
    }

    // Stored is tested first, so a click on an empty box, or where there is no place, does nothing
    // and raises no notice.
    if (isStored (controller, place) && requireRunning (controller, *this))
        controller.recallSnapshot (place);
}

juce::MouseCursor SnapshotBar::getMouseCursor()
{
    // JUCE passes no event here, so the pointer position has to be asked for.
    const auto position = getMouseXYRelative();
    const auto hit = hitTestBox (position);

    if (hit.has_value() && hit->place >= 0 && (isStored (controller, hit->place) || hit->place >= (int) controller.snapshots.size()))
        return juce::MouseCursor::PointingHandCursor;

    return juce::MouseCursor::NormalCursor;
}

void SnapshotBar::showStoreMenu (int place)
{
    const auto count = (int) controller.snapshots.size();
    const auto stored = isStored (controller, place);

    juce::PopupMenu menu;
    menu.addItem (1, juce::translate ("Store"));
    menu.addItem (2, juce::translate ("Clear"), place < count && stored);

    // The menu stands beside the clicked box, the place's box at its offset from the current.
    const auto box = boxBounds (getWidth(), place - controller.currentSnapshot);

    // The menu answers later, by which time the bar may have been deleted.
    juce::Component::SafePointer<SnapshotBar> safe (this);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (localAreaToGlobal (box)),
                        [safe, place] (int result)
                        {
                            if (safe == nullptr)
                                return;

                            auto& c = safe->controller;

                            // A dismissed menu returns 0, which matches neither branch.
                            if (result == 1)
                            {
                                if (! requireRunning (c, *safe))
                                    return;

                                // The place must exist before it is stored into: with 4 places,
                                // "Store" on the add box (place 4) first creates the fifth. The
                                // count is read again because it may have changed while the menu
                                // was open.
                                if ((int) c.snapshots.size() < maxPlaces && place >= (int) c.snapshots.size())
                                    c.addSnapshotPlace();

                                c.storeSnapshot (place, false);
                            }
                            else if (result == 2)
                            {
                                // Checked again for the same reason: the place may have been
                                // cleared or removed since the menu opened.
                                if (isStored (c, place))
                                    c.clearSnapshotPlace (place);
                            }
                        });
}

//==============================================================================
void SnapshotBar::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A change of the snapshots window's visibility affects only the list button. Any other source
    // is taken to be the controller.
    if (source == &SnapshotsWindow::visibilityChanges())
    {
        updateListButton();
        return;
    }

    overwriteButton.setEnabled (controller.currentSnapshot >= 0);

    // Unsaved changes to the current snapshot turn the button to the warning colour, matching the
    // dot in the middle box.
    if (controller.snapshotModified)
        Theme::setButtonColours (overwriteButton, Theme::warning.withAlpha ((juce::uint8) 0xd9), Theme::background);
    else
        Theme::setButtonColours (overwriteButton, Theme::panelElevated, Theme::textPrimary);

    repaint();
}

void SnapshotBar::updateListButton()
{
    const auto text = SnapshotsWindow::isShowing() ? juce::translate ("HIDE LIST") : juce::translate ("SHOW LIST");

    if (listButton.getButtonText() != text)
        listButton.setButtonText (text);
}

void SnapshotBar::storeOverCurrent()
{
    // The order matters: without a current snapshot nothing happens, and the user is not told to
    // start the engine for nothing.
    if (controller.currentSnapshot >= 0 && requireRunning (controller, *this))
        controller.storeSnapshot (controller.currentSnapshot, false);
}

void SnapshotBar::toggleList()
{
    if (SnapshotsWindow::isShowing())
        SnapshotsWindow::hide();
    else
        SnapshotsWindow::show (controller);

    updateListButton();
}

//==============================================================================
bool SnapshotBar::requireRunning (HostController& controller, juce::Component& parent)
{
    if (controller.running)
        return true;

    // The caller's action is still refused, now without a word.
    if (controller.snapshotNoticeOff)
        return false;

    ConfirmComponent::Options options;
    options.title = juce::translate ("Snapshots need the engine running");
    options.message = juce::translate ("Snapshots are the settings of the plugins, which can only be edited while the engine runs. Press Start first.");
    options.confirmText = juce::translate ("OK");
    options.danger = false;
    options.hideCancel = true;
    options.checkboxText = juce::translate ("Don't show this again");

    // The controller outlives every window that can ask.
    options.onChecked = [&controller]
    {
        // The flag lives in the controller, so the choice holds for every window that asks through
        // this check.
        controller.snapshotNoticeOff = true;

        if (controller.onSnapshotNoticeOff)
            controller.onSnapshotNoticeOff();
    };

    // The notice does not hold up the caller: false goes back at once and the action is dropped,
    // not retried when the notice closes.
    ConfirmComponent::show (parent, std::move (options));
    return false;
}
