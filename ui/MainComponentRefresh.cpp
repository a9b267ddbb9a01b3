/*
 * Keeps the main page in step with the controller along two paths. The timer tick repaints the
 * small moving parts, such as scan progress, meters and load bars, and reports whether anything is
 * still moving, which sets the interval of the next ticks. A change message runs the full refresh
 * instead: notice rows, strips, buttons, layout, and a box when a plugin failed to load. The
 * answer to that box goes back into the controller as a retry, a removal or a plain dismissal. Row
 * heights worked out here are also passed to the window as size changes, so the stored heights
 * must stay equal to what the window was last told.
 */
#include "ui/MainComponent.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/Native.h"
#include "plugins/PluginCatalog.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/LevelMeterComponent.h"
#include "ui/PluginCell.h"
#include "ui/Theme.h"

#include <cmath>
#include <utility>

namespace
{
    /** The strip's load bar, as the tick repaints it: x 48 to 54, 1 px beyond the bar above and
        below, in whole pixels and inside the strip. */
    juce::Rectangle<int> loadBarArea (const ChannelStripComponent& strip)
    {
        // At 48 px or less no part of the bar fits, and the width worked out below would be zero
        // or negative.
        if (strip.getWidth() <= 48)
            return {};

        const auto barHeight = 28.0f * ChannelStripComponent::heightFactor();
        // With a height factor of 1.0 and a strip 51 px high, the bar is 28 high from 11.5. The
        // area then runs from 10.5 to 40.5, which widens to whole pixels 10 to 41.
        const auto top = ((float) strip.getHeight() - barHeight) * 0.5f;
        const juce::Rectangle<float> area (48.0f, top - 1.0f, juce::jmin (54.0f, (float) strip.getWidth()) - 48.0f, barHeight + 2.0f);
        return area.getSmallestIntegerContainer().getIntersection (strip.getLocalBounds());
    }

    /** What the load-failure box's buttons do: result 1 "Try Again", 2 "Remove Plugin", 0
        "Cancel" or the box closed otherwise. */
    void answerLoadFailure (HostController& c, int result)
    {
        // Taken out before anything else runs, so the record is gone whichever button was pressed
        // and a new failure raised by the retry is not wiped.
        const auto taken = std::exchange (c.lastLoadFailure, std::nullopt);

        if (result == 1)
        {
            // A failure while choosing a plugin probes that one entry again. A failure from a
            // start retries the start: a running engine gets a rebuild due shortly, a stopped one
            // is started.
            if (taken.has_value() && taken->whenChosen)
                c.probePlugin (taken->channel, taken->entryId);
            else if (c.running)
                c.liveRebuildDue = HostController::now() + 0.05;
            else
                c.start (false);

            return;
        }

        if (result == 2)
        {
            if (taken.has_value() && ChannelSlot::isValidIndex (taken->channel))
            {
                {
                    // An ordinary removal: one undo step, stale windows closed, the change told.
                    HostController::PluginEdit edit (c, { taken->channel });
                    auto& slot = c.channels[(size_t) taken->channel];

                    // Looked up by uid, since the record holds no position within the slot. If no
                    // entry matches, the slot stays as it is. The loop ends at the match, so it
                    // never walks on through a list it has just changed.
                    for (int i = 0; i < (int) slot.plugins.size(); ++i)
                    {
                        if (slot.plugins[(size_t) i].uid == taken->entryId)
                        {
                            slot.setPlugin (std::nullopt, i);
                            break;
                        }
                    }

                    c.closeStaleEditors();
                    c.changed (HostController::Change::setup);
                }

                // The edit's scope has closed by now, so the start follows a finished removal. A
                // plugin that failed while being chosen had no start waiting on it.
                if (! taken->whenChosen && ! c.running)
                    c.start (false);
            }
            else if (! c.running)
            {
                c.start (false);
            }

            return;
        }

        c.changed (HostController::Change::display);
    }
} // namespace

void MainComponent::timerCallback()
{
    followTimerRate (tickWork());
}

void MainComponent::followTimerRate (bool busy)
{
    // Every frame while something moves; at rest a look four times a second is enough for what
    // comes without a change message (a console's offer, a label's idle focus).
    const auto wanted = busy || controller.running ? tickMs : idleTickMs;

    // Calling startTimer on a running timer begins its countdown again, so an unchanged interval
    // is left alone.
    if (getTimerInterval() != wanted)
        startTimer (wanted);
}

bool MainComponent::tickWork()
{
    // 1. The scan's progress: every tick while a scan runs, and once after it.
    const auto scanning = PluginCatalog::shared().vst3Scan != nullptr;

    if (scanning || scanShown)
    {
        // Holds what the last tick saw: when the scan ends it is still true for one pass, which
        // paints the progress away, and then turns false.
        scanShown = scanning;
        const auto area = scanArea.getIntersection (getLocalBounds());

        if (! area.isEmpty())
            repaint (area);
    }

    // 2. A second console offered by the link, taken out of the client: asked about once.
    std::optional<ProLinkClient::KnownConsole> stranger;
    {
        // The lock covers just the exchange. The question is put after its release, so the link is
        // not held up while the box is built.
        const juce::ScopedLock sl (controller.proLink.lock);
        stranger = std::exchange (controller.proLink.offered, std::nullopt);
    }

    if (stranger.has_value())
        askAboutConsole (*stranger);

    // 3. Meter ballistics for every channel.
    const auto changed = LevelMeterComponent::followLevels (controller);
    auto busy = scanning || changed;

    // 4. The visible strips.
    const auto running = controller.running;

    for (auto* strip : strips)
    {
        if (! strip->isVisible())
            continue;

        if (strip->labelEditor.hasKeyboardFocus (true))
        {
            busy = true;
            const auto now = juce::Time::getMillisecondCounterHiRes();

            // Zero means no focus is being timed. With 12000 stored here, the first tick past
            // 17000 gives the focus away.
            if (strip->labelTouched == 0.0)
                strip->labelTouched = now;
            else if (now - strip->labelTouched > 5000.0)
                strip->labelEditor.giveAwayKeyboardFocus();
        }
        else
        {
            strip->labelTouched = 0.0;
        }

        if (changed)
            for (auto* side : { &strip->inputSide, &strip->outputSide })
                if (side->meter != nullptr)
                    side->meter->refreshFromController();

        const auto channel = strip->channel;
        // A stopped engine or an invalid channel counts as zero, which empties the bar. Relaxed
        // order is enough because no other data is read on the strength of this value.
        const auto value = running && ChannelSlot::isValidIndex (channel) ? (float) controller.engine.stripCost[(size_t) channel].load (std::memory_order_relaxed) : 0.0f;

        // Compared with the value last painted, so slow drift adds up: from 0.300, 0.306 is
        // skipped and 0.311 repaints. The second test catches steps to or from exactly zero, such
        // as 0.004 to 0.
        if (std::abs (value - strip->load) >= 0.01f || ((value == 0.0f) != (strip->load == 0.0f)))
        {
            strip->load = value;
            const auto area = loadBarArea (*strip);

            if (! area.isEmpty())
                strip->repaint (area);
        }

        for (auto* cell : strip->cells)
            cell->refreshQuickControl();
    }

    return busy;
}

// The rate is only raised here; slowing down is left to the tick, which knows whether anything
// still moves.
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();

    // A start: the meters move from the next frame on.
    if (controller.running)
        followTimerRate (true);
}

void MainComponent::askAboutConsole (const ProLinkClient::KnownConsole& stranger)
{
    juce::String followedName;
    {
        const juce::ScopedLock sl (controller.proLink.lock);

        if (controller.proLink.followed.has_value())
            followedName = controller.proLink.followed->name;
    }

    ConfirmComponent::Options options;
    options.title = TRANS ("Another console");
    options.message = trf (juce::CharPointer_UTF8 ("A console named \xe2\x80\x9c%1\xe2\x80\x9d answers over ProLink, but QUENORA follows \xe2\x80\x9c%2\xe2\x80\x9d. Follow \xe2\x80\x9c%1\xe2\x80\x9d instead? Its recalls, tempo and sessions would then drive this app."),
                           stranger.name,
                           followedName);
    options.confirmText = TRANS ("Follow it");
    options.danger = false;
    options.cancelText = TRANS ("Keep following");

    auto& link = controller.proLink;
    // The console is captured by value because the parameter refers to a local of tickWork, which
    // is gone once that tick ends.
    options.onConfirm = [&link, stranger]
    {
        link.rememberConsole (stranger.id, stranger.name);
        link.restartLink();
    };

    ConfirmComponent::show (*this, std::move (options));
}

void MainComponent::refresh()
{
    refreshDeviceBar();
    updateShown();

    const auto deviceRow = controller.deviceNotice.isNotEmpty() ? noticeRowHeight : 0;
    const auto statusRow = controller.shownStatus().isNotEmpty() ? noticeRowHeight : 0;
    // A loading message without an autosave notice passes quickly, so its row is laid out inside
    // the page but not counted towards the window's height.
    const auto standingStatusRow = controller.showsLoading() && controller.autosaveNotice.isEmpty() ? 0 : statusRow;
    noticeRowsHeight = deviceRow + statusRow;

    if (const auto rows = deviceRow + standingStatusRow; rows != windowNoticeRowsHeight)
    {
        // Stored before the callback: the window's resize reads this height back while working out
        // its scale. The difference is negative when a row goes away.
        const auto old = std::exchange (windowNoticeRowsHeight, rows);

        if (onWidenWindow)
            onWidenWindow (rows - old);
    }

    const auto snapshotRow = controller.snapshotsEnabled ? 52 : 0;

    if (snapshotRow != snapshotRowHeight)
    {
        const auto old = std::exchange (snapshotRowHeight, snapshotRow);

        // Given in unscaled page pixels, which the window multiplies by its content scale: 52 at
        // scale 1.5 asks for 78.
        if (onWidenWindow)
            onWidenWindow (snapshotRow - old);
    }

    for (auto* strip : strips)
        strip->refresh();

    stripsHolder.repaint();
    transportButton.repaint();

    if (controller.rehearsal != rehearsalButton.on)
    {
        rehearsalButton.on = controller.rehearsal;
        rehearsalButton.repaint();
    }

    undoButton.setVisible (! controller.undoSteps.empty() && ! controller.starting && (! controller.running || controller.rehearsal));

    if (! controller.running)
        transportButton.toRest();

    // May turn to another page, so the layout and the repaint come after it.
    showLoadFailureIfNeeded();
    resized();
    repaint();
}

void MainComponent::showLoadingNow()
{
    // Inside the window as it is: a window that grew now would show the row only once the
    // window manager had answered, which the message thread may not see again for long.
    const auto rows = (controller.shownStatus().isNotEmpty() ? noticeRowHeight : 0) + (controller.deviceNotice.isNotEmpty() ? noticeRowHeight : 0);

    // The height told to the window stays untouched, leaving any resize to the next refresh.
    if (std::exchange (noticeRowsHeight, rows) != rows)
    {
        resized();
        repaint();
    }
    else
    {
        // The status row is the bottom one.
        repaint (0, getHeight() - juce::jmin (getHeight(), noticeRowHeight), getWidth(), noticeRowHeight);
    }

    // A repaint merely marks the area for later, and the message thread may be about to block, so
    // the painting is forced here.
    Native::paintNow (*this);
}

void MainComponent::showLoadFailureIfNeeded()
{
    if (! controller.lastLoadFailure.has_value())
    {
        // Forgotten once the failure is cleared, so the same entry failing again opens a new box.
        lastFailureId = 0;
        return;
    }

    const auto failure = *controller.lastLoadFailure;

    // Refresh runs at each change message; without this check the same failure would open its box
    // again and again.
    if (failure.entryId == lastFailureId)
        return;

    lastFailureId = failure.entryId;

    // The page that holds the failing channel.
    const auto position = failure.channel >= 0 && failure.channel < (int) shownPositions.size() ? juce::jmax (0, shownPositions[(size_t) failure.channel]) : 0;
    // With 8 channels per page, position 9 gives page 1, counted from 0. A channel outside the
    // list, or one with a negative position, falls back to the first page.
    showPage (juce::jlimit (0, pageCount() - 1, position / juce::jmax (1, channelsPerPage)));

    const auto message = failure.whenChosen
                             ? trf (juce::CharPointer_UTF8 ("This plugin wouldn\xe2\x80\x99t load. The usual reason is missing authorisation - a licence dongle that isn\xe2\x80\x99t plugged in, or a license that has lapsed. Plug the dongle in and try again, or take the plugin out of the channel.\n\nThe system reported: %1"),
                                    failure.message)
                             : trf (juce::CharPointer_UTF8 ("Channel %1 couldn\xe2\x80\x99t start because this plugin wouldn\xe2\x80\x99t load. The usual reason is missing authorisation - a licence dongle that isn\xe2\x80\x99t plugged in, or a license that has lapsed. Plug the dongle in and try again, or take the plugin out of the channel to start without it.\n\nThe system reported: %2"),
                                    failure.channel + 1,
                                    failure.message);

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (trf (juce::CharPointer_UTF8 ("Couldn\xe2\x80\x99t load \xe2\x80\x9c%1\xe2\x80\x9d"), failure.pluginName))
                             .withMessage (message)
                             .withButton (TRANS ("Try Again"))
                             .withButton (TRANS ("Remove Plugin"))
                             .withButton (TRANS ("Cancel"))
                             .withAssociatedComponent (this);

    // Buttons of a three-button box: the first 1, the second 2, the third (and a close) 0.
    auto& c = controller;
    // The box is kept in a member because a ScopedMessageBox closes its box when destroyed, so it
    // cannot outlast this component.
    failureBox = ScopedMessageBox::show (options, [&c] (int result)
                                         { answerLoadFailure (c, result); });
}
