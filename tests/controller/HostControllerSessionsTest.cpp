/*
 * Exercises how a HostController turns its live channels, plugins and snapshots into a session,
 * writes that to a session file or the autosave, and applies it back. A typical test runs in a
 * temporary home, builds a session from preset helpers, applies or opens it, and then pumps the
 * message loop, because applying and background saving end later than the call that asks for them.
 * Results are read straight from the controller's members and by parsing the written files again.
 * Plugin states are compared by loading them into a fresh instance and reading its parameter, not
 * byte by byte.
 */
#include "base/AppData.h"
#include "controller/HostController.h"
#include "controller/ProbeMarker.h"
#include "platform/Log.h"
#include "plugins/PluginCatalog.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestGraph.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using TestPlugins::Plugin;

    // The typographic quotes that the expected notices put around names of files, devices and
    // plugins; the notice about a crashed plugin uses plain ones instead. They go through fromUTF8
    // because a juce::String made from a plain char literal expects ASCII.
    const juce::String leftQuote = juce::String::fromUTF8 ("\xe2\x80\x9c");
    const juce::String rightQuote = juce::String::fromUTF8 ("\xe2\x80\x9d");

    // One log line with its level, so that a test can check how seriously something was reported
    // as well as its wording.
    struct LoggedLine
    {
        Log::Level level;
        juce::String text;
    };

    // Gathers what is logged while the object lives. The mutex covers the list on both sides, the
    // sink that appends and the readers that copy, so a line logged from another thread cannot
    // disturb a reader.
    class SessionLogLines
    {
    public:
        // Returns a copy taken under the lock. A caller can walk it at leisure while further lines
        // arrive, and a loop over it sees the log as it stood at the call.
        std::vector<LoggedLine> all()
        {
            std::lock_guard lock (mutex);
            return lines;
        }

        // Gives the first match in log order, by value, so the result outlives the temporary copy
        // the loop runs over. A prefix that was logged twice yields the earlier line; tests that
        // need a count walk all() themselves.
        std::optional<LoggedLine> find (const juce::String& prefix)
        {
            for (auto& line : all())
                if (line.text.startsWith (prefix))
                    return line;

            return std::nullopt;
        }

    private:
        std::mutex mutex;
        std::vector<LoggedLine> lines;
        // Declared after the mutex and the list because its callback uses both: members are built
        // in the order of declaration and destroyed in reverse, so the two exist for as long as
        // the sink does.
        Log::Sink sink{ [this] (Log::Level level, const juce::String& text)
                        {
                            std::lock_guard lock (mutex);
                            lines.push_back ({ level, text });
                        } };
    };

    /** The component of an installed test plugin, as a chain names it. */
    PluginComponent installedComponent (Plugin kind)
    {
        // Describing instantiates: the crashing plugin is only told to crash later meanwhile.
        if (kind == Plugin::crasher)
            ::setenv ("QUENORA_TESTPLUGIN_FAIL_AT", "prepare", 1);

        const auto bundle = TestPlugins::install (kind);
        // Has to run while the variable above is still set, since this is the step that
        // instantiates. The unsetenv after it runs for any kind and would also clear a value the
        // caller had set, so a test that wants the variable sets it after this call.
        const auto descriptions = TestPlugins::describe (bundle);
        ::unsetenv ("QUENORA_TESTPLUGIN_FAIL_AT");

        PluginComponent component;
        component.format = PluginFormat::vst3;
        component.identifier = bundle.getFullPathName();
        // An empty description list must not be indexed, so a fixed id stands in and the component
        // is still complete. Tests that look a plugin up by its id depend on the description
        // having been found.
        component.uniqueId = descriptions.isEmpty() ? 4711 : descriptions[0]->uniqueId;
        component.name = TestPlugins::pluginName (kind);
        component.manufacturerName = TestPlugins::manufacturer;
        return component;
    }

    // Fills in only what identifies a plugin. State, bypass, side-chain and latency fields keep
    // the preset's defaults, so a test adds just those it is about, and can spoil one identifying
    // field to make a plugin that is not found.
    RoutingSession::PluginPreset presetFor (const PluginComponent& component)
    {
        RoutingSession::PluginPreset preset;
        preset.pluginFormat = juce::String ("VST3");
        preset.pluginIdentifier = component.identifier;
        preset.pluginUniqueId = component.uniqueId;
        preset.pluginName = component.name;
        return preset;
    }

    // Installs and describes the plugin again on each call. Where one component is needed several
    // times it is cheaper to keep it and use the overload above.
    RoutingSession::PluginPreset presetFor (Plugin kind) { return presetFor (installedComponent (kind)); }

    // Lets a throwaway instance serialise itself with its parameter at the given value, so the
    // blob has the plugin's own format. The value is a normalised one from 0 to 1, as parameters
    // take it.
    juce::MemoryBlock stateBlobWithValue (float value)
    {
        auto instance = TestPlugins::create (Plugin::state);
        TestPlugins::findParameter (*instance, "Value")->setValueNotifyingHost (value);
        juce::MemoryBlock blob;
        instance->getStateInformation (blob);
        return blob;
    }

    // The inverse of stateBlobWithValue: a fresh instance loads the blob and its parameter is read
    // back. Callers compare with a tolerance of 1e-6, since the value has been through the
    // plugin's serialisation and is a float.
    float valueInStateBlob (const juce::MemoryBlock& blob)
    {
        auto instance = TestPlugins::create (Plugin::state);
        instance->setStateInformation (blob.getData(), (int) blob.getSize());
        return TestPlugins::findParameter (*instance, "Value")->getValue();
    }

    // Drops the parser's error text and answers nullopt for a file that is no session. Tests that
    // dereference the result at once rely on the file having just been written whole.
    std::optional<RoutingSession> readSessionFile (const juce::File& file)
    {
        juce::String error;
        return RoutingSession::fromJSON (file.loadFileAsString(), error);
    }

    class HostControllerSessionsTest : public ::testing::Test
    {
    protected:
        // The body runs before any member is destroyed, so the controller is still complete here.
        // Several tests install a graph by hand and raise the running flag without a device, which
        // is why the flag is lowered by hand as well; takeGraph gives null when there is no graph.
        ~HostControllerSessionsTest() override
        {
            // The graph a test installed goes before its plugins' world does.
            controller.running = false;

            if (auto graph = controller.engine.takeGraph())
                graph->release();
        }

        // The apply ends on the message loop, so the channels are not settled until isApplying
        // turns false. A failed ASSERT in a helper leaves only the helper: after a timeout the
        // test is marked failed but its next lines still run.
        void applyAndWait (const RoutingSession& session, bool start = false)
        {
            controller.apply (session, "the session", start);
            ASSERT_TRUE (dispatchUntil ([this]
                                        { return ! controller.isApplying(); },
                                        60000));
        }

        // Opens without asking for a start. A file that cannot be parsed starts no apply, so the
        // wait then ends at once, and the caller learns of the failure from the status message and
        // the unchanged channels.
        void openAndWait (const juce::File& file)
        {
            controller.openSessionFile (file, false);
            ASSERT_TRUE (dispatchUntil ([this]
                                        { return ! controller.isApplying(); },
                                        60000));
        }

        // Both conditions are needed: one flag stands for a write under way, the optional for a
        // file still queued behind it. Waiting for the first alone could return between the end of
        // one write and the start of the next.
        void waitForWriter()
        {
            ASSERT_TRUE (dispatchUntil ([this]
                                        { return ! controller.saving && ! controller.backgroundSaveFile.has_value(); },
                                        60000));
        }

        // Gives the path and creates nothing; a test that writes here creates the folder first.
        juce::File documents() const { return home.folder().getChildFile ("Documents"); }

        // The order matters. The temporary home is set up before the controller exists and
        // outlives it, so the controller's paths point into it throughout, and the log recorder
        // already listens while the controller is constructed.
        TempHome home;
        SessionLogLines log;
        HostController controller;
    };

    // Searches depth first and tests a child before that child's own descendants. The parent
    // itself is not tested. Gives nullptr when nothing below it has the type and passes the
    // predicate.
    template <typename Type>
    Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& wanted)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* typed = dynamic_cast<Type*> (child); typed != nullptr && wanted (*typed))
                return typed;

            if (auto* found = findChild<Type> (*child, wanted))
                return found;
        }

        return nullptr;
    }

    // Looks among the top-level windows of the desktop, where a file dialog lives. Hidden ones are
    // passed over, so a dialog that is no longer shown is not mistaken for a newly opened one.
    juce::FileChooserDialogBox* openDialog()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)); dialog != nullptr && dialog->isVisible())
                return dialog;

        return nullptr;
    }

    /** Types the name into the open dialog and presses its action button. */
    void chooseInDialog (juce::FileChooserDialogBox& dialog, const juce::String& name, const juce::String& verb)
    {
        auto* browser = findChild<juce::FileBrowserComponent> (dialog, [] (auto&)
                                                               { return true; });
        auto* action = findChild<juce::TextButton> (dialog, [&] (juce::TextButton& b)
                                                    { return b.getButtonText() == verb; });
        ASSERT_NE (browser, nullptr);
        ASSERT_NE (action, nullptr);
        // The name has to be in place before the button is pressed, because the press takes
        // whatever the browser holds. triggerClick only posts the click, so the choice is made
        // after this function returns and callers wait for its effect.
        browser->setFileName (name);
        action->triggerClick();
    }

    // The smallest session that can be recognised after a round trip: one channel with a label.
    // Applying it empties the controller's remaining channels.
    RoutingSession sessionLabelled (const juce::String& label)
    {
        RoutingSession session;
        session.channels.resize (1);
        session.channels[0].label = label;
        return session;
    }

    /** File access on this thread as the user "nobody" for the object's lifetime, so that a
        file's permissions count for a test run as root too (root passes every such check);
        nothing changes for a test that does not run as root. Threads started meanwhile
        inherit it. */
    class FileAccessAsNobody
    {
    public:
        // Only the ids used for file access change and the effective user stays root. That is why
        // the destructor can ask the same geteuid question again and still has the right to set
        // both ids back, in reverse order.
        FileAccessAsNobody()
        {
            if (::geteuid() == 0)
            {
                ::setfsgid (65534);
                ::setfsuid (65534);
            }
        }

        ~FileAccessAsNobody()
        {
            if (::geteuid() == 0)
            {
                ::setfsuid (0);
                ::setfsgid (0);
            }
        }
    };
} // namespace

//==============================================================================
TEST_F (HostControllerSessionsTest, MakeSessionMapsTheLiveSetup)
{
    // No device is selected here, only the uid of a wanted one is known. The session therefore
    // gets that uid and no device name; the end of the test selects a device and expects both.
    controller.wantedDeviceUid = juce::String ("JACK:gone");
    controller.requestedSampleRate = 96000.0;
    controller.requestedBufferSize = 64;

    auto& first = controller.channels[0];
    // The fields get values that differ from one another, such as inputs 2 and 5 against outputs 1
    // and 7, so a mapping that mixes two of them up shows in the checks.
    first.inputChannel = 2;
    first.inputStereo = true;
    first.inputChannelRight = 5;
    first.outputChannel = 1;
    first.outputChannelRight = 7; // kept by the mono slot, but no part of the session
    first.inputTrimDb = -3.5f;
    first.label = "Kick";
    first.colour = 3;
    first.bypass = true;
    first.compensated = false;
    first.excludedFromSnapshots = true;
    first.quickTint = true;

    auto& fifth = controller.channels[5];
    // The middle entry carries state, a latency and side-chain input 0; the last has no side-chain
    // input (-1) but its stereo flag set. Between them they cover which optional fields are
    // written and which are dropped.
    fifth.plugins = { PluginEntry (installedComponent (Plugin::gain)), PluginEntry (installedComponent (Plugin::state)), PluginEntry (installedComponent (Plugin::filter)) };
    fifth.plugins[1].state = stateBlobWithValue (0.25f);
    fifth.plugins[1].probedLatency = 12;
    fifth.plugins[1].sidechainInput = 0;
    fifth.plugins[2].sidechainInput = -1;
    fifth.plugins[2].sidechainStereo = true;

    auto& consumer = controller.channels[9].plugins[0];
    consumer.component = installedComponent (Plugin::sidechain);
    // The live setup names a side-chain source by its uid, which is not stable across a reload,
    // while a session names it by position. This link must come out as channel 5, plugin 1.
    consumer.sidechainSourceUid = fifth.plugins[1].uid;
    consumer.midiMappings.push_back (MidiMapping{ "cc:1:7", "gain", 0, "Gain" });

    // Two of the places are filled and the rest stay empty. The session lists just the filled
    // ones, each with its place number, and keeps the total of 16 separately, so the gaps can be
    // put back when it is applied.
    controller.snapshots[2] = Snapshot{ "Verse", "", "", 120.0, {} };
    controller.snapshots[5] = Snapshot{ "Chorus", "loud", "note:1:60", std::nullopt, {} };
    controller.currentSnapshot = 5;

    auto session = controller.makeSession();

    EXPECT_EQ (session.deviceUID, juce::String ("JACK:gone"));
    EXPECT_FALSE (session.deviceName.has_value());
    EXPECT_EQ (session.sampleRate, 96000.0);
    EXPECT_EQ (session.bufferFrames, 64u);
    EXPECT_FALSE (session.view.has_value());
    ASSERT_EQ (session.channels.size(), 48u);

    const auto& kick = session.channels[0];
    EXPECT_EQ (kick.inputChannelRight, 5);
    // The output is mono, so the remembered right channel 7 stays out of the session. The input is
    // stereo, so its right channel 5 is written.
    EXPECT_FALSE (kick.outputChannelRight.has_value());
    EXPECT_EQ (kick.inputTrimDb, -3.5);
    EXPECT_EQ (kick.label, "Kick");
    EXPECT_EQ (kick.colour, 3);
    EXPECT_TRUE (kick.bypass && kick.excludedFromSnapshots && kick.quickTint);
    EXPECT_FALSE (kick.compensated);

    // An empty channel: one place with nothing in it.
    EXPECT_EQ (session.channels[20], RoutingSession::ChannelPreset());
    EXPECT_EQ (session.channels[20].plugins.size(), 1u);

    const auto& chain = session.channels[5].plugins;
    ASSERT_EQ (chain.size(), 3u);
    EXPECT_EQ (chain[1].pluginFormat, juce::String ("VST3"));
    EXPECT_EQ (chain[1].pluginIdentifier, fifth.plugins[1].component->identifier);
    EXPECT_EQ (chain[1].pluginUniqueId, fifth.plugins[1].component->uniqueId);
    EXPECT_FALSE (chain[1].componentType.has_value());
    EXPECT_NEAR (valueInStateBlob (chain[1].pluginStateData), 0.25f, 1e-6f);
    EXPECT_EQ (chain[1].probedLatency, 12);
    EXPECT_EQ (chain[1].probedInputs, -1);
    // Input 0 is a real choice, so it is written together with its stereo flag, even though that
    // flag is false. For the last plugin -1 means no input was chosen, and then the flag goes
    // unwritten too, although it was set to true.
    EXPECT_EQ (chain[1].sidechainInput, 0);
    EXPECT_EQ (chain[1].sidechainStereo, false);
    EXPECT_FALSE (chain[2].sidechainInput.has_value());
    EXPECT_FALSE (chain[2].sidechainStereo.has_value());
    EXPECT_FALSE (chain[2].bypass.has_value());

    const auto& fed = session.channels[9].plugins[0];
    EXPECT_EQ (fed.sidechainFromChannel, 5);
    EXPECT_EQ (fed.sidechainFromPlugin, 1);
    ASSERT_EQ (fed.midiMappings.size(), 1u);
    EXPECT_EQ (fed.midiMappings[0].param, "gain");

    ASSERT_EQ (session.snapshots.size(), 2u);
    EXPECT_EQ (session.snapshots[0].place, 2);
    EXPECT_EQ (session.snapshots[0].tempo, 120.0);
    EXPECT_EQ (session.snapshots[1].place, 5);
    EXPECT_EQ (session.snapshots[1].midi, "note:1:60");
    EXPECT_EQ (session.snapshotCount, 16);
    EXPECT_EQ (session.currentSnapshot, 5);

    // The source leaves its chain: the link is no longer written.
    fifth.setPlugin (std::nullopt, 1);
    EXPECT_FALSE (controller.makeSession().channels[9].plugins[0].sidechainFromChannel.has_value());

    // A selected device gives both names; the application's view is carried.
    controller.selectedDevice = AudioDeviceInfo{ "JACK:system", "system", 2, 2 };
    // The view belongs to the application, so the controller asks for it through this callback.
    // While the callback was unset the session held no view, as checked further up.
    controller.currentView = []
    { return RoutingSession::View{ 12, 1200, 800, 1.25 }; };
    session = controller.makeSession();
    EXPECT_EQ (session.deviceUID, juce::String ("JACK:system"));
    EXPECT_EQ (session.deviceName, juce::String ("system"));
    EXPECT_EQ (session.view, (RoutingSession::View{ 12, 1200, 800, 1.25 }));
}

TEST_F (HostControllerSessionsTest, TempoRatiosApproximatelyOneAreLeftOut)
{
    // The neighbouring doubles on either side of 1 count as 1 and are left out. 1 + 1e-12 is some
    // 4500 such steps away and must be written, so the tolerance is very tight. NaN equals
    // nothing, not even approximately, and is written as well.
    const struct
    {
        double ratio;
        bool written;
    } cases[] = { { 1.0, false }, { std::nextafter (1.0, 2.0), false }, { std::nextafter (1.0, 0.0), false }, { 0.5, true }, { 2.0, true }, { 1.0 + 1e-12, true }, { std::nan (""), true } };

    for (auto& c : cases)
    {
        controller.channels[3].plugins[0].tempoRatio = c.ratio;
        const auto ratio = controller.makeSession().channels[3].plugins[0].tempoRatio;
        EXPECT_EQ (ratio.has_value(), c.written) << c.ratio;
    }
}

TEST_F (HostControllerSessionsTest, ARunningPluginsOwnStateGoesIntoTheSavedFileAndComesBack)
{
    // A graph built by hand stands in for a started engine, so no audio server is needed. It is
    // prepared before it is handed to the engine further down.
    auto graph = TestGraph::make (48000.0, 256);
    auto& strip = TestGraph::addStrip (*graph, TestGraph::deviceRoute (0, 0, true, 0, true));
    auto* running = TestGraph::addPlugin (*graph, strip, Plugin::state);
    ASSERT_NE (running, nullptr);
    TestGraph::prepare (*graph);

    running->component = installedComponent (Plugin::state);
    // Copied now because the plugin goes with the graph when that is released later, while the
    // last checks still compare against its uid.
    const auto runningUid = running->uid;
    auto& entry = controller.channels[0].plugins[0];
    entry.component = running->component;
    entry.uid = running->uid;
    // Differs on purpose from the 0.8 set in the running instance later. A saved value of 0.5
    // would mean that the entry's stored state was written in place of the plugin's current one.
    // The shared uid above is what ties the entry to the running plugin.
    entry.state = stateBlobWithValue (0.5f);

    // A second entry whose plugin was replaced since the start keeps its stored state.
    controller.channels[1].plugins[0] = PluginEntry (installedComponent (Plugin::state));
    controller.channels[1].plugins[0].state = stateBlobWithValue (0.125f);

    // Ownership passes to the engine, but the plugin object stays where it is, so the raw pointer
    // taken above remains usable until the graph is taken out and released.
    controller.engine.installGraph (std::move (graph));
    controller.running = true;

    // Turned inside the plugin: no change to the setup, but it is the sound the user has.
    TestPlugins::findParameter (*running->instance, "Value")->setValueNotifyingHost (0.8f);

    const auto file = documents().getChildFile ("Show.json");
    ASSERT_TRUE (documents().createDirectory());
    ASSERT_TRUE (controller.writeSessionFile (file));
    EXPECT_EQ (controller.sessionFile, file);
    EXPECT_FALSE (controller.hasUnsavedChanges());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once all CR LF pairs are removed, any line feed that remains must have stood alone, so this
    // proves that the line ends are uniform.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    auto saved = readSessionFile (file);
    ASSERT_TRUE (saved.has_value());
    EXPECT_NEAR (valueInStateBlob (saved->channels[0].plugins[0].pluginStateData), 0.8f, 1e-6f);
    EXPECT_NEAR (valueInStateBlob (saved->channels[1].plugins[0].pluginStateData), 0.125f, 1e-6f);

    // Stopped, with the chain back as it was, the file brings the running state back.
    controller.running = false;
    controller.engine.takeGraph()->release();
    // The stored state goes back to 0.5, so the 0.8 found after opening can only have come out of
    // the file.
    controller.channels[0].plugins[0].state = stateBlobWithValue (0.5f);

    openAndWait (file);
    const auto& restored = controller.channels[0].plugins[0];
    ASSERT_TRUE (restored.component.has_value());
    EXPECT_TRUE (restored.component->isSamePlugin (installedComponent (Plugin::state)));
    // Applying builds new entries, even for a plugin that was there before, and gives them new
    // uids. Nothing may hold on to a uid across an apply.
    EXPECT_NE (restored.uid, runningUid);
    EXPECT_NEAR (valueInStateBlob (restored.state), 0.8f, 1e-6f);
    EXPECT_FALSE (controller.hasUnsavedChanges());
}

TEST_F (HostControllerSessionsTest, TextsOutsideTheBasicPlaneSurviveASessionFile)
{
    // A plugin installed under a folder whose name holds an emoji, a device and a label too.
    const auto folder = TestPlugins::userVst3Folder().getChildFile (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb8 Amps"));
    ASSERT_TRUE (folder.createDirectory());
    const auto bundle = folder.getChildFile (TestPlugins::builtBundle (Plugin::gain).getFileName());
    ASSERT_TRUE (TestPlugins::builtBundle (Plugin::gain).copyDirectoryTo (bundle));

    // The component describes the ordinary installation and is then pointed at the copy in the
    // specially named folder. The class id is the same for both, so the check on the identifier
    // shows that the path itself survived and was not replaced by the other copy's.
    auto component = installedComponent (Plugin::gain);
    component.identifier = bundle.getFullPathName();

    RoutingSession session;
    session.deviceUID = juce::String ("JACK:ghost");
    session.deviceName = juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4 Interface");
    session.channels.resize (1);
    session.channels[0].label = juce::String::fromUTF8 ("\xf0\x9f\x8e\xa4 Vox");
    session.channels[0].plugins = { presetFor (component) };

    const auto file = documents().getChildFile (juce::String::fromUTF8 ("Gig \xf0\x9f\x8e\xb5.json"));
    ASSERT_TRUE (documents().createDirectory());
    ASSERT_TRUE (file.replaceWithText (session.toJSON()));
    openAndWait (file);

    EXPECT_EQ (controller.channels[0].label, session.channels[0].label);
    // Length counts whole characters: one emoji, a space and three letters make 5. Had the emoji
    // been split into a surrogate pair the length would be 6, and counting UTF-8 bytes it would be
    // 8.
    EXPECT_EQ (controller.channels[0].label.length(), 5);
    const auto& plugin = controller.channels[0].plugins[0];
    ASSERT_TRUE (plugin.component.has_value());
    EXPECT_EQ (plugin.component->identifier, bundle.getFullPathName());
    EXPECT_TRUE (bundle.isDirectory());

    const auto again = documents().getChildFile ("Again.json");
    ASSERT_TRUE (controller.writeSessionFile (again));
    auto saved = readSessionFile (again);
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->deviceName, session.deviceName);
    EXPECT_EQ (saved->channels[0].label, session.channels[0].label);
    EXPECT_EQ (saved->channels[0].plugins[0].pluginIdentifier, juce::String (bundle.getFullPathName()));
}

TEST_F (HostControllerSessionsTest, AHostileAutosaveIsMovedAsideAndTheControllerCarriesOn)
{
    const auto file = HostController::autosaveFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    // The first five are not valid JSON: nesting 50000 deep, once closed and once cut off, a
    // number cut after its sign, a lone sign, and a whole session with text after it. The sixth
    // parses but is no session. The deep ones must end in an error and not exhaust the stack of a
    // recursive parser.
    const juce::String hostile[] = {
        juce::String::repeatedString ("[", 50000) + juce::String::repeatedString ("]", 50000),
        "{\"sampleRate\": 48000, \"bufferFrames\": 256, \"channels\": [{\"label\": " + juce::String::repeatedString ("{\"a\": ", 50000),
        "{\"sampleRate\": -",
        "-",
        "{\"sampleRate\": 48000, \"bufferFrames\": 256, \"channels\": []} garbage",
        "null",
    };

    for (auto& text : hostile)
    {
        SCOPED_TRACE (text.substring (0, 80));
        ASSERT_TRUE (file.replaceWithText (text));
        // Removes the copy kept in the round before, so that the one compared below must come from
        // this text. Deleting a file that does not exist counts as success.
        ASSERT_TRUE (file.getSiblingFile ("Autosave.unreadable.json").deleteFile());

        controller.channels[0].label = "Untouched";
        controller.restoreAutosavedSession (false);
        EXPECT_FALSE (controller.isApplying());
        EXPECT_EQ (controller.channels[0].label, "Untouched");

        controller.writeAutosaveNow();
        // The broken text has to be moved aside before the new autosave takes its name. Both
        // halves are checked: the old bytes under the side name, and the live setup under the real
        // one.
        EXPECT_EQ (file.getSiblingFile ("Autosave.unreadable.json").loadFileAsString(), text);
        auto saved = readSessionFile (file);
        ASSERT_TRUE (saved.has_value());
        EXPECT_EQ (saved->channels[0].label, "Untouched");
    }

    // The text that is JSON but no session is told apart from the rest.
    int notJson = 0, notSession = 0;

    // The log runs across all six rounds, so it must hold exactly five lines of the one kind and
    // one of the other. That would also expose a text that was reported twice.
    for (auto& line : log.all())
    {
        notJson += line.text.startsWith ("Ignoring unreadable autosave: The file isn't valid JSON (") ? 1 : 0;
        notSession += line.text == "Ignoring unreadable autosave: The file isn't a QUENORA session." ? 1 : 0;
    }

    EXPECT_EQ (notJson, 5);
    EXPECT_EQ (notSession, 1);
}

//==============================================================================
TEST (HostControllerSessionValues, BufferSizesAndTrimsAsAChannelTakesThem)
{
    // The nearest size wins and a tie goes to the smaller: 80 lies 16 from both 64 and 96 and
    // gives 64, while 200 lies 72 from 128 and 56 from 256 and gives 256. The ends are limits: 0
    // gives 16 and 1000 gives 512. The last value is beyond a signed 32-bit int and must not turn
    // negative on the way.
    const std::pair<uint32_t, int> buffers[] = { { 0, 16 }, { 40, 32 }, { 80, 64 }, { 100, 96 }, { 192, 128 }, { 200, 256 }, { 384, 256 }, { 1000, 512 }, { 4000000000u, 512 } };

    for (auto [frames, expected] : buffers)
        EXPECT_EQ (HostController::bufferSizeForSession (frames), expected) << frames;

    // Limited to 12 dB either way and rounded to one decimal, halves going away from zero: 2.25
    // gives 2.3 and -2.25 gives -2.3. 0.04 is nearer to 0 than to 0.1 and vanishes.
    const std::pair<double, float> trims[] = { { 13.0, 12.0f }, { -20.0, -12.0f }, { 3.14159, 3.1f }, { 2.25, 2.3f }, { -2.25, -2.3f }, { 0.04, 0.0f } };

    for (auto [db, expected] : trims)
        EXPECT_EQ (HostController::trimForChannel (db), expected) << db;

    // A missing extension is added and a different one is replaced, not appended to, so choosing
    // Show.txt writes Show.json.
    EXPECT_EQ (HostController::withSessionExtension (juce::File ("/show/Show")), juce::File ("/show/Show.json"));
    EXPECT_EQ (HostController::withSessionExtension (juce::File ("/show/Show.txt")), juce::File ("/show/Show.json"));
}

TEST_F (HostControllerSessionsTest, SnapshotPlacesAreTakenWithinTheSessionsCount)
{
    // The count is held between 16 and 200: 10 is raised to 16 and 250 cut to 200, while 40
    // stands. Places are then checked against the resulting count, so place 20 falls out of 16, as
    // do -1 and 16 itself. The current place is kept only if it holds a snapshot, otherwise it
    // becomes -1.
    const struct
    {
        int count;
        std::vector<int> places;
        int current;
        size_t expectedPlaces;
        std::vector<int> kept;
        int expectedCurrent;
    } cases[] = {
        { 10, { 3, 20 }, 3, 16, { 3 }, 3 },
        { 250, { 0, 199 }, 199, 200, { 0, 199 }, 199 },
        { 40, { 1 }, 2, 40, { 1 }, -1 }, // the current place is empty
        { 16, { -1, 16 }, -1, 16, {}, -1 },
    };

    for (auto& c : cases)
    {
        RoutingSession session;
        session.snapshotCount = c.count;
        session.currentSnapshot = c.current;

        for (auto place : c.places)
            session.snapshots.push_back ({ place, "S" + juce::String (place), {}, {}, {}, {} });

        // Set again in each round, so that finding it cleared afterwards is the work of that
        // round's apply.
        controller.snapshotModified = true;
        applyAndWait (session);

        ASSERT_EQ (controller.snapshots.size(), c.expectedPlaces) << c.count;
        std::vector<int> kept;

        for (size_t i = 0; i < controller.snapshots.size(); ++i)
            if (controller.snapshots[i].has_value())
                kept.push_back ((int) i);

        EXPECT_EQ (kept, c.kept) << c.count;
        EXPECT_EQ (controller.currentSnapshot, c.expectedCurrent) << c.count;
        EXPECT_FALSE (controller.snapshotModified);
    }
}

TEST_F (HostControllerSessionsTest, AnOpenedSessionRebuildsTheChannelsAndNamesWhatIsMissing)
{
    // Values that the apply has to replace. Channel index 30 lies beyond the three channels of the
    // session, so it shows what happens to channels the session does not mention: they are emptied
    // and not left as they were.
    controller.requestedSampleRate = 44100.0;
    controller.channels[30].label = "Before";
    controller.channels[30].inputChannel = 4;
    controller.channels[30].inputTrimDb = 12.0f;
    controller.channels[30].outputTrimDb = -7.5f;

    std::optional<RoutingSession::View> viewApplied;
    controller.applyView = [&] (const RoutingSession::View& view)
    { viewApplied = view; };

    RoutingSession session;
    session.deviceUID = juce::String ("JACK:ghost");
    session.deviceName = juce::String ("Ghost Interface");
    session.sampleRate = 88200.0;
    // Not a size the controller offers. 40 is 8 away from 32 and 24 away from 64, so 32 is
    // expected below.
    session.bufferFrames = 40;
    session.view = RoutingSession::View{ 8, 100, 100, 1.0 };
    session.channels.resize (3);

    // Six installed plugins: the chain keeps four.
    auto& full = session.channels[0];
    full.plugins = { presetFor (Plugin::gain), presetFor (Plugin::state), presetFor (Plugin::latency), presetFor (Plugin::filter), presetFor (Plugin::monoOnly), presetFor (Plugin::stereoOnly) };
    full.plugins[1].pluginStateData = stateBlobWithValue (0.75f);
    full.plugins[1].quickControl = juce::String ("Value");
    full.plugins[1].sidechainInput = 3;
    full.plugins[1].sidechainStereo = true;
    full.plugins[1].tempoRatio = 2.0;
    full.inputTrimDb = 13.0;
    full.outputTrimDb = -2.25;
    // Longer than a channel takes: the label comes back as its first ten characters, "Lead vocal".
    full.label = "Lead vocal mic";
    // The input is mono but names a right channel, which must be dropped. The stereo output below
    // keeps its right channel 6.
    full.inputChannel = 0;
    full.inputStereo = false;
    full.inputChannelRight = 3;
    full.outputChannel = 2;
    full.outputStereo = true;
    full.outputChannelRight = 6;

    // A file that does exist but is no plugin bundle, so a check for mere existence would let it
    // through.
    const auto script = home.folder().getChildFile ("plugin.sh");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\n"));

    auto gone = presetFor (Plugin::gain);
    gone.pluginIdentifier = home.folder().getChildFile ("Gone.vst3").getFullPathName();
    gone.pluginName = juce::String ("Gone");

    auto notABundle = presetFor (Plugin::gain);
    notABundle.pluginIdentifier = script.getFullPathName();
    notABundle.pluginName = juce::String ("Script");

    // A bare file name is not a place on disk, even though a plugin of that name is installed.
    // With its name taken away as well, the notice has nothing to show for it but a question mark.
    auto relative = presetFor (Plugin::gain);
    relative.pluginIdentifier = juce::String ("QuenoraTestGain.vst3");
    relative.pluginName.reset();

    // The format text is compared with its case. This entry therefore counts as no plugin at all:
    // it is passed over, and the notice does not name it as missing.
    auto lowerCase = presetFor (Plugin::gain);
    lowerCase.pluginFormat = juce::String ("vst3");

    auto fedByInstalled = presetFor (Plugin::sidechain);
    fedByInstalled.sidechainFromChannel = 0;
    fedByInstalled.sidechainFromPlugin = 1;

    // Points at place 0 of its own channel, where the missing plugin stands. That one is left out
    // and another plugin moves up into place 0, and the link must not pass to the newcomer: it has
    // to end as 0, no source.
    auto fedByMissing = presetFor (Plugin::sidechain);
    fedByMissing.sidechainFromChannel = 2;
    fedByMissing.sidechainFromPlugin = 0;

    // The third channel: the missing ones are named, the empty one is passed over, the others move up.
    session.channels[2].plugins = { gone, lowerCase, notABundle, relative, fedByInstalled, fedByMissing };

    const auto file = documents().getChildFile ("Gig.json");
    ASSERT_TRUE (documents().createDirectory());
    ASSERT_TRUE (file.replaceWithText (session.toJSON()));
    // Read back from disk and not taken from toJSON, because replaceWithText may change the line
    // ends on writing. It serves to show that opening leaves the file as it was.
    const auto stored = file.loadFileAsString();

    openAndWait (file);

    EXPECT_EQ (viewApplied, session.view);
    EXPECT_FALSE (controller.selectedDevice.has_value());
    EXPECT_EQ (controller.wantedDeviceUid, juce::String ("JACK:ghost"));
    EXPECT_EQ (controller.wantedDeviceName, juce::String ("Ghost Interface"));
    EXPECT_EQ (controller.requestedSampleRate, 88200.0);
    EXPECT_EQ (controller.requestedBufferSize, 32);
    // One notice holds both matters: first the absent device, then the plugins in the order of
    // their chain. Channels are numbered from 1 for the user, so index 2 reads as channel 3.
    EXPECT_EQ (controller.deviceNotice,
               leftQuote + "Ghost Interface" + rightQuote
                   + " from the session isn't connected - it'll be selected as soon as it is, or pick another device."
                   + " Not installed, left empty: " + leftQuote + "Gone" + rightQuote + " (channel 3), " + leftQuote
                   + "Script" + rightQuote + " (channel 3), " + leftQuote + "?" + rightQuote + " (channel 3).");

    const auto& first = controller.channels[0];
    ASSERT_EQ (first.plugins.size(), 4u);
    EXPECT_EQ (first.plugins[3].component->name, TestPlugins::pluginName (Plugin::filter));
    EXPECT_NEAR (valueInStateBlob (first.plugins[1].state), 0.75f, 1e-6f);
    EXPECT_EQ (first.plugins[1].quickControl, "Value");
    EXPECT_EQ (first.plugins[1].sidechainInput, 3);
    EXPECT_TRUE (first.plugins[1].sidechainStereo);
    EXPECT_EQ (first.plugins[0].sidechainInput, -1);
    EXPECT_EQ (first.plugins[1].tempoRatio, 2.0);
    EXPECT_EQ (first.plugins[0].tempoRatio, 1.0);
    EXPECT_EQ (first.plugins[0].probedLatency, -1);
    EXPECT_EQ (first.inputTrimDb, 12.0f);
    EXPECT_EQ (first.outputTrimDb, -2.3f);
    EXPECT_EQ (first.label, "Lead vocal");
    EXPECT_FALSE (first.inputChannelRight.has_value());
    EXPECT_EQ (first.outputChannelRight, 6);

    const auto& third = controller.channels[2];
    ASSERT_EQ (third.plugins.size(), 2u);
    // The position in the session has been turned back into a uid, and one from the newly built
    // entries: place 1 of the first channel.
    EXPECT_EQ (third.plugins[0].sidechainSourceUid, first.plugins[1].uid);
    EXPECT_EQ (third.plugins[1].sidechainSourceUid, 0);

    // Beyond the session: empty, unlabelled, at 0 dB, unrouted without AutoRouting.
    EXPECT_EQ (controller.channels[30].label, "");
    EXPECT_FALSE (controller.channels[30].inputChannel.has_value());
    EXPECT_EQ (controller.channels[30].plugins.size(), 1u);
    EXPECT_FALSE (controller.channels[30].plugins[0].component.has_value());
    EXPECT_EQ (controller.channels[30].inputTrimDb, 0.0f);
    EXPECT_EQ (controller.channels[30].outputTrimDb, 0.0f);

    EXPECT_EQ (controller.sessionFile, file);
    EXPECT_FALSE (controller.running);

    // The plugins left out are still in the file, not in the setup: unsaved until saved.
    EXPECT_TRUE (controller.hasUnsavedChanges());
    EXPECT_EQ (file.loadFileAsString(), stored);
    ASSERT_TRUE (controller.writeSessionFile (file));
    EXPECT_FALSE (controller.hasUnsavedChanges());

    // Renaming a channel is a change through the key; a knob inside a plugin through dirty.
    controller.channels[0].label = "Lead";
    EXPECT_TRUE (controller.hasUnsavedChanges());
    // Putting the label back makes the setup equal to the saved one, and it no longer counts as
    // changed. The comparison is by content, not by whether an edit took place; the dirty flag is
    // the part that does not undo itself.
    controller.channels[0].label = "Lead vocal";
    EXPECT_FALSE (controller.hasUnsavedChanges());
    controller.dirty = true;
    EXPECT_TRUE (controller.hasUnsavedChanges());
}

TEST_F (HostControllerSessionsTest, ASessionsDeviceIsSelectedAndAutoRoutingFillsTheChannelsBeyondIt)
{
    JackServer::Options options;
    // Eight inputs and sixteen outputs, so that beyond the session's ten channels some still find
    // an output of their own number but none finds an input.
    options.numInputs = 8;
    options.numOutputs = 16;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();

    controller.autoRouting = true;
    // An older notice has to go when the session's device is present and no plugin is missing.
    controller.deviceNotice = "old notice";

    RoutingSession session;
    session.deviceUID = juce::String ("JACK:system");
    session.deviceName = juce::String ("system");
    session.channels.resize (10);
    // Inside the session its own routing counts, gaps included: channel 4 keeps input 1, and
    // channel 5, which names none, stays unrouted even with automatic routing on.
    session.channels[4].inputChannel = 1;

    applyAndWait (session);

    ASSERT_TRUE (controller.selectedDevice.has_value());
    EXPECT_EQ (controller.selectedDevice->uid, "JACK:system");
    EXPECT_TRUE (controller.deviceNotice.isEmpty());
    EXPECT_EQ (controller.channels[4].inputChannel, 1);
    EXPECT_FALSE (controller.channels[5].inputChannel.has_value());

    // From the first channel after the session's ten to the last of 48. Channel 15 gets output 15,
    // channel 16 has no output left to take, and the inputs ended at index 7.
    for (int i = 10; i < 48; ++i)
    {
        const auto& slot = controller.channels[(size_t) i];
        EXPECT_FALSE (slot.inputChannel.has_value()) << i;
        EXPECT_EQ (slot.outputChannel, i < 16 ? std::optional<int> (i) : std::nullopt) << i;
        EXPECT_TRUE (slot.label.isEmpty() && ! slot.plugins[0].component.has_value()) << i;
    }

    EXPECT_FALSE (controller.running);

    // The device's buffer sizes are asked on a client of the server: done before the server goes.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.supportedBufferRange.has_value(); },
                                60000));
}

TEST_F (HostControllerSessionsTest, TwoAppliesInARowEndAsTheSecondSessionHasIt)
{
    auto first = sessionLabelled ("First");
    // Differs from the second session's default of 16, so a snapshot list left over from the first
    // apply would show by its size.
    first.snapshotCount = 20;
    auto second = sessionLabelled ("Second");
    second.channels.resize (2);
    second.channels[1].label = "Also";

    controller.apply (first, "the session", false);
    controller.apply (second, "the session", false);
    // Checked before the message loop has run again: already here the superseded session must not
    // have left its 20 places behind.
    EXPECT_EQ (controller.snapshots.size(), 16u);

    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.isApplying(); },
                                60000));
    EXPECT_EQ (controller.channels[0].label, "Second");
    EXPECT_EQ (controller.channels[1].label, "Also");
    // The key that later tells saved from changed has to be taken from the setup as the second
    // apply left it, not from the first.
    EXPECT_EQ (controller.savedKey, controller.makeSession().structureKey());
}

// A channel and its first plugin bypassed apart, either way, come back so from a session file
// and from the autosave that a restore after a crash reads.
TEST_F (HostControllerSessionsTest, TheFirstPluginsOwnBypassSurvivesASaveAnAutosaveAndARestore)
{
    const auto gain = installedComponent (Plugin::gain);

    struct Case
    {
        bool channel, plugin;
    };

    // All four combinations, one to a channel. The second plugin is set opposite to the first, so
    // a flag that lands on the wrong plugin, or a channel's flag copied onto its plugin, gives a
    // wrong answer somewhere.
    const Case cases[] = { { false, true }, { true, false }, { true, true }, { false, false } };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        auto& slot = controller.channels[i];
        slot.replacePlugins ({ PluginEntry (gain), PluginEntry (gain) });
        slot.bypass = cases[i].channel;
        slot.plugins[0].bypass = cases[i].plugin;
        slot.plugins[1].bypass = ! cases[i].plugin;
    }

    const auto expectBypasses = [&] (const char* from)
    {
        for (size_t i = 0; i < std::size (cases); ++i)
        {
            SCOPED_TRACE (juce::String (from) + ", channel " + juce::String ((int) i + 1));
            const auto& slot = controller.channels[i];
            ASSERT_EQ (slot.plugins.size(), 2u);
            EXPECT_EQ (slot.bypass, cases[i].channel);
            EXPECT_EQ (slot.plugins[0].bypass, cases[i].plugin);
            EXPECT_EQ (slot.plugins[1].bypass, ! cases[i].plugin);
        }
    };

    ASSERT_TRUE (documents().createDirectory());
    const auto file = documents().getChildFile ("Bypasses.json");
    ASSERT_TRUE (controller.writeSessionFile (file));
    controller.writeAutosaveNow();

    // An empty session is applied before each of the two restores. It wipes the bypasses from the
    // live setup, so what is checked afterwards can only have come from the file or from the
    // autosave.
    applyAndWait (RoutingSession());
    openAndWait (file);
    expectBypasses ("the session file");
    EXPECT_FALSE (controller.hasUnsavedChanges());

    applyAndWait (RoutingSession());
    ASSERT_TRUE (controller.restoreAutosavedSession (false));
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.isApplying(); },
                                60000));
    expectBypasses ("the autosave");
}

// A session made where the plugins lay elsewhere (another user's VST3 folder, or before a package
// moved them to the system's) finds each in the catalog by its class id, also when the stored
// list has not been read yet, as at start-up. One found nowhere is left out and named, and the
// setup counts as changed: quitting asks, and the file keeps the plugin until the user saves.
TEST_F (HostControllerSessionsTest, APluginInstalledElsewhereIsFoundByItsClassIdAndOneFoundNowhereLeavesTheSetupChanged)
{
    const auto gain = installedComponent (Plugin::gain);
    const auto state = installedComponent (Plugin::state);

    {
        // A catalog of its own, whose purpose is to leave the stored list on disk. The shared
        // catalog stays unread, which is the state at start-up that the assertions below insist on
        // before the session is opened.
        PluginCatalog scanned;
        std::vector<juce::PluginDescription> list;

        for (const auto& bundle : { juce::File (gain.identifier), juce::File (state.identifier) })
            for (auto* description : TestPlugins::describe (bundle))
                list.push_back (*description);

        scanned.publishVst3 (list, true, true);
    }

    ASSERT_TRUE (PluginCatalog::storedVst3ListFile().existsAsFile());
    ASSERT_FALSE (PluginCatalog::shared().vst3Loaded);

    // The class id is right but the path leads nowhere and the name is out of date. Both are
    // expected to be replaced by what the catalog holds.
    auto movedGain = presetFor (gain);
    movedGain.pluginIdentifier = juce::String ("/home/stagehand/.vst3/QuenoraTestGain.vst3");
    movedGain.pluginName = juce::String ("Gain as it was called");
    movedGain.pluginStateData = stateBlobWithValue (0.5f);

    auto movedState = presetFor (state);
    movedState.pluginIdentifier = juce::String ("/usr/lib/vst3/QuenoraTestState.vst3");
    movedState.pluginStateData = stateBlobWithValue (0.25f);
    movedState.bypass = true;

    auto vanished = presetFor (gain);
    vanished.pluginIdentifier = juce::String ("/home/stagehand/.vst3/Vanished.vst3");
    // Changing bits of the id gives one that differs from the installed plugin's. Neither the path
    // nor the id then leads to a plugin, which is what makes this the entry that is left out.
    vanished.pluginUniqueId = gain.uniqueId ^ 0x5a5a5a5a;
    vanished.pluginName = juce::String ("Vanished");

    RoutingSession session;
    session.channels.resize (2);
    session.channels[0].plugins = { movedGain, vanished, movedState };
    session.channels[1].plugins = { presetFor (gain) };

    ASSERT_TRUE (documents().createDirectory());
    const auto file = documents().getChildFile ("Touring.json");
    ASSERT_TRUE (file.replaceWithText (session.toJSON()));
    const auto stored = file.loadFileAsString();

    openAndWait (file);

    const auto& chain = controller.channels[0].plugins;
    ASSERT_EQ (chain.size(), 2u);
    ASSERT_TRUE (chain[0].component.has_value() && chain[1].component.has_value());
    EXPECT_EQ (chain[0].component->identifier, gain.identifier);
    EXPECT_EQ (chain[0].component->name, TestPlugins::pluginName (Plugin::gain));
    // The third entry has moved up into the gap. Its bypass and its state must have moved with it,
    // or the neighbour's 0.5 would be found here in place of 0.25.
    EXPECT_EQ (chain[1].component->identifier, state.identifier);
    EXPECT_TRUE (chain[1].bypass);
    EXPECT_NEAR (valueInStateBlob (chain[1].state), 0.25f, 1e-6f);
    EXPECT_EQ (controller.channels[1].plugins[0].component->identifier, gain.identifier);
    EXPECT_EQ (controller.deviceNotice, "Not installed, left empty: " + leftQuote + "Vanished" + rightQuote + " (channel 1).");

    // Where the plugin lies now is what the instance is made from.
    juce::String error;
    auto made = controller.formats.createPluginInstance (PluginCatalog::shared().describe (*chain[0].component), 48000.0, 512, error);
    EXPECT_NE (made, nullptr) << error;

    EXPECT_TRUE (controller.hasUnsavedChanges());
    EXPECT_EQ (file.loadFileAsString(), stored);

    ASSERT_TRUE (controller.writeSessionFile (file));
    EXPECT_FALSE (controller.hasUnsavedChanges());
    EXPECT_FALSE (file.loadFileAsString().contains ("Vanished"));
    EXPECT_EQ (readSessionFile (file)->channels[0].plugins[0].pluginIdentifier, gain.identifier);
}

//==============================================================================
TEST_F (HostControllerSessionsTest, APluginThatReallyCrashedAProcessIsTakenOutAtTheNextApply)
{
    // The child is a fresh run of this program (a forked one would share this message loop's
    // wake-up socket). It runs this test up to here in a home of its own, then works in ours.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const char* parentHome = "QUENORA_TEST_PARENT_HOME";

    // The child process inherits the environment and runs these lines too, with a temporary home
    // of its own. Finding the variable set, it leaves it alone, so the value stays the path of the
    // parent's home, where the marker has to land.
    if (std::getenv (parentHome) == nullptr)
        ::setenv (parentHome, home.folder().getFullPathName().toRawUTF8(), 1);

    // A child of this process puts the plugin into a channel, whose probe brings the child down.
    EXPECT_DEATH (
        {
            home.folder().deleteRecursively(); // the child's own, left behind by the crash otherwise
            ::setenv ("HOME", std::getenv (parentHome), 1);
            const auto plugin = installedComponent (Plugin::crasher);
            controller.channels[0].plugins[0] = PluginEntry (plugin);
            controller.probePlugin (0, controller.channels[0].plugins[0].uid);
            dispatchFor (10000);
            std::_Exit (0);
        },
        "");

    ::unsetenv (parentHome);

    const auto crasher = installedComponent (Plugin::crasher);
    const auto key = Snapshot::keyOf (crasher);

    // The marker was left in this home by the child: the plugin's key on the first line, its name
    // on the second. It has to be on disk before the plugin is loaded, since nothing can be
    // written once the process is down.
    ASSERT_TRUE (probeFile().existsAsFile());
    EXPECT_EQ (probeFile().loadFileAsString(), key + "\r\n" + crasher.name);

    RoutingSession session;
    session.channels.resize (8);
    session.channels[1].plugins = { presetFor (Plugin::gain), presetFor (crasher) };
    session.channels[6].plugins = { presetFor (crasher) };

    // While this process probes, the marker is its own: nothing is taken out.
    controller.probing = true;
    // The session is applied twice. This first time the plugin stays in the channels and the
    // marker survives, so the second apply starts from the same marker with only the probing flag
    // changed.
    applyAndWait (session);
    EXPECT_TRUE (probeFile().existsAsFile());
    EXPECT_TRUE (controller.channels[6].plugins[0].component.has_value());

    controller.probing = false;
    applyAndWait (session);

    EXPECT_FALSE (probeFile().exists());
    // Taking the plugin out shortens a chain of two to one. In channel 6 it was the only plugin,
    // and there an empty place remains, because a channel keeps at least one.
    ASSERT_EQ (controller.channels[1].plugins.size(), 1u);
    EXPECT_EQ (controller.channels[1].plugins[0].component->name, TestPlugins::pluginName (Plugin::gain));
    ASSERT_EQ (controller.channels[6].plugins.size(), 1u);
    EXPECT_FALSE (controller.channels[6].plugins[0].component.has_value());
    EXPECT_EQ (controller.deviceNotice,
               "\"" + crasher.name + "\" brought the app down while it was being loaded, so it was taken out of the channels.");

    // A one-line marker is deleted and takes nothing out.
    controller.deviceNotice.clear();
    // The key alone, without the line that holds the name. Such a marker is not acted on, so the
    // same session now keeps the plugin and no notice appears.
    ASSERT_TRUE (probeFile().replaceWithText (key));
    applyAndWait (session);
    EXPECT_FALSE (probeFile().exists());
    EXPECT_TRUE (controller.channels[6].plugins[0].component.has_value());
    EXPECT_TRUE (controller.deviceNotice.isEmpty());
}

//==============================================================================
TEST_F (HostControllerSessionsTest, OfThreeQuickBackgroundSavesTheFirstAndTheLastAreWritten)
{
    ASSERT_TRUE (documents().createDirectory());
    const auto a = documents().getChildFile ("A.json");
    const auto b = documents().getChildFile ("B.json");
    const auto c = documents().getChildFile ("C.json");

    juce::Array<juce::File> announced;
    controller.onSessionFile = [&] (const juce::File& file)
    { announced.add (file); };

    controller.channels[0].label = "First";
    // This write starts, so the next request has to wait. The request for the second file is then
    // replaced by the one for the third, as just one can wait, and the second file is never made.
    // The label read back from the first file shows that its content dates from the request and
    // not from later.
    controller.writeSessionFileInBackground (a);
    controller.writeSessionFileInBackground (b);
    controller.channels[0].label = "Last";
    controller.writeSessionFileInBackground (c);
    EXPECT_EQ (controller.backgroundSaveFile, c);

    waitForWriter();

    EXPECT_EQ (readSessionFile (a)->channels[0].label, "First");
    EXPECT_FALSE (b.exists());
    EXPECT_EQ (readSessionFile (c)->channels[0].label, "Last");
    EXPECT_EQ (controller.sessionFile, c);
    // The files are announced in the order they were written, and one whose request was replaced
    // is not announced.
    EXPECT_EQ (announced, (juce::Array<juce::File>{ a, c }));
    EXPECT_FALSE (controller.hasUnsavedChanges());
}

TEST_F (HostControllerSessionsTest, ASynchronousSaveOutrunsABackgroundResultWithoutLosingALaterRequest)
{
    ASSERT_TRUE (documents().createDirectory());
    const auto background = documents().getChildFile ("Background.json");
    const auto now = documents().getChildFile ("Now.json");
    const auto later = documents().getChildFile ("Later.json");

    controller.writeSessionFileInBackground (background);
    // Saving at once while a background write is under way makes this file the session file. The
    // background write's result, which arrives later, must not take that place back.
    ASSERT_TRUE (controller.writeSessionFile (now));
    EXPECT_FALSE (controller.backgroundSaveFile.has_value());

    // Asked for while the stale result is still on its way: it must still be written.
    controller.writeSessionFileInBackground (later);
    waitForWriter();

    // The overtaken write still put its file on disk; what must not happen is that its late result
    // discards the request made after it.
    EXPECT_TRUE (background.existsAsFile());
    EXPECT_TRUE (later.existsAsFile());
    EXPECT_EQ (controller.sessionFile, later);
}

TEST_F (HostControllerSessionsTest, AFailedSaveNamesTheFileAndKeepsTheSessionFile)
{
    ASSERT_TRUE (documents().createDirectory());
    const auto good = documents().getChildFile ("Good.json");
    ASSERT_TRUE (controller.writeSessionFile (good));

    // A plain file where the folder should be: no write can succeed, root or not.
    const auto blocker = home.folder().getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto bad = blocker.getChildFile ("Bad.json");

    EXPECT_FALSE (controller.writeSessionFile (bad));
    EXPECT_EQ (controller.statusMessage, "Failed to save session to " + leftQuote + "Bad.json" + rightQuote + ".");
    EXPECT_EQ (controller.sessionFile, good);

    // Cleared so that the same text can be checked a second time, now as the work of the
    // background path. The wait after the request also shows that a failed write ends the saving
    // state.
    controller.statusMessage.clear();
    controller.writeSessionFileInBackground (bad);
    waitForWriter();
    EXPECT_EQ (controller.statusMessage, "Failed to save session to " + leftQuote + "Bad.json" + rightQuote + ".");
    EXPECT_EQ (controller.sessionFile, good);
}

TEST_F (HostControllerSessionsTest, WithoutASessionFileNothingCountsAsUnsavedAndABadFileChangesNothing)
{
    controller.channels[0].label = "Changed";
    controller.dirty = true;
    // With no session file there is nothing the setup could differ from, so neither the new label
    // nor the dirty flag counts as unsaved.
    EXPECT_FALSE (controller.hasUnsavedChanges());

    const auto file = home.folder().getChildFile ("broken.json");
    ASSERT_TRUE (file.replaceWithText ("{ \"channels\": [ "));

    controller.openSessionFile (file, false);
    // Asked without any waiting: the text is parsed before an apply begins, so a broken file is
    // refused within the call and nothing is replaced.
    EXPECT_FALSE (controller.isApplying());
    EXPECT_TRUE (controller.statusMessage.startsWith ("Failed to open session: The file isn't valid JSON ("));
    EXPECT_EQ (controller.channels[0].label, "Changed");
    EXPECT_EQ (controller.sessionFile, juce::File());
}

TEST_F (HostControllerSessionsTest, SavesAskedForDuringAnApplyWaitAndNeverWriteTheOldSetupIntoTheNewFile)
{
    ASSERT_TRUE (documents().createDirectory());
    const auto oldFile = documents().getChildFile ("Old.json");
    const auto newFile = documents().getChildFile ("New.json");

    controller.channels[0].label = "Old";
    ASSERT_TRUE (controller.writeSessionFile (oldFile));
    ASSERT_TRUE (newFile.replaceWithText (sessionLabelled ("New").toJSON()));

    // One save of the old setup on its way and one waiting when the new file is opened.
    controller.writeSessionFileInBackground (oldFile);
    controller.writeSessionFileInBackground (oldFile);
    controller.openSessionFile (newFile, false);
    // The situation the rest depends on: the new file is being applied while the channels may
    // still hold the old setup. A save carried out now could put the label "Old" into New.json.
    ASSERT_TRUE (controller.isApplying());

    // A save that cannot wait is refused with false. The quick save and the autosave after it
    // write nothing yet either, which the missing autosave file shows.
    EXPECT_FALSE (controller.writeSessionFile (newFile));
    controller.quickSaveSession (true);
    controller.writeAutosaveNow();
    EXPECT_FALSE (HostController::autosaveFile().exists());

    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.isApplying(); },
                                60000));
    waitForWriter();

    EXPECT_EQ (readSessionFile (oldFile)->channels[0].label, "Old");
    EXPECT_EQ (readSessionFile (newFile)->channels[0].label, "New");
    EXPECT_EQ (controller.sessionFile, newFile);
    // The autosave asked for during the apply is not lost: a deadline is set, so it follows once
    // the new setup is in place.
    EXPECT_GT (controller.autosaveDue, 0.0);
}

//==============================================================================
TEST_F (HostControllerSessionsTest, TheAutosaveIsWrittenWholeAndAFailureIsLoggedAsAnError)
{
    controller.channels[2].label = "Saved";
    // A deadline still ahead. Writing now has to cancel it, and 0 stands for none.
    controller.autosaveDue = HostController::now() + 5.0;
    controller.writeAutosaveNow();

    EXPECT_EQ (controller.autosaveDue, 0.0);
    const auto file = HostController::autosaveFile();
    EXPECT_EQ (file, AppData::folder().getChildFile ("Autosave.json"));
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));
    EXPECT_EQ (readSessionFile (file)->channels[2].label, "Saved");
    // Exactly one entry, so whatever temporary file the write went through is gone and no partial
    // copy lies beside the autosave.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);

    // A folder in the file's place, with something in it: the move cannot succeed.
    ASSERT_TRUE (file.deleteFile());
    // A folder that is not empty cannot be replaced by moving a file onto its name, so the write
    // fails at its last step, for root as well.
    ASSERT_TRUE (file.getChildFile ("keep").create().wasOk());
    controller.writeAutosaveNow();

    const auto line = log.find ("Autosave to ");
    ASSERT_TRUE (line.has_value());
    EXPECT_EQ (line->text, "Autosave to " + file.getFullPathName() + " failed");
    EXPECT_EQ (line->level, Log::Level::error);
    EXPECT_TRUE (file.getChildFile ("keep").existsAsFile());
    // Counts plain files only, so the folder standing in the autosave's place is not among them.
    // Zero means that the failed write removed its temporary file.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 0);
}

TEST_F (HostControllerSessionsTest, TheAutosaveFollowsTheLastChangeAndThePeriod)
{
    const auto file = HostController::autosaveFile();

    // Ten changes in a row leave a single deadline about a second ahead. Each change sets it anew,
    // so a burst of edits ends in one write.
    for (int i = 0; i < 10; ++i)
        controller.changed (HostController::Change::setup);

    const auto due = controller.autosaveDue;
    EXPECT_NEAR (due, HostController::now() + 1.0, 0.5);

    // The time is passed in, so the test need not wait for it. A hundredth of a second early
    // nothing is written; at the exact deadline the file appears and the deadline is cleared.
    controller.runAutosaveDeadlines (due - 0.01);
    EXPECT_FALSE (file.exists());
    controller.runAutosaveDeadlines (due);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (controller.autosaveDue, 0.0);

    ASSERT_TRUE (file.deleteFile());
    controller.setPeriodicAutosave (false);
    EXPECT_EQ (controller.periodicAutosaveDue, 0.0);
    // Far beyond both kinds of deadline: with the periodic autosave off and no change pending,
    // time alone writes nothing.
    controller.runAutosaveDeadlines (HostController::now() + 100000.0);
    EXPECT_FALSE (file.exists());

    controller.setPeriodicAutosave (true);
    const auto periodic = controller.periodicAutosaveDue;
    EXPECT_NEAR (periodic, HostController::now() + 600.0, 5.0);
    controller.runAutosaveDeadlines (periodic - 1.0);
    EXPECT_FALSE (file.exists());
    controller.runAutosaveDeadlines (periodic);
    EXPECT_TRUE (file.existsAsFile());
    // The periodic deadline is not cleared after use but moved on by its 600 seconds, unlike the
    // one that follows a change.
    EXPECT_EQ (controller.periodicAutosaveDue, periodic + 600.0);
}

TEST_F (HostControllerSessionsTest, TheOlderFolderServesWhenTheDataFolderHoldsNoAutosave)
{
    const auto older = AppData::folder().getParentDirectory().getChildFile ("Brisquel").getChildFile ("Autosave.json");
    ASSERT_TRUE (older.getParentDirectory().createDirectory());
    auto session = sessionLabelled ("Older");
    // The session names a device by uid but gives it no name. The notice then has to say "The
    // audio device" in that place.
    session.deviceUID = juce::String ("JACK:ghost");
    ASSERT_TRUE (older.replaceWithText (session.toJSON()));

    // A folder of the autosave's name counts as none.
    ASSERT_TRUE (HostController::autosaveFile().createDirectory());

    controller.restoreAutosavedSession (false);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.isApplying(); },
                                60000));
    EXPECT_EQ (controller.channels[0].label, "Older");
    EXPECT_EQ (controller.sessionFile, juce::File());
    EXPECT_EQ (controller.deviceNotice, leftQuote + "The audio device" + rightQuote + " from the last session isn't connected - it'll be selected as soon as it is, or pick another device.");

    // The folder is taken away so that an autosave can be written under its name. The restored
    // setup goes there, and the older file is left with what it held.
    ASSERT_TRUE (HostController::autosaveFile().deleteRecursively());
    controller.writeAutosaveNow();
    EXPECT_EQ (readSessionFile (HostController::autosaveFile())->channels[0].label, "Older");
    EXPECT_EQ (readSessionFile (older)->channels[0].label, "Older");
}

TEST_F (HostControllerSessionsTest, AnUnreadableAutosaveIsMovedAsideBeforeTheNextAutosaveAndTheUserIsTold)
{
    const auto file = HostController::autosaveFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const juce::String broken ("{ \"channels\": [ { \"label\": \"Only copy\" ");
    ASSERT_TRUE (file.replaceWithText (broken));

    controller.channels[0].label = "Untouched";
    // The restore reports the broken file both in the log and on screen, but it must not touch the
    // setup, because that is what the next autosave will write.
    controller.restoreAutosavedSession (false);

    EXPECT_FALSE (controller.isApplying());
    EXPECT_EQ (controller.channels[0].label, "Untouched");

    const auto line = log.find ("Ignoring unreadable autosave: ");
    ASSERT_TRUE (line.has_value());
    EXPECT_TRUE (line->text.startsWith ("Ignoring unreadable autosave: The file isn't valid JSON ("));
    EXPECT_EQ (line->level, Log::Level::notice);

    // On screen too: the status row.
    EXPECT_TRUE (controller.statusMessage.startsWith ("The autosave could not be read: The file isn't valid JSON (")) << controller.statusMessage;
    EXPECT_TRUE (controller.statusMessage.endsWith (". It was kept as " + leftQuote + "Autosave.unreadable.json" + rightQuote + ".")) << controller.statusMessage;

    controller.writeAutosaveNow();
    EXPECT_EQ (file.getSiblingFile ("Autosave.unreadable.json").loadFileAsString(), broken);
    EXPECT_EQ (readSessionFile (file)->channels[0].label, "Untouched");
}

// An autosave that fails is shown, once, and the notice stays until a write succeeds; a data
// folder where nothing can be written (a read-only mount) is said to be so, once.
TEST_F (HostControllerSessionsTest, AFailedAutosaveIsShownOnceAndKeptUntilAWriteSucceeds)
{
    const auto file = HostController::autosaveFile();
    const auto folder = file.getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());

    // Counts how often a notice was raised, over the whole test so far. The log shows repeats that
    // the notice text alone would hide.
    const auto notices = [this]
    {
        int count = 0;

        for (auto& line : log.all())
            count += line.text.startsWith ("Notice: ") ? 1 : 0;

        return count;
    };

    // A folder in the file's place: the data folder itself takes files.
    ASSERT_TRUE (file.getChildFile ("keep").create().wasOk());
    controller.writeAutosaveNow();
    // The second failure in a row with the same cause: the text stays up, and it is not announced
    // again.
    controller.writeAutosaveNow();
    EXPECT_EQ (controller.autosaveNotice, "The autosave could not be written to " + leftQuote + file.getFullPathName() + rightQuote + ", so the setup would not come back after a crash.");
    EXPECT_EQ (controller.shownStatus(), controller.autosaveNotice);
    EXPECT_EQ (notices(), 1);

    // A status goes over it while there is one; the notice shows again once that is cleared.
    controller.statusMessage = "Select an audio device.";
    EXPECT_EQ (controller.shownStatus(), "Select an audio device.");
    controller.statusMessage.clear();
    EXPECT_EQ (controller.shownStatus(), controller.autosaveNotice);

    ASSERT_TRUE (file.deleteRecursively());
    // The first write that succeeds takes the notice down, without a separate call to clear it.
    controller.writeAutosaveNow();
    EXPECT_TRUE (controller.autosaveNotice.isEmpty());
    EXPECT_TRUE (readSessionFile (file).has_value());

    const auto folderNotice = "The data folder " + leftQuote + folder.getFullPathName() + rightQuote
                              + " cannot be written: the setup is not autosaved, and after a crash it would not come back.";
    {
        ReadOnlyFolder readOnly (folder);
        ASSERT_TRUE (readOnly.error.isEmpty()) << readOnly.error;
        // The last good autosave, to be found unchanged after the failed write below, which tries
        // to store a different label.
        const auto before = file.loadFileAsString();

        controller.checkDataFolder();
        EXPECT_EQ (controller.autosaveNotice, folderNotice);

        controller.channels[0].label = "Unkept";
        controller.writeAutosaveNow();
        controller.checkDataFolder();
        EXPECT_EQ (controller.autosaveNotice, folderNotice);
        // One for the failure at the file and one for the folder. The check, the write and the
        // second check in this block share the latter, since its text does not change.
        EXPECT_EQ (notices(), 2);
        EXPECT_EQ (file.loadFileAsString(), before);
    }

    // The same notice when the autosave is the first to meet the folder.
    controller.writeAutosaveNow();
    EXPECT_TRUE (controller.autosaveNotice.isEmpty());
    EXPECT_EQ (readSessionFile (file)->channels[0].label, "Unkept");

    {
        ReadOnlyFolder readOnly (folder);
        ASSERT_TRUE (readOnly.error.isEmpty()) << readOnly.error;
        // Here no check of the folder comes first. The write itself has to find out that the
        // folder, and not the file, is the obstacle and choose the text accordingly.
        controller.writeAutosaveNow();
        EXPECT_EQ (controller.autosaveNotice, folderNotice);
    }
}

// What a write through a temporary file leaves when it is interrupted goes at the next start or
// the next write of its file; names that only look alike stay.
TEST_F (HostControllerSessionsTest, PartialFilesOfInterruptedWritesGoAtTheNextStartOrWriteOfTheirFile)
{
    ASSERT_TRUE (documents().createDirectory());
    const auto show = documents().getChildFile ("Show.json");
    ASSERT_TRUE (controller.writeSessionFile (show));
    const auto dataFolder = HostController::autosaveFile().getParentDirectory();
    ASSERT_TRUE (dataFolder.createDirectory());

    // After "_temp" come lower-case hexadecimal digits, two, eight and nine of them here, then the
    // extension of the file that was being written.
    const juce::StringArray leftBehind{ "Show_temp533a3897.json", "Show_tempc2.json", "Show_temp1f2e3d4c2.json" };
    // Each of these misses the pattern in one respect: no digits, letters beyond f, a capital A,
    // another extension, another base name, or an ending of a different kind altogether.
    const juce::StringArray alike{ "Show_temp.json", "Show_tempxyz.json", "Show_temp533A3897.json", "Show_temp533a3897.txt", "Other_temp533a3897.json", "Show.json.bak" };
    const juce::StringArray autosaveLeftBehind{ "Autosave_temp7ffe0a11.json" };
    const juce::StringArray autosaveAlike{ "Autosave_temp.json", "Autosave.unreadable.json", "Show_temp1234.json" };

    const auto place = [] (const juce::File& folder, const juce::StringArray& names)
    {
        // As large as a session with plugin states may be.
        juce::MemoryBlock partial (2 * 1024 * 1024, true);

        for (auto& name : names)
            ASSERT_TRUE (folder.getChildFile (name).replaceWithData (partial.getData(), partial.getSize()));
    };

    // Joins the names found into one text. Compared with an empty text or with the full list, a
    // failure then shows which files were wrong.
    const auto present = [] (const juce::File& folder, const juce::StringArray& names)
    {
        juce::StringArray found;

        for (auto& name : names)
            if (folder.getChildFile (name).exists())
                found.add (name);

        return found.joinIntoString (" ");
    };

    struct Case
    {
        const char* what;
        // Chooses the folder and the two lists of names: the data folder for the autosave, the
        // documents folder for a session file.
        bool dataFolder;
        std::function<void()> act;
    };

    const Case cases[] = {
        { "a session's next write", false, [&]
          { ASSERT_TRUE (controller.writeSessionFile (show)); } },
        { "a session's next write in the background", false, [&]
          {
              controller.writeSessionFileInBackground (show);
              waitForWriter();
          } },
        { "the start that opens the session", false, [&]
          {
              ASSERT_TRUE (controller.openLastSession (show, false));
              ASSERT_TRUE (dispatchUntil ([this]
                                          { return ! controller.isApplying(); },
                                          60000));
          } },
        { "the next start", true, [&]
          { controller.checkDataFolder(); } },
        { "the next autosave", true, [&]
          { controller.writeAutosaveNow(); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // documents() returns its file by value, so the choice yields a temporary; binding it to a
        // const reference keeps it alive for the whole round.
        const auto& folder = c.dataFolder ? dataFolder : documents();
        const auto& gone = c.dataFolder ? autosaveLeftBehind : leftBehind;
        const auto& kept = c.dataFolder ? autosaveAlike : alike;
        // Laid out afresh in each round, as the round before has removed the first set. The
        // look-alikes are written again too, so that a loss is charged to the action that caused
        // it.
        place (folder, gone);
        place (folder, kept);

        c.act();

        EXPECT_EQ (present (folder, gone), "");
        EXPECT_EQ (present (folder, kept), kept.joinIntoString (" "));
    }

    EXPECT_TRUE (readSessionFile (show).has_value());
    EXPECT_TRUE (readSessionFile (HostController::autosaveFile()).has_value());
}

// A last session file that cannot be read (cut short, or not readable by the user) never leaves
// the setup empty for the next autosave to keep: the setup comes from the autosave, the status
// says what happened, and the file stays as it is. Without an autosave the setup stays as it was.
TEST_F (HostControllerSessionsTest, AnUnreadableLastSessionStartsFromTheAutosaveAndLeavesTheFileAsItIs)
{
    ASSERT_TRUE (documents().createDirectory());
    const auto show = documents().getChildFile ("Show.json");
    const auto whole = sessionLabelled ("Show").toJSON();
    const auto autosave = HostController::autosaveFile();
    ASSERT_TRUE (autosave.getParentDirectory().createDirectory());

    struct Case
    {
        const char* what;
        juce::String text;
        bool readable, autosaved;
        juce::String reason;
    };

    const Case cases[] = {
        { "cut short", whole.substring (0, whole.length() / 2), true, true, "The file isn't valid JSON (" },
        { "not readable by the user", whole, false, true, "The file can't be read." },
        { "cut short, without an autosave", whole.substring (0, 10), true, false, "The file isn't valid JSON (" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The null line ending stops replaceWithText from converting anything. The file then holds
        // exactly this text, and the comparison at the end of the round can be exact.
        ASSERT_TRUE (show.replaceWithText (c.text, false, false, nullptr));
        ASSERT_EQ (::chmod (show.getFullPathName().toRawUTF8(), c.readable ? 0644 : 0), 0);

        if (c.autosaved)
            ASSERT_TRUE (autosave.replaceWithText (sessionLabelled ("Autosaved").toJSON()));
        else
            ASSERT_TRUE (autosave.deleteFile());

        controller.channels[0].label = "Before";
        controller.statusMessage.clear();

        {
            // An optional, so that the change of user applies to the one unreadable case and ends
            // with this block. The later steps, which write the autosave and change the file's
            // mode, need the test's own rights back.
            std::optional<FileAccessAsNobody> nobody;

            if (! c.readable)
                nobody.emplace();

            // False means that the session file itself was not opened. An apply of the autosave
            // may nevertheless have begun, which is why the wait follows.
            EXPECT_FALSE (controller.openLastSession (show, false));
        }

        ASSERT_TRUE (dispatchUntil ([this]
                                    { return ! controller.isApplying(); },
                                    60000));

        if (c.autosaved)
        {
            EXPECT_EQ (controller.channels[0].label, "Autosaved");
            EXPECT_TRUE (controller.statusMessage.startsWith (leftQuote + "Show.json" + rightQuote + " could not be opened: " + c.reason)) << controller.statusMessage;
            EXPECT_TRUE (controller.statusMessage.endsWith (" The setup was restored from the autosave instead, and the file was left as it is.")) << controller.statusMessage;
        }
        else
        {
            EXPECT_EQ (controller.channels[0].label, "Before");
            EXPECT_TRUE (controller.statusMessage.startsWith ("Failed to open session: " + c.reason)) << controller.statusMessage;
        }

        // The unreadable file must not become the session file, or the next save would overwrite
        // it with the restored setup.
        EXPECT_EQ (controller.sessionFile, juce::File());

        ASSERT_EQ (::chmod (show.getFullPathName().toRawUTF8(), 0644), 0);
        EXPECT_EQ (show.loadFileAsString(), c.text);

        // The point of the fallback: this write keeps whatever is in the channels now. It must
        // find the restored setup, or the earlier one where there was no autosave, and not an
        // empty one.
        controller.writeAutosaveNow();
        EXPECT_EQ (readSessionFile (autosave)->channels[0].label, c.autosaved ? "Autosaved" : "Before");
    }
}

// The autosave names the session file the setup belongs to and whether the setup holds changes
// the file does not; restored, it makes that file the session file again with those changes
// still unsaved. A quit that declined to save leaves them out of what the next start brings
// back. The session file itself is never written.
TEST_F (HostControllerSessionsTest, TheAutosaveKeepsItsSessionFileAndItsUnsavedChanges)
{
    const auto show = home.folder().getChildFile ("Show.json");
    ASSERT_TRUE (show.replaceWithText (sessionLabelled ("Saved").toJSON()));
    openAndWait (show);
    const auto saved = show.loadFileAsString();

    // The third kind of edit leaves the channels alone and raises only the dirty flag, so both
    // ways of being unsaved are covered. The last case repeats the renaming with keepChanges
    // false, as a quit without saving does, and expects the autosave to report nothing unsaved.
    const struct
    {
        const char* what;
        std::function<void()> edit;
        bool keepChanges;
        bool unsaved;
    } cases[] = {
        { "nothing changed", [] {}, true, false },
        { "a channel renamed", [this]
          { controller.channels[0].label = "Edited"; },
          true,
          true },
        { "a plugin's knob turned", [this]
          { controller.dirty = true; },
          true,
          true },
        { "a channel renamed, then a quit without saving", [this]
          { controller.channels[0].label = "Edited"; },
          false,
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Opening the file again takes back the edit of the round before, both the label and the
        // dirty flag, so each case starts from the saved setup.
        openAndWait (show);
        c.edit();
        controller.writeAutosaveNow (c.keepChanges);

        const auto written = readSessionFile (HostController::autosaveFile());
        ASSERT_TRUE (written.has_value());
        ASSERT_TRUE (written->origin.has_value());
        EXPECT_EQ (written->origin->file, show.getFullPathName());
        EXPECT_EQ (written->origin->unsaved, c.unsaved);

        // A reopen after a crash, and the next start when the changes are to come back.
        {
            // A second controller in the same home reads the autosave just written, as a new run
            // of the program would. Its own session file and flags start out empty, so what it
            // reports comes from the autosave.
            HostController reopened;
            reopened.restoreAutosavedSession (false);
            ASSERT_TRUE (dispatchUntil ([&]
                                        { return ! reopened.isApplying(); },
                                        60000));
            EXPECT_EQ (reopened.sessionFile, show);
            EXPECT_EQ (reopened.hasUnsavedChanges(), c.unsaved);
        }

        HostController started;
        // Answers with the session file when the autosave holds changes that file lacks, and with
        // nothing otherwise. In the latter case the caller is free to open the session file
        // itself.
        const auto brought = started.restoreUnsavedChanges (false);
        EXPECT_EQ (brought.has_value(), c.unsaved);
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ! started.isApplying(); },
                                    60000));

        if (c.unsaved)
        {
            EXPECT_EQ (*brought, show);
            EXPECT_EQ (started.sessionFile, show);
            EXPECT_TRUE (started.hasUnsavedChanges());
            EXPECT_EQ (started.channels[0].label, controller.channels[0].label);
        }

        EXPECT_EQ (show.loadFileAsString(), saved);
    }

    // Written by the user, a session file names no file of its own.
    controller.channels[0].label = "Saved again";
    ASSERT_TRUE (controller.writeSessionFile (show));
    // The origin belongs to an autosave alone. A file that the user saves is its own place, so
    // neither the field nor its key may appear in it.
    EXPECT_FALSE (readSessionFile (show)->origin.has_value());
    EXPECT_FALSE (show.loadFileAsString().contains ("autosaveOf"));
}

//==============================================================================
TEST (HostControllerSessionDialogs, TheSaveDialogWritesJsonAndTheOpenDialogAppliesIt)
{
    // The dialogs are real windows, so a display has to be running before the controller opens
    // one.
    auto& display = VirtualDisplay::forWindows();
    ASSERT_TRUE (display.isRunning()) << display.getError();

    TempHome home;
    HostController controller;
    const auto documents = home.folder().getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory());

    controller.channels[0].label = "Dialog";
    controller.saveSessionWithDialog();
    ASSERT_TRUE (dispatchUntil ([]
                                { return openDialog() != nullptr; }));

    auto* dialog = openDialog();
    EXPECT_EQ (dialog->getName(), "Save QUENORA Session");
    auto* browser = findChild<juce::FileBrowserComponent> (*dialog, [] (auto&)
                                                           { return true; });
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getSelectedFile (0), documents.getChildFile ("QUENORA Session.json"));

    // The typed extension is replaced before the file is written, so the choice ends as Show.json
    // and no Show.txt appears.
    chooseInDialog (*dialog, "Show.txt", "Save");
    // Waits for the session file to be set and for the writer to be idle. Before the click has
    // been handled the writer is idle too, so the second condition alone would end the wait too
    // soon.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.sessionFile != juce::File() && ! controller.saving; }));

    const auto written = documents.getChildFile ("Show.json");
    EXPECT_EQ (controller.sessionFile, written);
    EXPECT_FALSE (documents.getChildFile ("Show.txt").exists());
    EXPECT_EQ (readSessionFile (written)->channels[0].label, "Dialog");

    // The next save offers the session file.
    controller.saveSessionWithDialog();
    ASSERT_TRUE (dispatchUntil ([]
                                { return openDialog() != nullptr; }));
    // Looked up again, since the first dialog's browser does not belong to this one.
    browser = findChild<juce::FileBrowserComponent> (*openDialog(), [] (auto&)
                                                     { return true; });
    EXPECT_EQ (browser->getSelectedFile (0), written);
    controller.fileChooser.reset(); // gone without a choice: nothing is written
    dispatchFor (50);

    // Makes the setup differ from the file, so the label "Dialog" can only return by way of
    // loading.
    controller.channels[0].label = "Other";
    controller.loadSessionWithDialog();
    ASSERT_TRUE (dispatchUntil ([]
                                { return openDialog() != nullptr; }));
    EXPECT_EQ (openDialog()->getName(), "Open QUENORA Session");
    chooseInDialog (*openDialog(), "Show.json", "Open");

    // Before the choice takes effect no apply is running either, so the label has to be part of
    // the condition, and the flag makes sure that the apply has run to its end.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.channels[0].label == "Dialog" && ! controller.isApplying(); },
                                60000));
    EXPECT_EQ (controller.sessionFile, written);
    EXPECT_FALSE (controller.hasUnsavedChanges());
    controller.fileChooser.reset();
}

//==============================================================================
TEST_F (HostControllerSessionsTest, ASessionRoundTripsThroughAReallyStartedEngine)
{
    JackServer::Options options;
    options.numInputs = 2;
    options.numOutputs = 2;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();

    RoutingSession session;
    session.deviceUID = juce::String ("JACK:system");
    session.deviceName = juce::String ("system");
    session.bufferFrames = 256;
    session.channels.resize (1);
    session.channels[0].inputChannel = 0;
    session.channels[0].outputChannel = 0;
    session.channels[0].plugins = { presetFor (Plugin::state) };
    session.channels[0].plugins[0].pluginStateData = stateBlobWithValue (0.5f);

    // Asked to start: the engine runs the session's plugin once the apply is done.
    applyAndWait (session, true);
    // The end of the apply is not the end of the start: the engine goes on starting after it, so a
    // second wait is needed before running can be judged.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.starting; },
                                60000));
    ASSERT_TRUE (controller.running) << controller.statusMessage;

    const auto uid = controller.channels[0].plugins[0].uid;
    auto* instance = controller.runningInstance (uid);
    ASSERT_NE (instance, nullptr);
    // Changed in the running plugin alone. The session still says 0.5, so the saved 0.8 shows that
    // the file takes its state from the live instance.
    TestPlugins::findParameter (*instance, "Value")->setValueNotifyingHost (0.8f);

    ASSERT_TRUE (documents().createDirectory());
    const auto file = documents().getChildFile ("Live.json");
    ASSERT_TRUE (controller.writeSessionFile (file));
    EXPECT_NEAR (valueInStateBlob (readSessionFile (file)->channels[0].plugins[0].pluginStateData), 0.8f, 1e-6f);

    // Opened while running, without being asked to start: it starts again, as it was running.
    TestPlugins::findParameter (*instance, "Value")->setValueNotifyingHost (0.1f);
    openAndWait (file);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.starting; },
                                60000));
    ASSERT_TRUE (controller.running) << controller.statusMessage;

    const auto reopened = controller.channels[0].plugins[0].uid;
    // The restart made a new entry and with it a new instance, so the old uid and the old instance
    // pointer must not be used from here on.
    EXPECT_NE (reopened, uid);
    auto* again = controller.runningInstance (reopened);
    ASSERT_NE (again, nullptr);
    EXPECT_NEAR (TestPlugins::findParameter (*again, "Value")->getValue(), 0.8f, 1e-6f);
    EXPECT_FALSE (controller.hasUnsavedChanges());

    controller.stop();
    // The server is local to this test and goes before the fixture's controller. The query for
    // buffer sizes runs as a client of that server, so it has to be finished by then.
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.supportedBufferRange.has_value(); },
                                60000));
}
