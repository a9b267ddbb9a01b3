#pragma once

#include "console/ProLinkClient.h"
#include "controller/BackgroundJobs.h"
#include "controller/DelayedCalls.h"
#include "controller/MidiFeedback.h"
#include "controller/ParameterWatcher.h"
#include "controller/PerformanceTest.h"
#include "controller/PluginHistory.h"
#include "controller/PluginLoadFailure.h"
#include "controller/PluginMidi.h"
#include "controller/SnapshotMidi.h"
#include "core/ChannelSlot.h"
#include "core/LevelStore.h"
#include "core/MidiTrigger.h"
#include "core/RoutingEngine.h"
#include "core/RoutingPlan.h"
#include "core/RoutingSession.h"
#include "core/RunningGraph.h"
#include "core/Snapshot.h"
#include "platform/AudioDeviceProperties.h"
#include "platform/MonotonicClock.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

/** The framework's name for a listed device, so that the engine can open it by name: the
    candidate among the framework's names (the device's name, or the name followed by " (n)")
    at the device's position among the listed devices of the same name. Empty when the device
    has no channels in that direction or the framework lists no such name.
*/
juce::String juceDeviceName (const juce::StringArray& frameworkNames,
                             const std::vector<AudioDeviceInfo>& devices,
                             const AudioDeviceInfo& device,
                             bool input);

/** The central controller of the engine's life: the 48 channels with their plugin chains and
    routing, the audio device, the engine and its graphs, sessions and status.

    One instance per process, made by the application after its settings are open and destroyed
    after the main window. Every operation runs on the message thread; results of background
    work are posted back there and dropped once the controller has gone (aliveToken). Windows
    listen to it as a change broadcaster and re-read it on each change message.
*/
class HostController : public juce::ChangeBroadcaster,
                       public RoutingEngine::Listener,
                       public juce::Timer,
                       public juce::AudioIODeviceType::Listener
{
public:
    static constexpr int channelCount = ChannelSlot::numChannels;

    /** Buffer sizes in samples that the device bar offers, smallest first. */
    static inline const std::vector<int> bufferSizeOptions{ 16, 24, 32, 48, 64, 96, 128, 256, 512 };

    /** Sample rates in Hz that the device bar offers, lowest first. */
    static inline const std::vector<double> sampleRateOptions{ 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    /** The offered buffer size nearest to samples; of two equally near, the smaller one, so a
        session never asks for more latency than it was saved with when it can be helped. */
    static int nearestBufferSizeOption (int samples) noexcept;

    /** Figures of the running device and graph. */
    struct RunningDetails
    {
        double sampleRate = 0.0;
        int bufferSize = 0;
        int inputLatency = 0;  // samples beyond one buffer, never below 0
        int outputLatency = 0; // samples beyond one buffer, never below 0
        double compensationSeconds = 0.0;
        bool delayCompensation = false;
    };

    /** The parameter learn in progress. */
    struct MidiLearn
    {
        int pluginId = 0;
        int parameterIndex = -1;
        int gestureSeen = 0;

        enum class State
        {
            off,
            waitingForParameter, // the next parameter touched in the plugin is taken
            waitingForMessage    // the next MIDI message makes the mapping
        };

        State state = State::off;
    };

    /** The autosave follows the last change of the setup by this long. */
    static constexpr double autosaveDelaySeconds = 1.0;

    /** With the periodic autosave on, the autosave is also written this often. */
    static constexpr double periodicAutosaveSeconds = 600.0;

    /** How long a graph swapped out of the engine is kept before it is freed. */
    static constexpr double retireSeconds = 5.0;

    /** A graph swapped out of the engine, freed once nothing can be using it any more. */
    struct RetiredGraph
    {
        std::unique_ptr<RunningGraph> graph;
        double releaseAt = 0.0;
    };

    /** A start or live rebuild under way: the half-built graph and the plugins still to create. */
    struct PendingStart
    {
        struct Item
        {
            size_t stripIndex = 0;
            int uid = 0;
            PluginComponent component;
            juce::MemoryBlock state;
            int inputs = 1;
            int outputs = 1;
            bool reuse = false;
            int sidechainChannels = 0;
            std::optional<RunningPlugin> running;
        };

        // Declared first so that it goes last: the items' instances belong to its strips' world.
        std::unique_ptr<RunningGraph> graph;
        std::vector<Item> items;
        size_t nextItem = 0;
        AudioDeviceInfo device;
        bool live = false;
        juce::String signature;
    };

    HostController();
    ~HostController() override;

    //==============================================================================
    // Change notification and status

    /** What a change touched: only what the windows show, or the setup itself (what a session
        stores). */
    enum class Change
    {
        display,
        setup
    };

    /** Tells the listening windows (one coalesced change message); a change of the setup also
        makes the autosave due autosaveDelaySeconds after the last change and, in rehearsal mode
        while running, the live rebuild 0.3 s after the last edit. */
    void changed (Change change);

    /** The transport command: stops a running or starting engine, else starts it. */
    void toggleRunning();

    //==============================================================================
    // Audio devices

    /** Lists the devices again in the background; then runs `then` (may be empty). At most one
        listing runs at a time: requests meanwhile collapse into one more, and the continuations
        run after the last result. */
    void refreshDevicesThen (std::function<void()> then);

    /** Uses that device, or none; with autoRouting, gives invalid routes the channel's own
        device channels. A running engine starts again on the new device. */
    void selectDevice (std::optional<AudioDeviceInfo> device);

    /** Finds in the background which buffer sizes the selected device offers. */
    void updateSupportedBufferRange();

    //==============================================================================
    // Routing

    /** One request per channel, in channel order, as the routing plan takes them. */
    std::vector<RoutingPlan::SlotRequest> routingRequests() const;

    /** A text that changes exactly when the graph for the plan would have to be built again. */
    juce::String structureSignature (const RoutingPlan& plan) const;

    /** The graph for the plan, without plugin instances yet, and the plugins to create. With a
        current graph (a live rebuild), instances whose plugin and channel layout are unchanged
        are marked for reuse, and the others start from their running instance's settings. */
    std::unique_ptr<PendingStart> makePending (const RoutingPlan& plan, double sampleRate, int blockSize, const AudioDeviceInfo& deviceInfo, RunningGraph* current) const;

    /** Channel index 0 to 47; another index is refused. first: the device channel (left one when
        stereo), none for no input; right: none for the channel after first. */
    void setInputRoute (int channel, std::optional<int> first, bool stereo, std::optional<int> right);
    void setOutputRoute (int channel, std::optional<int> first, bool stereo, std::optional<int> right);
    void setLinkInOut (bool on);
    void resetAllRouting();
    void setChannelCompensated (int channel, bool on);

    //==============================================================================
    // Engine start, plugin creation, stop, options and device recovery

    /** Starts the engine from any state; automatic only for the device watch's own restart. */
    void start (bool automatic);

    /** Ends whatever the engine is doing and leaves the controller stopped; safe in any state. */
    void stop();

    /** The running instance of a plugin entry, or nullptr when it is not running as that plugin. */
    juce::AudioProcessor* runningInstance (int pluginId) const;

    /** What the controller needs of a window that shows a running plugin's editor. The window
        never owns the instance it shows; the controller owns the window. */
    class EditorWindow
    {
    public:
        virtual ~EditorWindow() = default;

        /** The instance whose editor the window carries. */
        virtual juce::AudioPluginInstance* editorInstance() const = 0;
        virtual bool isEditorVisible() const = 0;
        virtual juce::Rectangle<int> editorBounds() const = 0;
        virtual void setEditorBounds (juce::Rectangle<int> bounds) = 0;

        /** Shows again what the window's control strip says about the plugin (bypass,
            sidechain, tempo, MIDI, learn); a window without such a strip has nothing to refresh. */
        virtual void refreshHeader() {}

        /** Puts the window on the screen (as it was when hidden), in front of every other
            window, and gives it the focus. */
        virtual void bringToFront() {}

        /** Follows the touch mode the window layer has just switched. */
        virtual void applyTouchMode() {}
    };

    /** The callbacks behind a plugin window's control strip: what each control shows and does.
        Each one looks its plugin up afresh when called; when the plugin has gone it answers
        false or an empty text and does nothing. An empty member means the control is absent. */
    struct SidechainControl
    {
        std::function<bool()> available;
        std::function<juce::String()> text;
        std::function<void (juce::Component& button)> showMenu;
    };

    struct MidiControl
    {
        std::function<juce::String()> status;
        std::function<void (juce::Component& button)> showMenu;
        std::function<bool()> enabled;
        std::function<juce::String()> learnText;
        std::function<bool()> learning;
        std::function<void()> toggleLearn;
    };

    struct BypassControl
    {
        std::function<bool()> isBypassed;
        std::function<void()> toggle;
    };

    /** The four records of a plugin window: sidechain, tempo (a sidechain-like button and
        menu), MIDI and bypass. */
    struct EditorControls
    {
        SidechainControl sidechain, tempo;
        MidiControl midi;
        BypassControl bypass;
    };

    /** Opens the window that carries a running plugin's own editor, or brings it back: a new
        window when there is none or the one there shows another instance than the live one.
        Nothing without a live instance or when the channel holds no such plugin. */
    void openEditor (int channel, int pluginId);

    /** The records openEditor gives a window of that plugin in that channel. */
    EditorControls makeEditorControls (int channel, int pluginId);

    /** The title of a plugin window: the channel's label, else the plugin's name, else "No Plugin". */
    juce::String editorTitle (int channel, int pluginId) const;

    /** Touch mode on or off: the window layer follows (onTouchMode), then every open plugin
        window. */
    void setTouchMode (bool on);

    /** Shows or hides the control strip above every plugin editor (onPluginMidiShown). */
    void setPluginMidiShown (bool shown);

    /** The tempo button's caption of a plugin: its source and, unless 1:1, its ratio. */
    juce::String tempoText (int channel, int pluginId) const;

    /** The tempo menu of a plugin: where its tempo comes from and the ratio against it; each
        item carries its action. */
    juce::PopupMenu tempoMenu (int channel, int pluginId);

    /** The ratio a plugin's tempo takes against its source; live at once on a running plugin. */
    void setPluginTempoRatio (int channel, int pluginId, double ratio);

    /** Feedback of the plugin's mapped parameters to the controller on or off; the next
        feedback sends every value and name afresh. */
    void setPluginMidiFeedback (int pluginId, bool on);

    /** A mapping of a plugin, as a menu showed it: an action on it is taken only while the
        mapping at that position still has that source, parameter and name. */
    struct MappingRef
    {
        int position = -1;
        juce::String source, param, name;
    };

    void setMappingMode (int pluginId, const MappingRef& mapping, MidiMapping::Mode mode);
    void removeMapping (int pluginId, const MappingRef& mapping);
    void removeAllMappings (int pluginId);

    /** Two tempo ratios are the same (the framework's approximately-equal test). */
    static bool sameRatio (double a, double b) noexcept;

    /** The plugin whose creation was asked for last and has not answered yet, as a log line
        names it ("Name" on channel N), or empty. Any thread: for a watchdog that looks while a
        plugin holds the message thread. */
    static juce::String pluginLoadingNow();

    /** Ends a start that cannot go on: logs the reason, stops and shows it as the status. */
    void failStart (const juce::String& message);

    /** Creates the next plugin of the pending start of that generation, or completes the start
        when none is left; a generation that is no longer current does nothing. */
    void instantiateNext (int generation);

    /** Destroys the editor windows whose plugin id the predicate accepts, in ascending id order. */
    void closeEditors (const std::function<bool (int)>& shouldClose);

    /** Closes the windows whose plugin no longer runs as the instance they show. */
    void closeStaleEditors();

    /** Lines the compensated channels up by their latencies, live. */
    void setDelayCompensation (bool on);

    /** Threads for the strips, the audio thread included; 0 (or below) lets the engine choose.
        A running engine starts again, since its workers are made when it starts. */
    void setThreadCount (int threads);

    /** A device failure while running: stops, and restarts on the same device after a short
        delay, at most recoveryLimit times within recoveryWindow. */
    void handleConfigurationChange (const juce::String& reason);

    //==============================================================================
    // Plugin probing and crash detection

    /** Loads a newly chosen plugin once on trial, while the engine is stopped, to learn its
        channels, latency and sidechain. */
    void probePlugin (int channel, int pluginId);

    //==============================================================================
    // Chain edits and undo, quick controls, counterparts, bypass and sidechains

    /** One undoable edit of plugin chains, as a scope around the edit. Opening it folds the
        running plugins' current states into the named channels' entries (so that neither undo
        nor a replaced instance loses what the user set inside a plugin) and keeps copies of
        those chains; closing it records them as one undo step when any chain's structure
        changed. Indexes that name no channel are skipped. Message thread. */
    class PluginEdit
    {
    public:
        PluginEdit (HostController& owner, std::vector<int> channelIndexes);
        ~PluginEdit();

    private:
        HostController& controller;
        PluginHistory::Step captured;

        JUCE_DECLARE_NON_COPYABLE (PluginEdit)
    };

    /** Puts (or replaces) the plugin at that place of the chain, or removes it without a
        component; the entry keeps its uid and starts from fresh settings, and a new plugin is
        probed. A removal is refused while chains are locked (canEditChains). */
    void setPlugin (int channel, int place, std::optional<PluginComponent> component);

    /** Fills the clipboard with fresh entries (new uids) for the channel's plugins, each with its
        running instance's state when it runs; never a plugin as sidechain source. */
    void copyPlugins (int channel);

    /** Replaces the channel's chain with fresh copies of the clipboard (new uids, at most
        maxPlugins); without withMidi the copies have no MIDI control. */
    void pastePlugins (int channel, bool withMidi);

    /** Empties every chain (while chains may be edited) and every channel's label. */
    void clearAllChannels();

    /** Chains may be changed in structure: the engine is stopped or in rehearsal mode, and no
        start is under way. Outside rehearsal a running engine keeps the chains it started with. */
    bool canEditChains() const noexcept;

    /** Puts the chains of the newest undo step back, entries and identities as they were; no
        redo. Refused while chains may not be edited. */
    void undo();

    /** One quick control of a channel: a parameter, by name, of one of its plugins. */
    struct QuickRef
    {
        int pluginId = 0;
        juce::String parameter;
    };

    /** The channel's quick controls in chain order (at most two). */
    std::vector<QuickRef> quickControls (int channel) const;

    /** False for an unknown plugin, an empty name, a name the plugin has already (letter case
        ignored) or a channel whose two quick controls are taken. */
    bool addQuickControl (int channel, int pluginId, const juce::String& parameterName);

    /** Removes the name (letter case ignored); a second quick control moves up to the first. */
    void removeQuickControl (int channel, int pluginId, const juce::String& parameterName);

    /** The same effect installed in the other format, if one can be told for certain. */
    std::optional<PluginComponent> counterpartOf (const PluginComponent& plugin) const;

    /** Stores the bypass in the entry and in its running plugin at once; delay compensation
        follows, and the snapshot counts as touched. */
    void setPluginBypass (int channel, int pluginId, bool bypassed);

    /** Bypasses a whole channel, or every channel when channel is -1: the slot and its running
        strips at once; delay compensation follows. */
    void setChannelBypass (int channel, bool bypassed);

    /** A channel's input and output trims in dB, as the channel holds them: the slot and the
        gains of its running strips at once (each ramps to its new value over a sub-block). */
    void setChannelTrims (int channel, float inputDb, float outputDb);

    /** The run of channels joined to this one by taking their input from the channel above,
        this one included, top to bottom. */
    std::vector<int> linkedChannels (int channel) const;

    /** Turns the plugin's recall-safe mark over. A run of linked channels marked as a whole first
        hands its mark down to its plugins; when every plugin of the run is then safe, the
        channels carry the mark instead. */
    void toggleRecallSafe (int channel, int pluginId);

    /** Marks the run of linked channels that holds the channel, and every plugin on it, recall
        safe or not. */
    void setChannelsRecallSafe (int channel, bool safe);

    /** Feeds the plugin's sidechain from a device input (the first of a pair with stereo; -1 for
        none). Live when the running instance has a sidechain of that width; otherwise at the next
        start, or at the live rebuild in rehearsal mode. */
    void setPluginSidechain (int channel, int pluginId, int input, bool stereo);

    /** Feeds the plugin's sidechain from another plugin's output. Live only when the running graph
        was built with exactly that connection. */
    void setPluginSidechainSource (int channel, int pluginId, int sourcePluginId);

    //==============================================================================
    // Sessions, session files and autosave

    /** The live setup as a session: all 48 channels, the snapshot places and the window layout.
        While the engine runs, plugin states are asked from the running instances. */
    RoutingSession makeSession() const;

    /** Makes the live setup what the session describes, in three steps on the message thread:
        now (stop, snapshots, view), after the device list was read again (device, rate, buffer
        size) and once the Audio Unit list is there (channels and plugins, the crash marker,
        the saved key, a start). origin names the session in the notice about a missing device
        ("the session", "the last session"). */
    void apply (const RoutingSession& session, const juce::String& origin, bool start);

    /** True from an apply's first step until its last has run. */
    bool isApplying() const noexcept { return appliesUnderWay > 0; }

    /** The entry of bufferSizeOptions a session's buffer size gives: the nearest, the smaller
        on a tie; any 32-bit value is taken. */
    static int bufferSizeForSession (uint32_t frames) noexcept;

    /** A session's trim as a channel takes it: limited to -12 ... +12 dB, then rounded to a
        tenth of a dB, halves away from zero. */
    static float trimForChannel (double db) noexcept;

    /** The file a chosen save target is written to: its extension made ".json". */
    static juce::File withSessionExtension (const juce::File& chosen);

    void saveSessionWithDialog();
    void loadSessionWithDialog();

    /** Writes the live setup to the file now; true when written. While an apply is under way
        nothing is written now: the write follows on the writer thread once the apply is done,
        and the result is false. */
    bool writeSessionFile (const juce::File& file);

    /** Writes the live setup to the file on the writer thread. A request while one writes
        waits; of several waiting only the last is written. */
    void writeSessionFileInBackground (const juce::File& file);

    /** Saves to the session file (synchronously when asked), or asks for a file when there is none. */
    void quickSaveSession (bool synchronously);

    /** Whether the setup differs from the session file it belongs to; false without a file. */
    bool hasUnsavedChanges() const;

    /** Whether a plugin's own settings were changed since the last write or apply. While a start's
        plugins load and settle, what they report of themselves does not count: the flag as it
        was before the start does. */
    bool pluginsEdited() const { return dirtyBeforeStart.value_or (dirty.load()); }

    /** Reads the file and applies it; the file becomes the session file once the apply is done.
        False when the file cannot be read as a session (nothing is applied then). */
    bool openSessionFile (const juce::File& file, bool start);

    /** The start-up's opening of the file the setup last belonged to. What an interrupted write
        left beside it goes first. A file that cannot be read as a session never leaves the
        setup empty for the next autosave to keep: the autosave is restored instead, the file is
        left as it is, and the status says both. False when the file could not be read. */
    bool openLastSession (const juce::File& file, bool start);

    /** "Autosave.json" in the data folder. */
    static juce::File autosaveFile();

    /** Writes the autosave at once (waiting while an apply is under way: what is half applied
        is no setup to keep). It names the session file the setup belongs to and whether it
        holds changes that file does not; the next start brings those back. With keepChanges
        false (the user quits without saving) they are not brought back: the next start opens
        the file as it is. */
    void writeAutosaveNow (bool keepChanges = true);

    void setPeriodicAutosave (bool on);

    /** Writes the autosave when the autosave after a change or the periodic one is due at t
        (seconds on the controller's clock): what the controller's timer calls. */
    void runAutosaveDeadlines (double t);

    /** Reads the autosave (or the older folder's) and applies it; an autosave that cannot be
        read is moved aside so that the next autosave does not overwrite it, and the status says
        so. The session file it names becomes the session file again, with its unsaved changes.
        True when a session was read and is being applied. */
    bool restoreAutosavedSession (bool start);

    /** At start-up: removes what interrupted autosave writes left in the data folder, and says
        once (autosaveNotice) when the folder cannot be written, since neither the autosave nor
        the crash guard's markers can be kept there then. */
    void checkDataFolder();

    /** What the status row shows: the status message, or while there is none, the plugin a
        start is loading, else the standing notice that the setup is not autosaved. */
    const juce::String& shownStatus() const noexcept
    {
        return statusMessage.isNotEmpty() ? statusMessage : (loadingNotice.isNotEmpty() ? loadingNotice : autosaveNotice);
    }

    /** True while the status row shows the plugin a start is loading. */
    bool showsLoading() const noexcept { return statusMessage.isEmpty() && loadingNotice.isNotEmpty(); }

    /** Applies the autosave when it holds changes not saved in its session file (the program
        ended by a signal or a crash, not by a quit that declined to save), and returns the
        file; nothing otherwise. */
    std::optional<juce::File> restoreUnsavedChanges (bool start);

    //==============================================================================
    // Tempo and snapshots

    /** The application tempo every plugin follows unless it follows a source of its own. */
    static double appTempo() noexcept;

    /** Sets the application tempo; values outside 30..300 BPM are ignored. The beat phase
        restarts even when the tempo is unchanged. */
    void setTempo (double bpm);

    /** One tap on the tempo: from the third tap of a run (a pause over 2 s starts a new run), the
        median-filtered mean of the last intervals gives the tempo. Ignored while a MIDI clock
        drives the tempo. */
    void tapTempo();

    /** The same tap at a given time in seconds of now()'s clock (a MIDI message's own time). */
    void tapTempoAt (double time);

    /** The MIDI message that taps the tempo; stops a pending learn of it. */
    void setTapTempoTrigger (const MidiTrigger& trigger);

    /** The tempo ratios a plugin can take, with their labels, in menu order. */
    static std::vector<std::pair<double, juce::String>> tempoRatios();

    /** Records the tempo a named source (a MIDI input's clock, or "prolink") reported and hands
        it to the running plugins that follow it. */
    void followTempoSource (const juce::String& source, double bpm);

    /** The last tempo a named source reported; 0 (follow the application tempo) for the empty
        source or one that has sent none. What a new play head of a plugin following it gets. */
    double tempoOfSource (const juce::String& source) const;

    /** Gives every running plugin the last tempo of its source (0, the application tempo, when
        its source is empty or has sent none). */
    void applyPluginTempos();

    /** Which tempo a plugin of that channel follows: empty for the application tempo. */
    void setPluginTempoSource (int channel, int pluginId, const juce::String& source);

    /** What sets the application tempo: "off" (typed, tapped or recalled only), "all" (the
        first MIDI input whose clock runs), a MIDI input's identifier (that input's clock) or
        "prolink" (the console); empty means "off". The app clock starts afresh; the owner is
        told (onMidiClockInput) so that it can keep the choice. */
    void setMidiClockInput (const juce::String& source);

    //==============================================================================
    // Plugin MIDI

    /** MIDI control of a plugin on or off; switching it off ends a learn that waits for it. */
    void setPluginMidiEnabled (int pluginId, bool on);

    /** The one MIDI input (identifier) whose messages control the plugin; empty for all. */
    void setPluginMidiDevice (int pluginId, const juce::String& inputId);

    /** A note, controller or pitch-bend message from a MIDI input (its identifier), on the
        message thread: tap trigger, learn and mapped parameter control. */
    void handlePluginMidi (const juce::String& inputId, const juce::MidiMessage& message);

    /** Stores the live setup into a place: the running plugins' states (saved states when a
        plugin does not run), bypass and the tempo. Only while running, unless forced. */
    void storeSnapshot (int place, bool force);

    /** Pushes a stored place's states and bypass into the running plugins and their entries,
        and its tempo unless a clock or the console drives the tempo. Only while running. */
    void recallSnapshot (int place);

    /** Moves place `from` before the place now at `to` (to may be the number of places). */
    void moveSnapshotPlace (int from, int to);

    /** Renames a stored place; an empty name gives the default "Snapshot n". */
    void renameSnapshot (int place, const juce::String& name);

    /** Gives a stored place its MIDI trigger, taking the trigger off every other place; a trigger
        of type none takes the place's trigger off. */
    void setSnapshotMidiTrigger (int place, const MidiTrigger& trigger);

    /** Appends one empty place unless the largest number of places already exists. */
    bool addSnapshotPlace();

    /** Empties a place; emptying the current one leaves no place current. */
    void clearSnapshotPlace (int place);

    void setSnapshotsEnabled (bool on);

    /** The timer's part for the snapshot mark: turns a plugin's touch into the current place's
        modified mark once the quiet time has passed; without a current place, or within the
        quiet time, the touch is thrown away. */
    void updateSnapshotModifiedMark();

    /** After a start, once the plugins have settled: their first reports are not edits. */
    void quietSnapshotMarkAfterStart();

    //==============================================================================
    // MIDI feedback and mapped parameters

    /** Runs the feedback tick while any plugin has MIDI control and feedback on; when none has,
        stops it and closes the feedback outputs. */
    void updateMidiFeedback();

    /** The output a plugin's feedback goes to (empty: the output named like its MIDI input).
        Everything is sent again on the next tick. */
    void setPluginMidiOutput (int pluginId, const juce::String& outputId);

    static constexpr int minSnapshotPlaces = 16;
    static constexpr int maxSnapshotPlaces = 200;

    //==============================================================================
    // MIDI control of plugin parameters

    /** The live parameter a mapping names: by identifier (at its index first), else by name;
        without an identifier by index and name, else by name alone. Null when none fits. */
    static juce::AudioProcessorParameter* findMappedParameter (juce::AudioProcessor& instance, const MidiMapping& mapping);

    /** Whether a snapshot place or a snapshot step already answers to the trigger. */
    bool midiTakenBySnapshots (const MidiTrigger& trigger) const;

    /** The plugin window's Learn button: stops the learn of that plugin, or starts it there
        (from any other plugin), waiting for a parameter to be touched. Disarms a tap-trigger
        learn. */
    void toggleMidiLearn (int pluginId);

    /** Every open plugin window reads its control strip again. */
    void refreshEditorHeaders();

    //==============================================================================
    // Timer and rehearsal

    /** The figures of one report of new device dropouts, and what was made of it. */
    struct DropoutReport
    {
        int reported = 0;   // new dropouts the device reports
        double load = 0.0;  // smoothed, 1.0 = a whole block
        double worst = 0.0; // worst block
        double signal = 0.0;
        int lateInBurst = 0;
        int overSinceLastLine = 0; // blocks over their time since the last line; may be negative
        int bufferSize = 0;
        double runningFor = 0.0; // seconds since the device started
        int counted = 0;
        bool settled = false, playing = false;
    };

    /** The log line of a dropout report, with its verdict. */
    static juce::String dropoutLine (const DropoutReport& report);

    /** The meter's reset: the dropout count and light, the worst load, and the engine's load
        figures, block counters and per-channel costs start again from nothing; then one change
        message. The shown load is left for the timer to refresh. */
    void resetLoadStatistics();

    /** Rehearsal mode: the graph follows structural edits live, without stopping the device.
        Switched on only while running and not starting. */
    void setRehearsal (bool on);

    /** Ends a live rebuild that cannot be completed: the running graph plays on, and the failure
        (a plugin that would not load) or else the message is shown. */
    void abandonLiveRebuild (const juce::String& message, std::optional<PluginLoadFailure> failure);

    // Console side

    /** The places that hold a snapshot, ascending: position i is console number i. */
    std::vector<int> storedSnapshotPlaces() const;

    /** The place for a console number, or -1. With insert, an empty place is made before the
        snapshot that has that number; one past the last number takes the first empty place
        after the last snapshot, appending one when needed. */
    int consoleSnapshotPlace (int consoleIndex, bool insert);

    /** The folder console sessions are kept in: the product's folder in Documents. */
    static juce::File consoleSessionFolder();

    /** The default file of a console session: the name made a plain file name in the console
        session folder, with the extension ".json"; no file for a name that cannot be one. */
    static juce::File consoleSessionFile (const juce::String& name);

    /** Opens the console session of that name: the file remembered for it, else its default
        file, else the user is asked for one. False only when a file to open cannot be read. */
    bool openConsoleSession (const juce::String& name);

    //==============================================================================
    // Performance test

    /** The engine neither runs nor starts, no test is under way (or still being put away), a
        device is selected and some channel holds a plugin. */
    bool canRunPerformanceTest() const;

    /** Runs the set silently on the selected device with a planned series of worker counts and
        recommends a core count (recommendedCores). Refused at once with done(false) and an empty
        result unless canRunPerformanceTest, or when the engine does not start. Otherwise done
        comes once, on the message thread, after the engine has been stopped again and the
        worker limit of the thread setting restored; not at all when the controller goes first. */
    void startPerformanceTest (PerformanceTest::Progress progress, PerformanceTest::Done done);

    //==============================================================================
    // RoutingEngine::Listener, juce::Timer, juce::AudioIODeviceType::Listener
    void engineDeviceRestarted (double sampleRate, int bufferSize) override;
    void engineDeviceStoppedUnexpectedly() override;
    void engineDeviceError (const juce::String& message) override;
    void timerCallback() override;
    void audioDeviceListChanged() override;

    /** Seconds on the monotonic clock (the one MIDI messages are stamped with): the clock of
        every deadline here. */
    static double now() noexcept { return MonotonicClock::seconds(); }

    //==============================================================================
    std::vector<AudioDeviceInfo> devices;
    std::optional<AudioDeviceInfo> selectedDevice;
    int requestedBufferSize = 256;
    double requestedSampleRate = 48000.0;
    bool running = false;
    bool starting = false;
    bool rehearsalNoticeOff = false;
    std::function<void()> onRehearsalNoticeOff;
    juce::String statusMessage;
    juce::String deviceNotice;
    juce::String autosaveNotice; // the setup cannot be autosaved: stays until an autosave is written
    /** While a start creates its plugins: the one being created and its channel, until the
        start has ended. */
    juce::String loadingNotice;
    /** Called at once, before the creation, when a start is about to create a plugin that
        loadingNotice names otherwise than before: a plugin may hold the message thread for
        long while it is created, and the window then shows what the start waits on only if it
        painted it beforehand. */
    std::function<void()> onLoadingNotice;
    std::optional<int> runningBufferSize;
    std::optional<double> runningSampleRate;
    std::optional<RunningDetails> runningDetails;
    int dropoutCount = 0;
    bool dropoutFlash = false;
    double shownLoad = 0.0;
    double shownWorstLoad = 0.0;
    std::optional<std::pair<int, int>> supportedBufferRange;
    std::function<void (int)> onThreadCount;
    bool snapshotNoticeOff = false;
    std::function<void()> onSnapshotNoticeOff;
    std::function<void (bool)> onLinkInOut;
    std::function<void (const juce::String& title, const juce::String& message)> showNotice;
    std::function<void()> onMidiClockInput;
    std::function<void()> onTapTempoTrigger;
    std::function<RoutingSession::View()> currentView;
    std::function<void (const RoutingSession::View&)> applyView;
    std::function<void (const juce::File&)> onSessionFile;
    bool metersNeedClearing = false;
    std::vector<PluginEntry> pluginClipboard;
    bool linkInOut = false;
    bool autoRouting = false;
    int threadCount = 0;
    int recommendedCores = -1;
    double liveRebuildDue = 0.0;
    juce::String runningSignature;
    int openedInputs = 0, openedOutputs = 0;
    bool rehearsal = false;
    std::vector<ChannelSlot> channels;
    std::vector<std::array<LevelReading::Values, 4>> shownLevels; // input L, input R, output L, output R
    LevelStore levels{ channelCount };
    RoutingEngine engine{ levels, *this };
    std::unique_ptr<PerformanceTest> performanceTest; // the test under way; goes before the engine
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioIODeviceType> deviceType;
    std::unique_ptr<juce::AudioIODevice> device;
    int startGeneration = 0;
    std::unique_ptr<PendingStart> pendingStart;
    std::set<int> probeIds;
    std::deque<std::pair<int, int>> probeQueue; // channel, entry uid
    bool probing = false;
    bool creationMarked = false;          // a start's or rebuild's creation has written the crash marker
    std::optional<bool> dirtyBeforeStart; // from a start until its plugins have settled
    std::vector<RetiredGraph> retiredGraphs;
    std::optional<juce::String> wantedDeviceUid, wantedDeviceName;
    bool deviceJobRunning = false, deviceJobAgain = false;
    std::vector<std::function<void()>> afterDeviceRefresh;
    int bufferRangeGeneration = 0;
    double recoveryWindow = 60.0;
    int recoveryLimit = 3;
    std::vector<double> recoveryTimes;
    std::optional<juce::String> restartWhenBack; // the UID of a device whose return restarts the engine
    int stopGeneration = 0;
    int xrunsAtLastLine = 0;
    int lateSeen = 0;
    int lateAtLastChange = 0;
    int lateInBurst = 0;
    int overrunsAtLastLine = 0;
    double burstEnd = 0.0;
    double lastDropoutTime = 0.0;
    double autosaveDue = 0.0;
    bool periodicAutosave = true;
    double periodicAutosaveDue = 0.0;
    bool audioStuckShown = false; // the status row tells that the audio thread is stuck
    juce::String audioStuckText;
    double lastLatencyCheck = 0.0;
    std::atomic<bool> latencyFollowPosted{ false }; // a plugin's latency change waits to be followed
    bool latencyNoticeShown = false;
    std::set<int> invalidSamplesLogged; // channels whose invalid samples were logged since the start
    double statisticsResetPending = 0.0;
    double runningSince = 0.0;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>> (true);
    BackgroundJobs deviceJobs;
    DelayedCalls delayedCalls; // the device watch's waits, gone with the controller
    juce::File sessionFile;
    juce::String savedKey;
    std::atomic<bool> dirty{ false };
    std::vector<std::optional<Snapshot>> snapshots = std::vector<std::optional<Snapshot>> (16);
    int currentSnapshot = -1;
    SnapshotMidi snapshotMidi;
    PluginMidi pluginMidi;
    MidiFeedback midiFeedback;
    juce::String midiClockInput{ "prolink" };
    std::map<juce::String, double> tempoSources;
    bool midiClockActive = false;
    std::vector<double> tapTimes;
    int tapCount = 0;
    double tempoChangedAt = 0.0;
    MidiTrigger tapTrigger;
    bool learningTapTrigger = false;
    std::set<int> heldTapControllers;
    MidiLearn midiLearn;
    ProLinkClient proLink;
    std::optional<bool> snapshotDirtySent;
    int touchPluginId = 0;
    int touchParameter = -1;
    int touchGestureSeen = 0;
    bool touchFine = false;
    int touchTicks = 0;
    bool touchEditorShown = false;
    std::map<juce::String, juce::File> consoleSessionFiles;
    bool snapshotsEnabled = false;
    bool snapshotModified = false;
    std::atomic<bool> parameterTouched{ false };
    double snapshotQuietUntil = 0.0;
    std::atomic<bool> saving{ false };
    std::thread writer;
    int saveGeneration = 0;
    std::optional<juce::File> backgroundSaveFile;

    // State: engine start
    std::optional<PluginLoadFailure> lastLoadFailure;
    std::map<int, std::unique_ptr<EditorWindow>> editors;                              // by plugin entry uid
    std::unique_ptr<juce::AudioIODeviceType> alsaDeviceType;                           // watched for cards coming and going
    std::map<juce::String, std::unique_ptr<juce::AudioIODeviceType>> otherDeviceTypes; // by type name: types added to the listing
    juce::String inUseUid;                                                             // the device the engine opened

    /** A device whose audio thread did not come back out of the engine when it was stopped (a
        plugin stuck in processBlock). It, the engine's graph and workers stay untouched until
        that thread has come out; until then the engine cannot start again. */
    std::unique_ptr<juce::AudioIODevice> stuckDevice;

    // State: chain edits and undo
    std::vector<PluginHistory::Step> undoSteps; // oldest first, at most PluginHistory::maxSteps

    // State: sessions
    int appliesUnderWay = 0;
    std::vector<std::function<void()>> afterApply; // saves and probes asked for while an apply was under way
    bool probesAfterApply = false;                 // the probe queue waits in afterApply

    // State: timer and rehearsal
    ParameterWatcher parameterWatcher{ dirty, parameterTouched };

    /** Makes the window for a running plugin's editor, with its title and control records (set
        by the window layer). openEditor keeps what it makes in `editors`; a live rebuild reopens
        through openEditor the windows of the plugins it replaced. */
    std::function<std::unique_ptr<EditorWindow> (juce::AudioPluginInstance& instance, const juce::String& title, EditorControls controls)> openEditorWindow;

    /** The window layer's side of setTouchMode and setPluginMidiShown: it keeps the switch
        where its windows read it. */
    std::function<void (bool)> onTouchMode, onPluginMidiShown;

private:
    void applyDeviceList (std::vector<AudioDeviceInfo> list);
    void applyBufferRange (int generation, std::optional<std::pair<int, int>> range);

    void updateEngineDelayCompensation();

    // Follow every change: MIDI listening (the inputs open while anything needs MIDI, and a clock
    // tracker for each input a plugin follows) and the console link's view of the setup.
    void updateMidiListening();
    void updateProLink();

    // Helpers: engine start
    void captureStateAndTearDown();
    static void noteLoading (const juce::String& plugin);
    void pluginCreated (int generation, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error);
    void completeStart();
    juce::AudioIODeviceType* deviceTypeFor (const AudioDeviceInfo& info);
    void scheduleRecovery (int attempt, const juce::String& uid);
    void recoverAfterListing (int generation, int attempt, const juce::String& uid);
    void setRestartWhenBack (std::optional<juce::String> uid);
    void restartIfBack();
    void releaseRetiredGraphs();

    /** Closes and frees a stuck device once its audio thread has come out; false while it is
        still inside. */
    bool reclaimStuckDevice();

    /** Every running plugin's reported latency into its entry; true when one changed. */
    bool recordLatencies();

    /** The entry with that uid in any channel, or nullptr. */
    PluginEntry* entryWithUid (int uid);
    const PluginEntry* entryWithUid (int uid) const;

    /** The channel whose chain holds the entry with that uid, or nullptr. */
    const ChannelSlot* channelHolding (int uid) const;

    /** Each channel's trims and each plugin's bypass, sidechain input and tempo into a graph. */
    void applyChannelSettings (RunningGraph& graph);

    // Helpers: plugin probing and crash detection
    void runNextProbe();
    void handleProbeAnswer (int pluginId, const PluginComponent& probed, double sampleRate, int blockSize, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error);
    void abandonProbeOnClose();

    // Helpers: chain edits and undo

    PluginEntry* findEntry (int channel, int pluginId);
    const PluginEntry* findEntry (int channel, int pluginId) const;

    /** The running plugin of that entry in the engine's graph, or nullptr. */
    RunningPlugin* findRunning (int pluginId) const;

    /** The running instances' states into their entries, in the channels themselves. */
    void captureLiveStates (const std::vector<int>& channelIndexes);

    // Helpers: sessions
    // An apply with a file (an opened session, or an autosave that knows its file) makes it the
    // session file once done, with the setup counted as saved in it unless `unsaved` says not.
    using BelongsTo = std::optional<RoutingSession::Origin>;
    void applyDeviceStep (const RoutingSession& session, const juce::String& origin, bool startAfter, BelongsTo belongsTo);
    void applyChannelsStep (const RoutingSession& session, bool startAfter, BelongsTo belongsTo, const std::vector<PluginComponent>& audioUnits);
    void applySession (const RoutingSession& session, const juce::String& origin, bool start, BelongsTo belongsTo);
    void applyAutosave (const RoutingSession& session, bool start);

    /** Takes the plugin named by a crash marker out of the channels; true when one was. */
    bool takeOutCrashedPlugin();

    /** The standing notice of a data folder where nothing can be written. */
    static juce::String dataFolderNotice (const juce::File& folder);
    void handleBackgroundWrite (int generation, const juce::File& file, const juce::String& key, bool written);
    /** Takes a finished write of the session: the file and its key on success, the status otherwise. */
    void noteSessionWrite (const juce::File& file, const juce::String& key, bool written);

    // Helpers: tempo and snapshots

    /** Installs the controller's side of the snapshot MIDI receiver; once, at construction. */
    void installSnapshotMidiHooks();

    /** Steps from the current place by direction over empty places and recalls the stored
        place reached; only while snapshots are on and the engine runs. */
    void stepSnapshot (int direction);

    /** Recalls the first place whose trigger is this one (while snapshots are on and the
        engine runs); whether any place has it. */
    bool recallSnapshotByTrigger (const MidiTrigger& trigger);

    /** Whether a plugin's mapping or the tap tempo already uses the trigger. */
    bool snapshotTriggerTaken (const MidiTrigger& trigger) const;

    // Helpers: MIDI feedback

    /** The feedback tick: the value, name and value text of every mapped parameter of the
        plugins with MIDI control and feedback on, each sent when it changed. */
    void sendMidiFeedback();

    /** A MIDI clock drives the application tempo now (it pulsed within the last second): taps
        and recalled tempos give way to it. */
    bool appClockDrivesTempo() const;

    /** The timer's part for the MIDI clock: tells the windows when it starts or stops arriving. */
    void followMidiClockArrival();

    /** Whether a recalled tempo would fight another source that drives the tempo. */
    bool tempoDrivenElsewhere() const;

    /** A recalled bypass, into the entry and the running plugin. */
    void applySnapshotBypass (PluginEntry& entry, bool bypassed);

    // Helpers: MIDI control of plugin parameters
    void learnTapTrigger (const MidiTrigger& trigger, bool presses);

    /** Learn's last stage: false when the message came from an input the plugin does not
        listen to (learn waits on), true when it made the mapping or ended the learn. */
    bool learnMapping (const juce::String& inputId, const MidiTrigger& trigger);

    /** The timer's part of learn: a gesture on the learning plugin's running instance names the
        parameter to map; one on another plugin is passed over. */
    void followMidiLearn();

    // Helpers: timer and rehearsal
    void watchEngine (double time);
    void watchLatency (double time);
    void reportInvalidSamples();

    /** Tells, in the status row, once the audio thread has been inside one callback too long:
        the sound has stopped, and the plugin it is stuck in is named. */
    void watchForStuckAudio();
    void endDropoutFlash (double time);
    void resetStatisticsAfterWarmUp();
    void followTouchAndTurn();
    void checkLiveRebuild (double time);
    void completeLiveRebuild();
    int deviceDropouts() const;

    // Helpers: console side

    /** Puts the console's requests into the link's callbacks; once, at construction. */
    void installConsoleHooks();

    /** Tells a connected console that the encoder now turns the parameter the user last touched. */
    void claimTouchAndTurn();

    bool consoleStoreSnapshot (int number, const juce::String& name, bool insert);
    bool consoleRenameSnapshot (int number, const juce::String& name);
    bool consoleDeleteSnapshot (int number);
    void consoleRecall (int number);
    void consoleTempo (double bpm);
    void consoleTurn (int ticks);
    void consoleRackSnapshotNames (const juce::StringArray& names);
    bool consoleLoadSession (const juce::String& name);
    bool consoleSaveSession (const juce::String& name);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostController)
};
