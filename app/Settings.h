#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <limits>

/** The settings file and every key in it.

    The file is the data folder's QUENORA.settings, in JUCE's properties-file XML, saved 3000 ms
    after the last change and when the settings object goes at shut-down. Values are text:
    booleans 1 and 0, numbers in decimal.

    Every key is read and written here, through read() and write() with one of the keys below,
    so that its type, default and range are stated once. A value that is not what the key holds
    (a word where a number belongs, "yes" for a boolean, a number out of range) gives the key's
    default or is held within its range; it never stops the rest of the file from counting.
    Nothing here writes on reading: a value that reads as its default stays in the file as it is.
*/
namespace Settings
{
    //==============================================================================
    /** The settings file: AppVariant::dataName + ".settings" in the data folder. */
    juce::File file();

    /** How the settings file is kept: per user, case-sensitive keys, XML, saved 3000 ms after a
        change, no lock between processes. The file lands directly in the data folder (the
        folder name is its absolute path), where JUCE's Linux default would be ~/QUENORA. */
    juce::PropertiesFile::Options fileOptions();

    /** Gives properties the file's options and opens its user settings, which are returned.

        A settings file that cannot be read (empty, not the properties format, a folder or
        anything else that is not a plain file) is moved aside first, to
        "QUENORA.settings.unreadable" (or ".unreadable.2", ".3"... when taken), with a log line, so
        that the first save does not silently replace what the user may want back. Every key
        then takes its default. The user settings have no fallback set: a key is in the file or
        takes its default. */
    juce::PropertiesFile& open (juce::ApplicationProperties& properties);

    //==============================================================================
    /** Stored as 1 or 0; anything else reads as the default. */
    struct BoolKey
    {
        const char* name;
        bool fallback;
    };

    enum class OutOfRange
    {
        clamp,      // held at the nearer end of the range
        useDefault, // the value means nothing outside the range
    };

    /** A whole number in decimal. Text that is not one reads as the default; a number outside
        lowest..highest is clamped or reads as the default, as the key says. */
    struct IntKey
    {
        const char* name;
        int fallback;
        int lowest;
        int highest;
        OutOfRange outside;
    };

    /** A decimal number. Text that is not one, or a value that is not finite, reads as the
        default; a finite value is held within lowest..highest. */
    struct DoubleKey
    {
        const char* name;
        double fallback;
        double lowest;
        double highest;
    };

    /** Text, used as stored. Only a missing key reads as the default. */
    struct TextKey
    {
        const char* name;
        const char* fallback;
    };

    /** "Language": one of Loc::languageCodes(), matched exactly; any other value reads as "en". */
    struct LanguageKey
    {
        const char* name;
    };

    /** "Threads": 0 automatic, 1 the audio thread alone, n threads in all. When it is missing or
        not a number it follows "ParallelStrips": 0 when that is true, else 1. */
    struct ThreadsKey
    {
        const char* name;
    };

    bool read (const juce::PropertySet& settings, const BoolKey& key);
    int read (const juce::PropertySet& settings, const IntKey& key);
    double read (const juce::PropertySet& settings, const DoubleKey& key);
    juce::String read (const juce::PropertySet& settings, const TextKey& key);
    juce::String read (const juce::PropertySet& settings, const LanguageKey& key);
    int read (const juce::PropertySet& settings, const ThreadsKey& key);

    /** Numbers are written as they will read back: held in range, or the default when the key
        has no meaning outside it (or the value is not finite). */
    void write (juce::PropertySet& settings, const BoolKey& key, bool value);
    void write (juce::PropertySet& settings, const IntKey& key, int value);
    void write (juce::PropertySet& settings, const DoubleKey& key, double value);
    void write (juce::PropertySet& settings, const TextKey& key, const juce::String& value);
    void write (juce::PropertySet& settings, const LanguageKey& key, const juce::String& code);
    void write (juce::PropertySet& settings, const ThreadsKey& key, int count);

    //==============================================================================
    // X11 keeps window sizes in 16 bits: a larger stored size is no size any screen has.
    inline constexpr int largestWindowSide = 32767;

    inline constexpr LanguageKey language{ "Language" };
    /** 0 Night, 1 Day, 2 follow the system; any other value is Night. */
    inline constexpr IntKey appearance{ "Appearance", 0, 0, 2, OutOfRange::useDefault };
    inline constexpr BoolKey autoRouting{ "AutoRouting", false };
    inline constexpr BoolKey transportPlays{ "TransportPlays", false };
    inline constexpr BoolKey linkInOut{ "LinkInOut", false };
    inline constexpr BoolKey periodicAutosave{ "PeriodicAutosave", true };
    inline constexpr BoolKey showRouting{ "ShowRouting", true };
    /** 0 Compact, 1 Normal, 2 Tall. */
    inline constexpr IntKey stripSize{ "StripSize", 1, 0, 2, OutOfRange::clamp };
    /** The main window's zoom, within the zoom steps' range. */
    inline constexpr DoubleKey interfaceScale{ "InterfaceScale", 1.0, 0.75, 2.0 };
    /** Pixels; 0 means the default size. */
    inline constexpr IntKey windowWidth{ "WindowWidth", 0, 0, largestWindowSide, OutOfRange::clamp };
    inline constexpr IntKey windowHeight{ "WindowHeight", 0, 0, largestWindowSide, OutOfRange::clamp };
    inline constexpr BoolKey hideUnusedStrips{ "HideUnusedStrips", false };
    inline constexpr BoolKey showTempo{ "ShowTempo", true };
    inline constexpr BoolKey showPluginMidi{ "ShowPluginMidi", true };
    inline constexpr ThreadsKey threads{ "Threads" };
    /** Read only as the default of "Threads"; nothing writes it. */
    inline constexpr BoolKey parallelStrips{ "ParallelStrips", true };
    inline constexpr BoolKey delayCompensation{ "DelayCompensation", false };
    inline constexpr BoolKey delayCompensationNoticeOff{ "DelayCompensationNoticeOff", false };
    inline constexpr BoolKey hoverHelp{ "HoverHelp", true };
    inline constexpr BoolKey touchscreenFriendly{ "TouchscreenFriendly", false };
    inline constexpr BoolKey rehearsalNoticeOff{ "RehearsalNoticeOff", false };
    inline constexpr BoolKey snapshotNoticeOff{ "SnapshotNoticeOff", false };
    /** A MIDI input's identifier; empty means every input. */
    inline constexpr TextKey snapshotMidiDevice{ "SnapshotMidiDevice", "" };
    /** MidiTrigger texts. */
    inline constexpr TextKey snapshotMidiPrevious{ "SnapshotMidiPrevious", "" };
    inline constexpr TextKey snapshotMidiNext{ "SnapshotMidiNext", "" };
    inline constexpr BoolKey snapshots{ "Snapshots", false };
    /** 32 hexadecimal digits; empty until start-up makes one. */
    inline constexpr TextKey proLinkId{ "ProLinkId", "" };
    /** A network interface's name. */
    inline constexpr TextKey proLinkInterface{ "ProLinkInterface", "" };
    inline constexpr TextKey proLinkConsoleId{ "ProLinkConsoleId", "" };
    inline constexpr TextKey proLinkConsoleName{ "ProLinkConsoleName", "" };
    inline constexpr BoolKey proLinkRelay{ "ProLinkRelay", true };
    /** A MidiTrigger text. */
    inline constexpr TextKey tapTempoMidi{ "TapTempoMidi", "" };
    /** "off", "all", a MIDI input's identifier or "prolink". */
    inline constexpr TextKey midiClock{ "MidiClock", "prolink" };
    inline constexpr BoolKey proLink{ "ProLink", false };
    inline constexpr BoolKey startOnLaunch{ "StartOnLaunch", false };
    /** An absolute path. */
    inline constexpr TextKey lastSessionFile{ "LastSessionFile", "" };
    inline constexpr BoolKey vst3ScanOffered{ "Vst3ScanOffered", false };
    inline constexpr BoolKey updateQuestionOff{ "UpdateQuestionOff", false };
} // namespace Settings
