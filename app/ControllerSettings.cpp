/*
 * Copies the stored settings into the controller, the shared play head and the console link, and
 * installs the callbacks that store later changes. Values are read from `stored` straight away,
 * while a callback asks settings() for the file at the moment of the change. Each value is applied
 * before this pass assigns its callback, so that applying it is not reported back through that
 * callback. The console link's identity goes the longest way: it is made when absent, stored as
 * text, and turned into bytes by identityBytes().
 */
#include "app/ControllerSettings.h"

#include "app/Settings.h"
#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "core/MidiTrigger.h"

namespace
{
    // Letters count on from ten: 'c' lies 2 after 'a', which gives 12, and 'C' gives the same.
    int hexDigitValue (juce::juce_wchar c)
    {
        if (c >= '0' && c <= '9')
            return (int) (c - '0');

        if (c >= 'a' && c <= 'f')
            return (int) (c - 'a') + 10;

        if (c >= 'A' && c <= 'F')
            return (int) (c - 'A') + 10;

        // Lies outside 0 to 15, so the caller can tell a separator from the digit 0.
        return -1;
    }
} // namespace

namespace ControllerSettings
{
    void readTransportAndRouting (HostController& controller, const juce::PropertySet& stored, SettingsFile settings)
    {
        controller.autoRouting = Settings::read (stored, Settings::autoRouting);

        auto& playHead = HostPlayHead::shared();
        const auto plays = Settings::read (stored, Settings::transportPlays);

        // Only a change from stopped to playing goes back to the start; a transport that already
        // plays keeps its position.
        if (plays && ! playHead.playing.load())
        {
            playHead.timeInSamples = 0;
            playHead.ppqPosition = 0.0;
        }

        // Set after the position, so that the play head does not turn to playing while it still
        // holds an old one.
        playHead.playing = plays;

        controller.setLinkInOut (Settings::read (stored, Settings::linkInOut));
        // The callback outlives this call, so it holds its own copy of `settings`.
        controller.onLinkInOut = [settings] (bool on)
        { Settings::write (settings(), Settings::linkInOut, on); };

        controller.setPeriodicAutosave (Settings::read (stored, Settings::periodicAutosave));
    }

    void readEngineAndSnapshots (HostController& controller, const juce::PropertySet& stored, SettingsFile settings)
    {
        controller.setThreadCount (Settings::read (stored, Settings::threads));
        controller.onThreadCount = [settings] (int count)
        { Settings::write (settings(), Settings::threads, count); };

        controller.setDelayCompensation (Settings::read (stored, Settings::delayCompensation));

        controller.rehearsalNoticeOff = Settings::read (stored, Settings::rehearsalNoticeOff);
        // Takes no value: the callback only ever stores that the notice is off, and nothing here
        // turns it on again.
        controller.onRehearsalNoticeOff = [settings]
        { Settings::write (settings(), Settings::rehearsalNoticeOff, true); };

        controller.snapshotNoticeOff = Settings::read (stored, Settings::snapshotNoticeOff);
        controller.onSnapshotNoticeOff = [settings]
        { Settings::write (settings(), Settings::snapshotNoticeOff, true); };

        auto& snapshotMidi = controller.snapshotMidi;
        // The device and both triggers are in place before setSnapshotsEnabled() runs, so whatever
        // that call starts finds them.
        snapshotMidi.deviceIdentifier = Settings::read (stored, Settings::snapshotMidiDevice);
        snapshotMidi.previousTrigger = MidiTrigger::fromString (Settings::read (stored, Settings::snapshotMidiPrevious));
        snapshotMidi.nextTrigger = MidiTrigger::fromString (Settings::read (stored, Settings::snapshotMidiNext));
        controller.setSnapshotsEnabled (Settings::read (stored, Settings::snapshots));

        controller.onSessionFile = [settings] (const juce::File& file)
        { Settings::write (settings(), Settings::lastSessionFile, file.getFullPathName()); };
    }

    void setUpConsoleLink (HostController& controller, juce::PropertySet& stored, SettingsFile settings, const juce::String& displayName)
    {
        auto& link = controller.proLink;

        // Written to `stored` itself rather than through settings(), because the identity is read
        // back from there just below. An identity already stored is kept, so it stays the same
        // from one start to the next.
        if (Settings::read (stored, Settings::proLinkId).isEmpty())
            Settings::write (stored, Settings::proLinkId, juce::Uuid().toString());

        const auto identity = identityBytes (Settings::read (stored, Settings::proLinkId));

        {
            const juce::ScopedLock sl (link.lock);
            // This constructor takes a bare pointer and reads 16 bytes from it; identityBytes()
            // returns that many whatever the text was.
            link.uuid = juce::Uuid ((const juce::uint8*) identity.getData());
            link.displayName = displayName;
        }

        {
            const juce::ScopedLock sl (link.lock);
            link.consoleAddress = ProLinkClient::addressFromEnvironment();
        }

        // Comes after the locked blocks, so that whoever it wakes finds the new identity, name and
        // address and need not wait for this thread to release the lock.
        link.notify();
        link.setNetworkInterface (Settings::read (stored, Settings::proLinkInterface));

        {
            const auto consoleId = Settings::read (stored, Settings::proLinkConsoleId);
            const juce::ScopedLock sl (link.lock);

            // An empty id stands for no followed console, and a stored name without an id is
            // ignored.
            if (consoleId.isNotEmpty())
                link.followed = ProLinkClient::KnownConsole{ consoleId, Settings::read (stored, Settings::proLinkConsoleName) };
            else
                link.followed.reset();
        }

        link.onConsoleRemembered = [settings] (const juce::String& id, const juce::String& name)
        {
            Settings::write (settings(), Settings::proLinkConsoleId, id);
            Settings::write (settings(), Settings::proLinkConsoleName, name);
        };

        link.setRelay (Settings::read (stored, Settings::proLinkRelay));

        link.onRelayChanged = [settings] (bool on)
        { Settings::write (settings(), Settings::proLinkRelay, on); };

        controller.setTapTempoTrigger (MidiTrigger::fromString (Settings::read (stored, Settings::tapTempoMidi)));
        // The callback brings no value, so the trigger is taken from the controller as it stands
        // at that time. Capturing the controller by reference fits, since the callback is one of
        // its own members.
        controller.onTapTempoTrigger = [&controller, settings]
        { Settings::write (settings(), Settings::tapTempoMidi, controller.tapTrigger.toString()); };

        controller.setMidiClockInput (Settings::read (stored, Settings::midiClock));
        controller.onMidiClockInput = [&controller, settings]
        { Settings::write (settings(), Settings::midiClock, controller.midiClockInput); };

        // Switched on only after the identity, adapter, followed console and relay have been set,
        // so the link does not start with defaults.
        link.setEnabled (Settings::read (stored, Settings::proLink));

        link.onEnabledChanged = [settings] (bool on)
        { Settings::write (settings(), Settings::proLink, on); };

        link.onInterfaceChanged = [settings] (const juce::String& name)
        { Settings::write (settings(), Settings::proLinkInterface, name); };

        // One callback serves all three values: whichever changed, the device and both triggers
        // are stored together.
        controller.snapshotMidi.onSettingsChanged = [&controller, settings]
        {
            auto& midi = controller.snapshotMidi;
            Settings::write (settings(), Settings::snapshotMidiDevice, midi.deviceIdentifier);
            Settings::write (settings(), Settings::snapshotMidiPrevious, midi.previousTrigger.toString());
            Settings::write (settings(), Settings::snapshotMidiNext, midi.nextTrigger.toString());
        };
    }

    // `high` holds the first digit of a pair, or -1 while none is waiting. For "1f-2" the first
    // byte becomes 0x1f, the hyphen is skipped, the 2 never finds a partner, and the other fifteen
    // bytes stay zero.
    juce::MemoryBlock identityBytes (const juce::String& storedId)
    {
        juce::MemoryBlock bytes (16, true);
        size_t count = 0;
        int high = -1;

        for (auto c : storedId)
        {
            const auto value = hexDigitValue (c);

            if (value < 0)
                continue;

            if (high < 0)
            {
                high = value;
                continue;
            }

            // For "a7" this is (10 << 4) | 7 = 167. Pairs after the sixteenth are still read but
            // no longer stored, which keeps the index inside the block.
            if (count < bytes.getSize())
                bytes[count++] = (char) ((high << 4) | value);

            // Cleared even when the byte was not stored; otherwise the next digit would be taken
            // as a second half again.
            high = -1;
        }

        return bytes;
    }
} // namespace ControllerSettings
