/*
 * Checks how settings are read, written and kept on disk. A test that touches the file first makes
 * a TempHome, because Settings::file() resolves to a path under it, and then opens the settings
 * through a juce::ApplicationProperties, whose release writes what is still pending. Values go in
 * through Settings::write or, going round it, through writeSettingsFile; they are judged through
 * Settings::read or, for what reached the disk, through storedValues. The tables of bad values
 * need no disk and work on a bare juce::PropertySet. Variants of keys and values let one loop run
 * over keys of different types.
 */
#include "app/Settings.h"

#include "platform/Log.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <variant>

namespace
{
    using Key = std::variant<Settings::BoolKey, Settings::IntKey, Settings::DoubleKey, Settings::TextKey, Settings::LanguageKey, Settings::ThreadsKey>;
    using Value = std::variant<bool, int, double, juce::String>;

    // The visit picks the Settings::read overload for the key's own type and wraps the result in a
    // Value. Two Values are equal only if they hold the same type, so an expected double must be
    // spelled 1.0: the int 1 would not match it.
    Value readKey (const juce::PropertySet& settings, const Key& key)
    {
        return std::visit ([&] (const auto& k)
                           { return Value (Settings::read (settings, k)); },
                           key);
    }

    // Works for each kind of key because they all have a name member of one type; std::visit needs
    // the same return type for every alternative.
    const char* nameOf (const Key& key)
    {
        return std::visit ([] (const auto& k)
                           { return k.name; },
                           key);
    }

    /** A settings file as the program writes it, with the given values. */
    void writeSettingsFile (const std::vector<std::pair<juce::String, juce::String>>& values)
    {
        // Built by hand instead of through Settings::write, which would correct the out-of-range
        // values that some tests need in the file.
        juce::XmlElement root ("PROPERTIES");

        for (const auto& [name, value] : values)
        {
            auto* e = root.createNewChildElement ("VALUE");
            e->setAttribute ("name", name);
            e->setAttribute ("val", value);
        }

        // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
        // test carries on. The folder has to be made first, since a new TempHome has no .config in
        // it.
        ASSERT_TRUE (Settings::file().getParentDirectory().createDirectory());
        ASSERT_TRUE (root.writeTo (Settings::file()));
    }

    /** The file's VALUE elements, name to the stored text, in file order; fails on anything else. */
    std::vector<std::pair<juce::String, juce::String>> storedValues()
    {
        std::vector<std::pair<juce::String, juce::String>> values;
        // Null when the file is missing or does not parse, which the check below turns into a
        // failure.
        const auto xml = juce::parseXML (Settings::file());

        if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        {
            // ADD_FAILURE and not ASSERT, because the fatal macros can only be used in functions
            // that return void.
            ADD_FAILURE() << "the settings file is not a properties file";
            return values;
        }

        for (auto* e : xml->getChildIterator())
        {
            EXPECT_TRUE (e->hasTagName ("VALUE"));
            // The two attributes are name and val; a third one would be something the tests do not
            // know about.
            EXPECT_EQ (e->getNumAttributes(), 2);
            values.emplace_back (e->getStringAttribute ("name"), e->getStringAttribute ("val"));
        }

        return values;
    }

    // Gathers the text of log lines and drops their level. The sink's lambda holds this object's
    // address, so an instance must stay where it was made. The lines are declared before the sink
    // so that they exist before it and outlive it.
    struct LogLines
    {
        juce::StringArray lines;
        Log::Sink sink{ [this] (Log::Level, const juce::String& text)
                        { lines.add (text); } };
    };

    // Every key of the file with its default.
    const std::vector<std::pair<Key, Value>> everyKeyWithItsDefault{
        { Settings::language, juce::String ("en") },
        { Settings::appearance, 0 },
        { Settings::autoRouting, false },
        { Settings::transportPlays, false },
        { Settings::linkInOut, false },
        { Settings::periodicAutosave, true },
        { Settings::showRouting, true },
        { Settings::stripSize, 1 },
        { Settings::interfaceScale, 1.0 },
        { Settings::windowWidth, 0 },
        { Settings::windowHeight, 0 },
        { Settings::hideUnusedStrips, false },
        { Settings::showTempo, true },
        { Settings::showPluginMidi, true },
        { Settings::threads, 0 },
        { Settings::parallelStrips, true },
        { Settings::delayCompensation, false },
        { Settings::delayCompensationNoticeOff, false },
        { Settings::hoverHelp, true },
        { Settings::touchscreenFriendly, false },
        { Settings::rehearsalNoticeOff, false },
        { Settings::snapshotNoticeOff, false },
        { Settings::snapshotMidiDevice, juce::String() },
        { Settings::snapshotMidiPrevious, juce::String() },
        { Settings::snapshotMidiNext, juce::String() },
        { Settings::snapshots, false },
        { Settings::proLinkId, juce::String() },
        { Settings::proLinkInterface, juce::String() },
        { Settings::proLinkConsoleId, juce::String() },
        { Settings::proLinkConsoleName, juce::String() },
        { Settings::proLinkRelay, true },
        { Settings::tapTempoMidi, juce::String() },
        { Settings::midiClock, juce::String ("prolink") },
        { Settings::proLink, false },
        { Settings::startOnLaunch, false },
        { Settings::lastSessionFile, juce::String() },
        { Settings::vst3ScanOffered, false },
        { Settings::updateQuestionOff, false },
    };
} // namespace

TEST (Settings, FileIsTheDataFoldersQuenoraSettings)
{
    // Has to come before anything that asks for a path. Being declared first it is also destroyed
    // last, after the properties that may still save into it.
    TempHome home;
    juce::ApplicationProperties properties;

    Settings::open (properties);

    EXPECT_EQ (Settings::file(), home.folder().getChildFile (".config/QUENORA/QUENORA.settings"));
    EXPECT_EQ (properties.getUserSettings()->getFile(), Settings::file());
    EXPECT_FALSE (Settings::file().exists()) << "opening alone writes nothing";
}

TEST (Settings, EveryKeyHasItsDefaultWithoutAFile)
{
    TempHome home;
    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);

    // The comparison covers the type as well as the value, so a key that changes from int to
    // double fails here even if its default stays the same number.
    for (const auto& [key, expected] : everyKeyWithItsDefault)
        EXPECT_EQ (readKey (settings, key), expected) << nameOf (key);

    // Stricter than looking for the file: opening and reading must not create even the folders
    // above it.
    EXPECT_FALSE (home.folder().getChildFile (".config").exists());
}

// Booleans are 1 and 0, numbers decimal, texts as given; the file reads back the same, key
// names match only in their own letter case, and the data folder holds the settings file alone.
TEST (Settings, WrittenValuesAreStoredAsTextAndReadBack)
{
    TempHome home;
    // Holds a two-byte UTF-8 letter and the characters XML has to escape: quotes, angle brackets
    // and an ampersand. The hex escape ends at the q, which is not a hex digit.
    const auto path = juce::String::fromUTF8 ("/home/\xc3\xa9quipe/Show \"Gala\" <1> & 2.json");

    {
        juce::ApplicationProperties properties;
        auto& settings = Settings::open (properties);

        Settings::write (settings, Settings::autoRouting, true);
        Settings::write (settings, Settings::periodicAutosave, false);
        Settings::write (settings, Settings::stripSize, 2);
        Settings::write (settings, Settings::interfaceScale, 1.25);
        Settings::write (settings, Settings::windowWidth, 1119);
        Settings::write (settings, Settings::threads, 3);
        Settings::write (settings, Settings::language, "es");
        Settings::write (settings, Settings::midiClock, "all");
        Settings::write (settings, Settings::lastSessionFile, path);
        // An empty text is still a stored entry, not a removed one; the list below expects it with
        // an empty val.
        Settings::write (settings, Settings::proLinkConsoleName, {});

        // Released as at shut-down: the pending save happens now.
    }

    // The entries are expected in the order of the writes above, as storedValues keeps file order.
    // The path compares in its plain form because the XML parser has undone the escapes.
    EXPECT_EQ (storedValues(), (std::vector<std::pair<juce::String, juce::String>>{
                                   { "AutoRouting", "1" },
                                   { "PeriodicAutosave", "0" },
                                   { "StripSize", "2" },
                                   { "InterfaceScale", "1.25" },
                                   { "WindowWidth", "1119" },
                                   { "Threads", "3" },
                                   { "Language", "es" },
                                   { "MidiClock", "all" },
                                   { "LastSessionFile", path },
                                   { "ProLinkConsoleName", "" },
                               }));

    EXPECT_EQ (Settings::file().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A second set of properties, so the values below come from the disk and not from the memory
    // of the first, which is gone by now.
    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);

    EXPECT_TRUE (Settings::read (settings, Settings::autoRouting));
    EXPECT_FALSE (Settings::read (settings, Settings::periodicAutosave));
    EXPECT_EQ (Settings::read (settings, Settings::stripSize), 2);
    EXPECT_EQ (Settings::read (settings, Settings::interfaceScale), 1.25);
    EXPECT_EQ (Settings::read (settings, Settings::windowWidth), 1119);
    EXPECT_EQ (Settings::read (settings, Settings::threads), 3);
    EXPECT_EQ (Settings::read (settings, Settings::language), "es");
    EXPECT_EQ (Settings::read (settings, Settings::midiClock), "all");
    EXPECT_EQ (Settings::read (settings, Settings::lastSessionFile), path);
    EXPECT_EQ (Settings::read (settings, Settings::proLinkConsoleName), "");

    EXPECT_FALSE (settings.containsKey ("autorouting"));
    EXPECT_FALSE (settings.containsKey ("AUTOROUTING"));
}

// Values that reach the writers out of range are stored as they will read back.
TEST (Settings, WritersStoreWhatReadingWouldGive)
{
    TempHome home;
    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);

    // Strip size stops at its upper end, so 9 becomes 2, and a negative window height or thread
    // count becomes 0. Appearance is a choice, not a range: 5 gives the default 0 and not the
    // nearest choice.
    Settings::write (settings, Settings::stripSize, 9);
    Settings::write (settings, Settings::appearance, 5);
    Settings::write (settings, Settings::interfaceScale, std::numeric_limits<double>::quiet_NaN());
    Settings::write (settings, Settings::windowHeight, -40);
    Settings::write (settings, Settings::threads, -2);

    // Looks at the raw text, since Settings::read would correct a bad value itself and so hide
    // that it had been stored.
    EXPECT_EQ (settings.getValue ("StripSize"), "2");
    EXPECT_EQ (settings.getValue ("Appearance"), "0");
    EXPECT_EQ (settings.getValue ("InterfaceScale"), "1");
    EXPECT_EQ (settings.getValue ("WindowHeight"), "0");
    EXPECT_EQ (settings.getValue ("Threads"), "0");
}

// A change is saved on its own 3000 ms later, not at once.
TEST (Settings, ChangeIsSavedThreeSecondsLater)
{
    TempHome home;
    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);

    // Taken before the write, so the measured span cannot come out shorter than the delay itself.
    const auto written = juce::Time::getMillisecondCounterHiRes();
    Settings::write (settings, Settings::showTempo, false);

    // The save hangs on a JUCE timer, which fires only while messages are dispatched; a plain
    // sleep here would wait in vain.
    ASSERT_TRUE (dispatchUntil ([]
                                { return Settings::file().existsAsFile(); }));
    const auto saved = juce::Time::getMillisecondCounterHiRes();

    // A timer never fires early; how late it may be on a loaded machine is not this test's business.
    EXPECT_GE (saved - written, 2990.0);
    EXPECT_EQ (storedValues(), (std::vector<std::pair<juce::String, juce::String>>{ { "ShowTempo", "0" } }));
    // The timed save has also cleared the pending mark, so releasing the properties has nothing
    // left to write.
    EXPECT_FALSE (settings.needsToBeSaved());
}

// Each bad value gives the key's default or its clamp.
TEST (Settings, BadValuesGiveTheDefaultOrTheClamp)
{
    struct Case
    {
        Key key;
        const char* stored;
        // Must hold the type that the key reads as. Texts are wrapped in juce::String so that a
        // bare literal cannot end up as another alternative, such as bool.
        Value expected;
    };

    // Numbers outside a range go to its nearer end: strip size "7" gives 2, scale "-1" gives 0.75.
    // Text that is not wholly a number gives the default, so "1.5" is no strip size and "1e4" no
    // height, while spaces around " 0 " do no harm. Too many digits still clamp for whole numbers,
    // but a scale of "1e999" counts as infinite and gives 1.0. Switches know only "0" and "1".
    // Languages must match in letter case, and an empty MIDI clock text stays empty instead of
    // becoming "prolink".
    const Case cases[]{
        { Settings::stripSize, "7", 2 },
        { Settings::stripSize, "-3", 0 },
        { Settings::stripSize, "x", 1 },
        { Settings::stripSize, "1.5", 1 },
        { Settings::stripSize, "", 1 },
        { Settings::stripSize, " 0 ", 0 },
        { Settings::interfaceScale, "abc", 1.0 },
        { Settings::interfaceScale, "NaN", 1.0 },
        { Settings::interfaceScale, "nan", 1.0 },
        { Settings::interfaceScale, "inf", 1.0 },
        { Settings::interfaceScale, "-inf", 1.0 },
        { Settings::interfaceScale, "1e999", 1.0 },
        { Settings::interfaceScale, "-1", 0.75 },
        { Settings::interfaceScale, "0", 0.75 },
        { Settings::interfaceScale, "1e9", 2.0 },
        { Settings::interfaceScale, "1.5x", 1.0 },
        { Settings::interfaceScale, "1.75", 1.75 },
        { Settings::windowWidth, "-800", 0 },
        { Settings::windowWidth, "99999999999999999999", Settings::largestWindowSide },
        { Settings::windowWidth, "40000", Settings::largestWindowSide },
        { Settings::windowWidth, "wide", 0 },
        { Settings::windowWidth, "1200px", 0 },
        { Settings::windowHeight, "-1", 0 },
        { Settings::windowHeight, "-99999999999999999999", 0 },
        { Settings::windowHeight, "1e4", 0 },
        { Settings::windowHeight, "700", 700 },
        { Settings::appearance, "7", 0 },
        { Settings::appearance, "-1", 0 },
        { Settings::appearance, "x", 0 },
        { Settings::appearance, "2", 2 },
        { Settings::threads, "-5", 0 },
        { Settings::threads, "x", 0 },
        { Settings::threads, "99999999999", std::numeric_limits<int>::max() },
        { Settings::autoRouting, "yes", false },
        { Settings::autoRouting, "2", false },
        { Settings::autoRouting, "true", false },
        { Settings::autoRouting, "1", true },
        { Settings::showRouting, "yes", true },
        { Settings::showRouting, "2", true },
        { Settings::showRouting, "-1", true },
        { Settings::showRouting, "0", false },
        { Settings::language, "fr", juce::String ("en") },
        { Settings::language, "ES", juce::String ("en") },
        { Settings::language, "zh", juce::String ("zh") },
        { Settings::midiClock, "", juce::String() },
    };

    for (const auto& c : cases)
    {
        // A fresh set for each case, so no value carries over to the next one.
        juce::PropertySet settings;
        settings.setValue (nameOf (c.key), c.stored);

        EXPECT_EQ (readKey (settings, c.key), c.expected) << nameOf (c.key) << " \"" << c.stored << "\"";
    }
}

// A stored "Threads" always wins; without it, "ParallelStrips" picks automatic (0) or the
// audio thread alone (1).
TEST (Settings, ThreadsWinOverParallelStrips)
{
    // A null pointer means that the key is absent, which is not the same as a key with an empty
    // value.
    struct Case
    {
        const char* threads;
        const char* parallelStrips;
        int expected;
    };

    // "-5" is a number, so it clamps to 0 and wins over "ParallelStrips". "x" is none and counts
    // as absent, so the other key decides: "0" gives 1 and "1" gives 0. A "ParallelStrips" of
    // "yes" falls back to that key's default, which is on, and so gives 0.
    const Case cases[]{
        { nullptr, nullptr, 0 },
        { nullptr, "1", 0 },
        { nullptr, "0", 1 },
        { nullptr, "yes", 0 },
        { "0", "0", 0 },
        { "1", "1", 1 },
        { "4", "0", 4 },
        { "-5", "0", 0 },
        { "x", "0", 1 },
        { "x", "1", 0 },
    };

    for (const auto& c : cases)
    {
        juce::PropertySet settings;

        if (c.threads != nullptr)
            settings.setValue ("Threads", c.threads);

        if (c.parallelStrips != nullptr)
            settings.setValue ("ParallelStrips", c.parallelStrips);

        EXPECT_EQ (Settings::read (settings, Settings::threads), c.expected)
            << "Threads " << (c.threads != nullptr ? c.threads : "absent") << ", ParallelStrips " << (c.parallelStrips != nullptr ? c.parallelStrips : "absent");
    }
}

// Bad values in a file spoil only themselves; reading them rewrites nothing.
TEST (Settings, RestOfTheFileCountsBesideBadValues)
{
    TempHome home;
    writeSettingsFile ({ { "StripSize", "7" },
                         { "InterfaceScale", "inf" },
                         { "AutoRouting", "yes" },
                         { "Threads", "x" },
                         { "ParallelStrips", "0" },
                         { "WindowWidth", "1300" },
                         { "Appearance", "1" },
                         { "MidiClock", "off" },
                         { "ShowTempo", "0" } });
    // Taken before the settings are opened, to be compared once they have been released.
    const auto before = Settings::file().loadFileAsString();

    {
        juce::ApplicationProperties properties;
        auto& settings = Settings::open (properties);

        EXPECT_EQ (Settings::read (settings, Settings::stripSize), 2);
        EXPECT_EQ (Settings::read (settings, Settings::interfaceScale), 1.0);
        EXPECT_FALSE (Settings::read (settings, Settings::autoRouting));
        // "x" is passed over and the "0" of "ParallelStrips" beside it gives 1.
        EXPECT_EQ (Settings::read (settings, Settings::threads), 1);
        EXPECT_EQ (Settings::read (settings, Settings::windowWidth), 1300);
        EXPECT_EQ (Settings::read (settings, Settings::appearance), 1);
        EXPECT_EQ (Settings::read (settings, Settings::midiClock), "off");
        EXPECT_FALSE (Settings::read (settings, Settings::showTempo));
        // The strip size was read as 2 but the file still says 7; reading must not mark that
        // correction as a change, or the release would write it.
        EXPECT_FALSE (settings.needsToBeSaved());
    }

    EXPECT_EQ (Settings::file().loadFileAsString(), before);
}

// A key taken out of the settings is gone: the user settings have no second copy of the file
// to fall back on.
TEST (Settings, RemovedKeyTakesItsDefault)
{
    TempHome home;
    writeSettingsFile ({ { "AutoRouting", "1" }, { "StripSize", "0" } });

    juce::ApplicationProperties properties;
    auto& settings = Settings::open (properties);
    // Shows that the stored value was loaded. It differs from the default, so the same read after
    // the removal can tell the two apart.
    ASSERT_TRUE (Settings::read (settings, Settings::autoRouting));

    settings.removeValue ("AutoRouting");

    EXPECT_FALSE (Settings::read (settings, Settings::autoRouting));
    // The neighbour keeps its stored 0, which is not its default of 1, so only the one key has
    // gone.
    EXPECT_EQ (Settings::read (settings, Settings::stripSize), 0);
}

// A settings file that cannot be read is kept aside under a free name, with a log line naming
// it; the defaults hold, and the next save writes a good file in its place.
TEST (Settings, UnreadableFileIsMovedAsideBeforeTheDefaultsAreUsed)
{
    // What is put at the settings path: a regular file with the case's content, or something that
    // is no regular file at all.
    enum class Make
    {
        text,
        folder,
        pipe,
        socket
    };

    struct Case
    {
        const char* what;
        Make make;
        // Used for text only, null for the other kinds. Its length comes from strlen, so it cannot
        // contain a zero byte.
        const char* content;
    };

    const Case cases[]{
        { "an empty file", Make::text, "" },
        { "not XML", Make::text, "AutoRouting=1\n" },
        { "XML cut short", Make::text, "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"AutoRouting\" val=\"1\"/>\n" },
        { "XML of another kind", Make::text, "<SESSION><VALUE name=\"AutoRouting\" val=\"1\"/></SESSION>" },
        { "binary noise", Make::text, "\x01\x02\x03\x04\xff\xfe" },
        { "a folder", Make::folder, nullptr },
        { "a named pipe", Make::pipe, nullptr },
        { "a socket", Make::socket, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempHome home;
        const auto file = Settings::file();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());

        // An earlier unreadable file keeps its name: this one takes the next free one.
        const auto earlier = file.getSiblingFile ("QUENORA.settings.unreadable");
        ASSERT_TRUE (earlier.replaceWithText ("earlier"));
        // The plain ".unreadable" name is taken by the earlier file, so the numbering goes on with
        // 2.
        const auto aside = file.getSiblingFile ("QUENORA.settings.unreadable.2");

        // Stays -1 for the cases that open no socket, which tells the clean-up below to close
        // nothing.
        int socketHandle = -1;

        switch (c.make)
        {
            case Make::text:
                // (replaceWithData removes the file when given no bytes)
                ASSERT_TRUE (file.create());
                ASSERT_TRUE (file.appendData (c.content, std::strlen (c.content)));
                break;
            case Make::folder:
                // Creating the inner file also creates the folder above it, so the settings path
                // itself becomes a folder that is not empty.
                ASSERT_TRUE (file.getChildFile ("inside").create());
                break;
            case Make::pipe:
                // Opening a pipe for reading waits until somebody opens it for writing. Nobody
                // does here, so opening the settings must not try to read it, or the test would
                // hang.
                ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
                break;
            case Make::socket:
            {
                socketHandle = ::socket (AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // sun_path has room for 108 bytes on Linux, so the temporary home's path has to be
                // short enough for the whole settings path to fit.
                file.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
                // Binding is what creates the socket's entry in the file system.
                ASSERT_EQ (::bind (socketHandle, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
                break;
            }
        }

        // Set up before the settings are opened, because that is when the file is moved and the
        // line is logged.
        LogLines log;
        {
            juce::ApplicationProperties properties;
            auto& settings = Settings::open (properties);

            // Nothing is rescued from a broken file, not even the "AutoRouting" entry that is
            // still legible in the XML cut short.
            EXPECT_EQ (settings.getAllProperties().size(), 0);
            EXPECT_FALSE (Settings::read (settings, Settings::autoRouting));
            // The path is free as soon as the settings are open; a new file appears only with the
            // save when this block ends.
            EXPECT_FALSE (file.exists());
            EXPECT_TRUE (aside.exists());
            EXPECT_EQ (earlier.loadFileAsString(), "earlier");

            if (c.make == Make::text)
            {
                juce::MemoryBlock keptBytes;
                ASSERT_TRUE (aside.loadFileAsData (keptBytes));
                // Compared as bytes: JUCE's MemoryBlock comparison hands memcmp a null pointer
                // for the empty file.
                EXPECT_EQ (std::string (static_cast<const char*> (keptBytes.getData()), keptBytes.getSize()), std::string (c.content));
            }

            if (c.make == Make::folder)
            {
                // The folder is moved whole, with its content.
                EXPECT_TRUE (aside.getChildFile ("inside").existsAsFile());
            }

            // Gives the release at the end of this block something to save. 0 is not the default,
            // so the entry is recognisable in the new file.
            Settings::write (settings, Settings::stripSize, 0);
        }

        if (socketHandle >= 0)
            ::close (socketHandle);

        // Exactly one line: the move is reported once, and the save that follows adds none.
        ASSERT_EQ (log.lines.size(), 1);
        EXPECT_TRUE (log.lines[0].contains (aside.getFullPathName())) << log.lines[0];
        // Parsing it also proves that a regular file now stands where the folder, pipe or socket
        // was.
        EXPECT_EQ (storedValues(), (std::vector<std::pair<juce::String, juce::String>>{ { "StripSize", "0" } }));
    }
}

// A good file, even one without a value, stays where it is.
TEST (Settings, ReadableFileStaysInPlace)
{
    TempHome home;
    // Gives a PROPERTIES element without children. Unlike a file of no bytes, that is still valid
    // XML of the right kind.
    writeSettingsFile ({});

    LogLines log;
    juce::ApplicationProperties properties;
    Settings::open (properties);

    EXPECT_TRUE (Settings::file().existsAsFile());
    // A count of 1 rules out a copy set aside under any name, not just the usual one.
    EXPECT_EQ (Settings::file().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_TRUE (log.lines.isEmpty());
}
