// The controller's 100 ms tick: the engine and device watch, the statistics reset after a start,
// what follows a plugin's parameter movements and the deadlines other operations set.

#include "controller/HostController.h"

#include "base/Localisation.h"
#include "platform/Log.h"

#include <cmath>

namespace
{
    constexpr double settleSeconds = 4.0;   // a device's first seconds count no dropout
    constexpr float playingPeak = 0.003f;   // below this on every meter, nothing was playing
    constexpr double burstGapSeconds = 0.5; // late callbacks closer than this make one burst
    constexpr double flashSeconds = 1.5;
    constexpr double latencyCheckSeconds = 0.5;

    // A callback takes a fraction of a block; one that has not returned after this long is stuck.
    constexpr double stuckAudioSeconds = 0.5;

    /** Halves to even, as the load figures are shown. */
    juce::String percent (double fraction)
    {
        return juce::String ((juce::int64) std::nearbyint (fraction * 100.0));
    }
} // namespace

//==============================================================================
juce::String HostController::dropoutLine (const DropoutReport& report)
{
    juce::String verdict;

    if (report.counted > 0)
        verdict = "counted " + juce::String (report.counted);
    else if (! report.settled)
        verdict = "not counted: still settling";
    else if (! report.playing)
        verdict = "not counted: nothing was playing";
    else
        verdict = "not counted: the engine saw nothing late";

    return "The audio device reports " + juce::String (report.reported) + " missed deadline(s) - "
           + "DSP " + percent (report.load) + "% (worst block " + percent (report.worst) + "%), signal "
           + juce::String (report.signal, 3) + ", engine saw " + juce::String (report.lateInBurst) + " late ("
           + juce::String (report.overSinceLastLine) + " blocks over their time since the last line), buffer "
           + juce::String (report.bufferSize) + ", running for " + juce::String (report.runningFor, 1) + " s - " + verdict;
}

//==============================================================================
void HostController::timerCallback()
{
    const auto time = now();

    watchEngine (time);
    endDropoutFlash (time);
    resetStatisticsAfterWarmUp();
    updateSnapshotModifiedMark();
    followTouchAndTurn();
    followMidiLearn();
    checkLiveRebuild (time);
    followMidiClockArrival();
    updateProLink();
    runAutosaveDeadlines (time);
    releaseRetiredGraphs();
}

void HostController::followMidiLearn()
{
    if (midiLearn.state != MidiLearn::State::waitingForParameter)
        return;

    // The watcher stores the instance and index before it counts the gesture.
    const auto touches = parameterWatcher.touches.load();

    if (touches == midiLearn.gestureSeen)
        return;

    midiLearn.gestureSeen = touches;
    const auto* instance = runningInstance (midiLearn.pluginId);

    if (instance == nullptr || instance != parameterWatcher.lastProcessor.load())
        return;

    midiLearn.parameterIndex = parameterWatcher.lastIndex.load();
    midiLearn.state = MidiLearn::State::waitingForMessage; // the next MIDI message makes the mapping
    refreshEditorHeaders();
    changed (Change::display);
}

int HostController::deviceDropouts() const
{
    // The device's own dropout (xrun) count stands in for a processor-overload listener here;
    // a device that keeps none reports no dropouts.
    const auto count = device != nullptr ? device->getXRunCount() : -1;
    return juce::jmax (0, count);
}

void HostController::watchEngine (double time)
{
    if (! running || device == nullptr)
        return;

    shownLoad = engine.smoothedLoad.load();
    shownWorstLoad = engine.peakLoad.load();

    const auto dropouts = deviceDropouts();

    // A burst is a run of late callbacks less than half a second apart; the window is tested
    // after the addition, so what the first tick after a quiet spell brings is let go.
    const auto late = engine.lateCallbacks.load();
    lateInBurst += juce::jmax (0, late - lateSeen);
    lateSeen = late;

    if (time > burstEnd)
        lateInBurst = 0;

    if (late != lateAtLastChange)
    {
        lateAtLastChange = late;
        burstEnd = time + burstGapSeconds;
    }

    const auto overruns = engine.overruns.load();
    const auto reported = dropouts - xrunsAtLastLine;

    if (reported > 0)
    {
        auto signal = 0.0f;

        for (auto& entry : shownLevels)
            for (auto& reading : entry)
                signal = juce::jmax (signal, reading.peak);

        DropoutReport report;
        report.reported = reported;
        report.load = shownLoad;
        report.worst = shownWorstLoad;
        report.signal = signal;
        report.lateInBurst = lateInBurst;
        report.overSinceLastLine = overruns - overrunsAtLastLine;
        report.bufferSize = runningBufferSize.value_or (0);
        report.runningFor = time - runningSince;
        report.settled = time - runningSince >= settleSeconds;
        report.playing = signal >= playingPeak;
        report.counted = report.settled && report.playing ? juce::jmin (lateInBurst, reported) : 0;

        Log::notice (dropoutLine (report));
        overrunsAtLastLine = overruns;

        if (report.counted > 0)
        {
            lateInBurst -= report.counted;
            dropoutCount += report.counted;
            dropoutFlash = true;
            lastDropoutTime = time;
            changed (Change::display);
        }
    }

    // A device whose count went down simply starts again from there.
    xrunsAtLastLine = dropouts;

    watchLatency (time);
    reportInvalidSamples();
    watchForStuckAudio();
}

void HostController::watchForStuckAudio()
{
    const auto stuck = engine.secondsInsideCallback() >= stuckAudioSeconds;

    if (stuck == audioStuckShown)
        return;

    audioStuckShown = stuck;

    if (stuck)
    {
        // The device calls no more while its thread is inside: no sound comes out, whatever the
        // transport shows. The plugin the thread is in is named, so that the user knows which to
        // take out; the rest of the program goes on, and Stop leaves the thread behind.
        const RunningStrip* strip = nullptr;
        const auto* plugin = engine.pluginInProcess (&strip);

        if (plugin != nullptr && strip != nullptr)
        {
            const auto channel = strip->route.slot + 1;
            Log::notice ("The audio thread has not come back from plugin \"" + plugin->component.name + "\" on channel "
                         + juce::String (channel) + " - no audio comes out");
            audioStuckText = trf (juce::CharPointer_UTF8 ("The plugin \xe2\x80\x9c%1\xe2\x80\x9d on channel %2 stopped responding, and the audio stopped with it. Stop the engine, then remove that plugin."),
                                  plugin->component.name,
                                  juce::String (channel));
        }
        else
        {
            Log::notice ("The audio thread has not come back from the engine - no audio comes out");
            audioStuckText = TRANS ("The audio stopped: the audio thread did not come back from processing. Stop the engine and start it again.");
        }

        statusMessage = audioStuckText;
    }
    else
    {
        Log::notice ("The audio thread came back - the audio plays again");

        if (statusMessage == audioStuckText)
            statusMessage.clear();

        audioStuckText.clear();
    }

    changed (Change::display);
}

void HostController::reportInvalidSamples()
{
    if (engine.graph == nullptr)
        return;

    for (auto& strip : engine.graph->strips)
    {
        const auto source = strip->invalidSamples.exchange (RunningStrip::noInvalidSamples);

        if (source == RunningStrip::noInvalidSamples)
            continue;

        // Once per channel and start: a broken plugin does it in every block.
        const auto channel = strip->route.slot;

        if (! invalidSamplesLogged.insert (channel).second)
            continue;

        const auto number = juce::String (channel + 1);
        const auto position = (size_t) (source - 1);

        if (source == RunningStrip::invalidAtInput)
            Log::error ("Channel " + number + " received invalid samples (NaN or infinity) at its input - the channel is muted while it does");
        else if (position < strip->plugins.size())
            Log::error ("Plugin \"" + strip->plugins[position].component.name + "\" on channel " + number
                        + " produced invalid samples (NaN or infinity) - the channel is muted while it does");
    }
}

void HostController::watchLatency (double time)
{
    if (time - lastLatencyCheck < latencyCheckSeconds)
        return;

    lastLatencyCheck = time;

    if (engine.graph == nullptr || engine.graph->strips.empty())
        return;

    // The entries show (and sessions keep) the latency each plugin reports now.
    if (recordLatencies())
        changed (Change::display);

    if (! engine.compensationOn)
        return;

    const auto& strips = engine.graph->strips;
    const auto moved = std::any_of (strips.begin(), strips.end(), [] (const std::unique_ptr<RunningStrip>& strip)
                                    { return RunningGraph::latencyOf (*strip) != strip->latency.load(); });

    if (! moved)
        return;

    engine.updateDelayCompensation();

    if (runningDetails.has_value())
    {
        auto longest = 0;

        for (auto& strip : strips)
            longest = juce::jmax (longest, RunningGraph::latencyOf (*strip));

        const auto rate = runningSampleRate.value_or (requestedSampleRate);
        runningDetails->compensationSeconds = rate > 0.0 ? longest / rate : 0.0;
    }

    if (engine.compensationOn && engine.compensationShort && ! latencyNoticeShown)
    {
        latencyNoticeShown = true;
        deviceNotice = TRANS ("A plugin's latency has grown past what delay compensation has room for. Stop and start the engine to make room.");
    }

    changed (Change::display);
}

void HostController::endDropoutFlash (double time)
{
    if (dropoutFlash && time - lastDropoutTime > flashSeconds)
    {
        dropoutFlash = false;
        changed (Change::display);
    }
}

void HostController::resetStatisticsAfterWarmUp()
{
    if (statisticsResetPending <= 0.0 || ! engine.statsRunning.load())
        return;

    // What plugins report while they load and settle is not an edit by the user; an edit made
    // before the start still is.
    statisticsResetPending = 0.0;
    dirty = dirtyBeforeStart.value_or (false);
    dirtyBeforeStart.reset();
    quietSnapshotMarkAfterStart();

    if (! running)
        return;

    dropoutCount = 0;
    dropoutFlash = false;
    shownLoad = 0.0;
    shownWorstLoad = 0.0;
    engine.resetLoadStatistics();
    levels.clear();

    for (auto& entry : shownLevels)
        entry = {};

    if (device != nullptr)
        xrunsAtLastLine = deviceDropouts();

    lateSeen = 0;
    lateAtLastChange = 0;
    lateInBurst = 0;
    overrunsAtLastLine = 0;
    changed (Change::display);
}

void HostController::resetLoadStatistics()
{
    dropoutCount = 0;
    dropoutFlash = false;
    shownWorstLoad = 0.0;
    engine.resetLoadStatistics();

    // What the timer compares with starts again with the counters it watches: the engine's are
    // back at 0, the device's own count goes on, so the dropouts it has already reported are not
    // counted a second time.
    lateSeen = 0;
    lateAtLastChange = 0;
    lateInBurst = 0;
    overrunsAtLastLine = 0;

    if (device != nullptr)
        xrunsAtLastLine = deviceDropouts();

    changed (Change::display);
}

void HostController::followTouchAndTurn()
{
    // A rack behind the relay gets the encoder back once the target's window is gone.
    if (touchEditorShown)
    {
        juce::String rack;
        {
            const juce::ScopedLock sl (proLink.lock);
            rack = proLink.rackName;
        }

        const auto window = editors.find (touchPluginId);
        const auto shown = window != editors.end() && window->second != nullptr && window->second->isEditorVisible();

        if (rack.isNotEmpty() && ! shown)
        {
            touchEditorShown = false;
            touchPluginId = 0;
            touchParameter = -1;
            proLink.rackHasTouchAndTurn = true;
            changed (Change::display);
        }
    }

    const auto touches = parameterWatcher.touches.load();

    if (touches == touchGestureSeen)
        return;

    touchGestureSeen = touches;

    const auto* processor = parameterWatcher.lastProcessor.load();
    const auto index = parameterWatcher.lastIndex.load();

    if (engine.graph == nullptr || processor == nullptr)
        return;

    for (auto& strip : engine.graph->strips)
    {
        for (auto& plugin : strip->plugins)
        {
            if (plugin.instance == nullptr || plugin.instance.get() != processor)
                continue;

            if (plugin.uid == touchPluginId && index == touchParameter)
                return;

            touchPluginId = plugin.uid;
            touchParameter = index;
            touchTicks = 0;

            const auto window = editors.find (plugin.uid);
            touchEditorShown = window != editors.end() && window->second != nullptr && window->second->isEditorVisible();

            claimTouchAndTurn();

            changed (Change::display);
            return;
        }
    }
}

void HostController::followMidiClockArrival()
{
    const auto active = pluginMidi.appClockRuns();

    if (active == midiClockActive)
        return;

    midiClockActive = active;
    changed (Change::display);
}
