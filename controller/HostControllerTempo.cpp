/*
 * Sets the app's tempo, by value or by taps, and hands each plugin the tempo of the source it
 * follows. The app's tempo lives in the shared play head's bpm, read and written with relaxed
 * atomics, while the tempos of named sources are kept in tempoSources and copied into the play
 * heads of the plugins that name them. Both routes drop a tempo outside the accepted range,
 * leaving the last good one in place. Taps are ignored while the app's MIDI clock is running.
 */
#include "controller/HostController.h"

#include "core/HostPlayHead.h"
#include "core/NumberCompare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace
{
    constexpr double lowestTempo = 30.0;
    constexpr double highestTempo = 300.0;
    constexpr double tapRunGap = 2.0; // seconds: a longer pause starts a new run of taps
    constexpr size_t tapsKept = 10;

    // Both ends count as valid. NaN fails both comparisons, so it is refused too.
    bool isTempo (double bpm)
    {
        return bpm >= lowestTempo && bpm <= highestTempo;
    }

    // Sorts its own copy, so the caller's order survives. The list must not be empty, as there
    // would be no middle element to read.
    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
    }

    /** The tempo of a run of at least three taps. One hesitant or doubled tap should not drag the
        tempo: intervals further than a fifth from the median are left out, unless that would
        leave none. */
    double tappedTempo (const std::vector<double>& taps)
    {
        std::vector<double> intervals;

        for (size_t i = 1; i < taps.size(); ++i)
            intervals.push_back (taps[i] - taps[i - 1]);

        const auto middle = median (intervals);
        std::vector<double> kept;

        // Taps at 0, 0.5, 1.0 and 2.0 s give intervals of 0.5, 0.5 and 1.0: the median is 0.5, the
        // allowance 0.1, so the 1.0 is dropped and the result is 120 BPM.
        for (auto interval : intervals)
            if (std::abs (interval - middle) <= 0.2 * middle)
                kept.push_back (interval);

        // Happens when the median falls between two distant intervals: 0.4 and 0.8 have the median
        // 0.6 and an allowance of 0.12, so neither passes, and both together give 100 BPM.
        if (kept.empty())
            kept = intervals;

        const auto mean = std::accumulate (kept.begin(), kept.end(), 0.0) / (double) kept.size();
        return std::round (60.0 / mean);
    }

} // namespace

double HostController::appTempo() noexcept
{
    return HostPlayHead::shared().bpm.load (std::memory_order_relaxed);
}

void HostController::setTempo (double bpm)
{
    if (! isTempo (bpm))
        return;

    // Stamped before the comparison, so setting the tempo already in force still renews the time.
    tempoChangedAt = now();

    if (approximatelyEqual (bpm, appTempo()))
        return;

    HostPlayHead::shared().bpm.store (bpm, std::memory_order_relaxed);
    changed (Change::display);
}

void HostController::tapTempo()
{
    tapTempoAt (now());
}

void HostController::tapTempoAt (double time)
{
    if (appClockDrivesTempo())
        return;

    ++tapCount;
    tempoChangedAt = time;

    // A tap no later than the last one is counted and shown but stays out of the run, which keeps
    // every interval above zero for the division in tappedTempo.
    const auto accepted = tapTimes.empty() || time > tapTimes.back();

    if (accepted)
    {
        // A pause of exactly 2 s still continues the run, and corresponds to 30 BPM, the lowest
        // tempo accepted.
        if (! tapTimes.empty() && time - tapTimes.back() > tapRunGap)
            tapTimes.clear();

        tapTimes.push_back (time);

        // Ten taps make nine intervals, so the tempo follows the player's recent taps.
        if (tapTimes.size() > tapsKept)
            tapTimes.erase (tapTimes.begin());
    }

    if (accepted && tapTimes.size() >= 3)
    {
        const auto bpm = tappedTempo (tapTimes);

        // Taps 0.15 s apart would give 400 BPM: the tempo stays as it was, but the run goes on.
        if (isTempo (bpm))
        {
            tempoChangedAt = time;

            if (! approximatelyEqual (bpm, appTempo()))
                HostPlayHead::shared().bpm.store (bpm, std::memory_order_relaxed);
        }
    }

    // Every tap is shown (the display flashes on the count), whether or not the tempo moved.
    changed (Change::display);
}

void HostController::setTapTempoTrigger (const MidiTrigger& trigger)
{
    tapTrigger = trigger;
    learningTapTrigger = false;
    changed (Change::display);

    if (onTapTempoTrigger)
        onTapTempoTrigger();
}

std::vector<std::pair<double, juce::String>> HostController::tempoRatios()
{
    return {
        { 1.0, juce::translate ("1:1 the same") },
        { 1.5, juce::translate ("3:2 triplets") },
        { 2.0, juce::translate ("2:1 double") },
        { 0.5, juce::translate ("1:2 half") },
    };
}

// Returns 0 both for no source and for one that has not yet delivered a valid tempo.
double HostController::tempoOfSource (const juce::String& source) const
{
    if (source.isEmpty())
        return 0.0;

    const auto found = tempoSources.find (source);
    return found != tempoSources.end() ? found->second : 0.0;
}

void HostController::followTempoSource (const juce::String& source, double bpm)
{
    if (! isTempo (bpm))
        return;

    tempoSources[source] = bpm;
    applyPluginTempos();
}

// Runs over every entry again whenever a source or its tempo changes. Without a graph nothing is
// lost, since the tempos stay in tempoSources for the next call.
void HostController::applyPluginTempos()
{
    if (engine.graph == nullptr)
        return;

    for (auto& slot : channels)
        for (auto& entry : slot.plugins)
            if (auto* plugin = engine.graph->pluginWithUid (entry.uid))
                plugin->playHead->sourceTempo.store (tempoOfSource (entry.tempoSource), std::memory_order_relaxed);
}

void HostController::setPluginTempoSource (int channel, int pluginId, const juce::String& source)
{
    auto* entry = findEntry (channel, pluginId);

    if (entry == nullptr || entry->tempoSource == source)
        return;

    entry->tempoSource = source;

    // A MIDI source needs its input opened and its clock measured.
    updateMidiListening();
    applyPluginTempos();
    refreshEditorHeaders();
    changed (Change::setup);
}

void HostController::setMidiClockInput (const juce::String& source)
{
    if (source == midiClockInput)
        return;

    midiClockInput = source.isEmpty() ? juce::String ("off") : source;

    // "all" listens to the clock without naming an input, any other MIDI choice passes its own
    // name, and "off" and "prolink" switch the MIDI clock off.
    const auto fromMidi = midiClockInput != "off" && midiClockInput != "prolink";
    const auto oneInput = fromMidi && midiClockInput != "all";
    pluginMidi.setAppClock (fromMidi, oneInput ? midiClockInput : juce::String());

    refreshEditorHeaders();
    changed (Change::display);

    if (onMidiClockInput)
        onMidiClockInput();
}

bool HostController::appClockDrivesTempo() const
{
    // The pulse time itself, not the timer's last look at it, which may be a tick old.
    return pluginMidi.appClockRuns();
}

// Choosing "prolink" is not enough by itself: it counts only while the client is connected.
bool HostController::tempoDrivenElsewhere() const
{
    return appClockDrivesTempo()
           || (midiClockInput == "prolink" && proLink.state() == ProLinkClient::State::connected);
}
