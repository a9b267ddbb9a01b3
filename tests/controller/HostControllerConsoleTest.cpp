#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProLinkPeers.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

using namespace ProLinkPeers;
using TestPlugins::Plugin;

namespace
{
    double secondsNow()
    {
        return juce::Time::getMillisecondCounterHiRes() / 1000.0;
    }

    juce::MemoryBlock request (const juce::String& command, std::vector<ProLink::Argument> arguments)
    {
        return ProLink::frame (ProLink::FrameType::message,
                               ProLink::encode ({ "/desk.example/remote/" + command, std::move (arguments) }));
    }

    /** A result: 0 succeeded, 14 failed; -1 when the frames hold none. */
    int resultCode (const std::vector<ProLink::Message>& messages)
    {
        for (const auto& m : messages)
            if (m.command() == "ResultCommand")
                return m.intAt (1).value_or (-1);

        return -1;
    }

    std::optional<ProLink::Message> find (const std::vector<ProLink::Message>& messages, const juce::String& command)
    {
        for (const auto& m : messages)
            if (m.command() == command)
                return m;

        return std::nullopt;
    }

    /** The (number, name) pairs of a GiveListOfSnapshot. */
    juce::StringArray listed (const ProLink::Message& list)
    {
        juce::StringArray pairs;

        for (size_t i = 2; i + 1 < list.arguments.size(); i += 2)
            pairs.add (juce::String (list.intAt (i).value_or (-1)) + ":" + std::get<juce::String> (list.arguments[i + 1]));

        return pairs;
    }

    using ControllerOnJack::componentOf;

    /** The real controller with its console link pointed at a console of our own on [::1]. */
    class HostControllerConsoleTest : public ::testing::Test
    {
    protected:
        PrivateNetwork network;
        TempHome home;
        LogLines log;
        Listener console;
        HostController controller;
        juce::MemoryBlock consoleHello = ProLink::makeHello (juce::Uuid(), "Desk");
        Connection link;
        int nextId = 1;

        void SetUp() override
        {
            ASSERT_GT (console.port(), 0);
            const juce::ScopedLock sl (controller.proLink.lock);
            controller.proLink.consoleAddress = "[::1]:" + juce::String (console.port());
        }

        void TearDown() override
        {
            controller.proLink.setEnabled (false);
        }

        /** Accepts the program's link, greets it and reads the answer to the hello. */
        void greet()
        {
            link = console.accept (5000);
            ASSERT_TRUE (link.isOpen());

            juce::Uuid ours;
            {
                const juce::ScopedLock sl (controller.proLink.lock);
                ours = controller.proLink.uuid;
            }

            const auto hello = ProLink::makeHello (ours, AppVariant::name);
            ASSERT_EQ (link.readBytes (hello.getSize(), 3000), hello);
            ASSERT_TRUE (link.send (consoleHello));

            int answered = 0;

            while (answered < 7)
            {
                auto f = link.next (3000);
                ASSERT_TRUE (f.has_value());
                answered += f->type == ProLink::FrameType::keepAlive ? 0 : 1;
            }

            ASSERT_TRUE (dispatchUntil ([this]
                                        { return controller.proLink.state() == ProLinkClient::State::connected; },
                                        3000));
        }

        void connect()
        {
            controller.proLink.setEnabled (true);
            greet();
        }

        /** Messages that arrive within the time, until one with the command `last` (if given). */
        std::vector<ProLink::Message> receive (int milliseconds, const juce::String& last = {})
        {
            std::vector<ProLink::Message> messages;
            const auto end = secondsNow() + milliseconds / 1000.0;

            while (secondsNow() < end)
            {
                auto f = link.next (juce::jmax (1, (int) ((end - secondsNow()) * 1000.0)));

                if (! f.has_value() || ! f->message.has_value())
                    continue;

                messages.push_back (*f->message);

                if (last.isNotEmpty() && f->message->command() == last)
                    break;
            }

            return messages;
        }

        /** Sends one request and reads its answer, up to the message that ends it. */
        std::vector<ProLink::Message> ask (const juce::String& command, std::vector<ProLink::Argument> arguments, const juce::String& last = "ResultCommand")
        {
            arguments.insert (arguments.begin(), nextId++);
            EXPECT_TRUE (link.send (request (command, std::move (arguments))));
            return receive (8000, last);
        }

        int result (const juce::String& command, std::vector<ProLink::Argument> arguments)
        {
            return resultCode (ask (command, std::move (arguments)));
        }

        juce::StringArray consoleList()
        {
            controller.changed (HostController::Change::display); // what every change and timer tick does
            const auto list = find (ask ("GetListOfSnapshots", {}, "GiveListOfSnapshot"), "GiveListOfSnapshot");
            EXPECT_TRUE (list.has_value());
            return list.has_value() ? listed (*list) : juce::StringArray();
        }

        void storeAt (std::initializer_list<int> places)
        {
            for (auto place : places)
            {
                while ((int) controller.snapshots.size() <= place)
                    controller.addSnapshotPlace();

                controller.storeSnapshot (place, true);
                controller.renameSnapshot (place, "P" + juce::String (place));
            }
        }

        std::vector<juce::String> placeNames() const
        {
            std::vector<juce::String> names;

            for (auto& s : controller.snapshots)
                names.push_back (s.has_value() ? s->name : juce::String ("-"));

            return names;
        }

        /** Waits without running the message loop, until that many lines hold the text: the
            controller cannot answer meanwhile. */
        bool waitUnpumped (const juce::String& line, int milliseconds, int times = 1)
        {
            const auto end = secondsNow() + milliseconds / 1000.0;

            while (secondsNow() < end)
            {
                int found = 0;

                for (auto& l : log.lines())
                    if (l.contains (line))
                        ++found;

                if (found >= times)
                    return true;

                juce::Thread::sleep (2);
            }

            return false;
        }
    };
} // namespace

//==============================================================================
TEST_F (HostControllerConsoleTest, ConsoleNumbersFollowStoredPlacesThroughRecallTurnAndDelete)
{
    std::optional<JackServer> server;
    ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));

    auto& slot = controller.channels[0];
    slot.inputChannel = 0;
    slot.outputChannel = 0;
    slot.plugins.front() = PluginEntry (componentOf (Plugin::state));
    const auto pluginId = slot.plugins.front().uid;
    controller.setSnapshotsEnabled (true);

    controller.start (false);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.starting; },
                                60000));
    ASSERT_TRUE (controller.running) << controller.statusMessage;

    auto* instance = controller.runningInstance (pluginId);
    ASSERT_NE (instance, nullptr);
    auto* value = TestPlugins::findParameter (*instance, "Value");
    ASSERT_NE (value, nullptr);

    // Snapshots at places 0, 3 and 7, each with its own value.
    for (auto [place, v] : { std::pair{ 0, 0.1f }, std::pair{ 3, 0.3f }, std::pair{ 7, 0.7f } })
    {
        value->setValueNotifyingHost (v);
        storeAt ({ place });
    }

    connect();
    EXPECT_EQ (consoleList(), juce::StringArray ({ "0:P0", "1:P3", "2:P7" }));

    // The running rate is what a load reports; the open session's own name loads nothing.
    ASSERT_TRUE (controller.writeSessionFile (home.folder().getChildFile ("Current.json")));
    const auto load = ask ("LoadSession", { juce::String ("Current") }, "NotifySessionDirty");
    EXPECT_EQ (resultCode (load), 0);
    ASSERT_TRUE (find (load, "NotifySyncStatus").has_value());
    EXPECT_EQ (find (load, "NotifySyncStatus")->intAt (0), 48000);
    EXPECT_FALSE (controller.isApplying());

    EXPECT_EQ (result ("RecallSnapshot", { 2 }), 0);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.currentSnapshot == 7; },
                                3000));
    EXPECT_NEAR (value->getValue(), 0.7f, 1.0e-4f);

    // A number past the list recalls nothing, though the console is told it went well.
    EXPECT_EQ (result ("RecallSnapshot", { 3 }), 0);
    ASSERT_TRUE (deliverPosted()); // the recall was posted before the answer was sent
    EXPECT_EQ (controller.currentSnapshot, 7);

    // The encoder drives the parameter last touched.
    controller.touchPluginId = pluginId;
    controller.touchParameter = value->getParameterIndex();
    EXPECT_EQ (result ("ChangeControllerValue", { -4 }), 0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return std::abs (value->getValue() - 0.68f) < 1.0e-4f; },
                                3000))
        << value->getValue();
    EXPECT_EQ (result ("SwitchControllerValue", { true }), 0);
    EXPECT_EQ (result ("ChangeControllerValue", { 8 }), 0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return std::abs (value->getValue() - 0.69f) < 1.0e-4f; },
                                3000))
        << value->getValue();
    EXPECT_TRUE (controller.touchFine);

    // Deleting number 1 empties place 3: the snapshot at place 7 is number 1 from then on.
    EXPECT_EQ (result ("DeleteSnapshot", { 1, 1 }), 0);
    EXPECT_FALSE (controller.snapshots[3].has_value());
    EXPECT_EQ (consoleList(), juce::StringArray ({ "0:P0", "1:P7" }));
    EXPECT_EQ (result ("RecallSnapshot", { 0 }), 0);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.currentSnapshot == 0; },
                                3000));
    EXPECT_EQ (result ("RecallSnapshot", { 1 }), 0);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.currentSnapshot == 7; },
                                3000));

    // With snapshots off the console recalls nothing.
    controller.setSnapshotsEnabled (false);
    EXPECT_EQ (result ("RecallSnapshot", { 0 }), 0);
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (controller.currentSnapshot, 7);

    controller.proLink.setEnabled (false);
    controller.stop();
}

TEST_F (HostControllerConsoleTest, StoreInsertRenameAndDeleteByConsoleNumber)
{
    storeAt ({ 0, 3, 7 });
    controller.currentSnapshot = 3;
    connect();

    // Insert at number 1: a new place before the snapshot of place 3, which moves to 4.
    EXPECT_EQ (result ("InsertSnapshot", { 1, juce::String ("Verse") }), 0);
    EXPECT_EQ (placeNames(), (std::vector<juce::String>{ "P0", "-", "-", "Verse", "P3", "-", "-", "-", "P7", "-", "-", "-", "-", "-", "-", "-", "-" }));
    EXPECT_EQ (controller.currentSnapshot, 3); // the inserted place is the one just stored

    // One past the last number: the first free place after the last snapshot.
    EXPECT_EQ (result ("StoreSnapshotAs", { 1, 4, juce::String ("Bridge") }), 0);
    EXPECT_EQ (placeNames()[9], "Bridge");
    EXPECT_EQ (result ("StoreSnapshotAs", { 1, 6, juce::String ("Far") }), 14);

    // Storing over an existing number keeps its place; an empty name gives the default.
    EXPECT_EQ (result ("StoreSnapshotAs", { 1, 0, juce::String() }), 0);
    EXPECT_EQ (placeNames()[0], "Snapshot 1");

    // Rename stops at the first number it cannot map; what came before stands.
    EXPECT_EQ (result ("SetSnapshotName", { 2, 2, juce::String ("  Chorus  "), 9, juce::String ("Nowhere") }), 14);
    EXPECT_EQ (placeNames()[4], "Chorus");

    // Deletes go from the highest number down; the places stay and the current one is let go.
    controller.currentSnapshot = 3;
    controller.snapshotModified = true;
    EXPECT_EQ (result ("DeleteSnapshot", { 2, 1, 4 }), 0);
    EXPECT_FALSE (controller.snapshots[3].has_value());
    EXPECT_FALSE (controller.snapshots[9].has_value());
    EXPECT_EQ (controller.currentSnapshot, -1);
    EXPECT_FALSE (controller.snapshotModified);
    EXPECT_EQ (controller.snapshots.size(), 17u);
    EXPECT_EQ (consoleList(), juce::StringArray ({ "0:Snapshot 1", "1:Chorus", "2:P7" }));
    EXPECT_EQ (result ("DeleteSnapshot", { 1, 3 }), 14);
    EXPECT_GT (controller.autosaveDue, 0.0);
}

TEST_F (HostControllerConsoleTest, TwoHundredPlacesInUseRefuseNewOnesButStoreOverOld)
{
    while (controller.addSnapshotPlace())
    {
    }
    ASSERT_EQ ((int) controller.snapshots.size(), HostController::maxSnapshotPlaces);

    for (int place = 0; place < HostController::maxSnapshotPlaces; ++place)
        controller.storeSnapshot (place, true);

    connect();

    struct Case
    {
        const char* command;
        int number;
        int code;
    };

    for (const auto& c : { Case{ "InsertSnapshot", 1, 14 },
                           Case{ "InsertSnapshot", 200, 14 },
                           Case{ "StoreSnapshotAs", 200, 14 },
                           Case{ "StoreSnapshotAs", 5, 0 } })
    {
        SCOPED_TRACE (juce::String (c.command) + " " + juce::String (c.number));
        const auto code = juce::String (c.command) == "InsertSnapshot"
                              ? result (c.command, { c.number, juce::String ("New") })
                              : result (c.command, { 1, c.number, juce::String ("New") });
        EXPECT_EQ (code, c.code);
    }

    EXPECT_EQ ((int) controller.snapshots.size(), HostController::maxSnapshotPlaces);
    EXPECT_EQ (controller.snapshots[5]->name, "New");
    EXPECT_EQ (controller.snapshots[1]->name, "Snapshot 2");

    // A place freed at the end is found again by the number one past the last.
    controller.clearSnapshotPlace (199);
    EXPECT_EQ (result ("StoreSnapshotAs", { 1, 199, juce::String ("Last") }), 0);
    EXPECT_EQ (controller.snapshots[199]->name, "Last");
}

TEST_F (HostControllerConsoleTest, SnapshotDirtyIsSentOnChangeAndAgainOnEachNewLink)
{
    const auto dirtyValues = [this] (int milliseconds)
    {
        std::vector<bool> values;

        for (auto& m : receive (milliseconds))
            if (m.command() == "NotifySnapshotDirty" && ! m.arguments.empty())
                values.push_back (std::get<bool> (m.arguments[0]));

        return values;
    };

    // Off: nothing is remembered as sent.
    controller.snapshotDirtySent = true;
    controller.changed (HostController::Change::display);
    EXPECT_FALSE (controller.snapshotDirtySent.has_value());

    connect();
    controller.changed (HostController::Change::display);
    controller.changed (HostController::Change::display);
    EXPECT_EQ (dirtyValues (300), std::vector<bool>{ false });

    controller.snapshotModified = true;
    controller.changed (HostController::Change::display);
    controller.changed (HostController::Change::display);
    EXPECT_EQ (dirtyValues (300), std::vector<bool>{ true });

    // The console goes; the next link hears the mark again though it did not change.
    link.close();
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.proLink.state() != ProLinkClient::State::connected; },
                                8000));
    controller.changed (HostController::Change::display);
    EXPECT_FALSE (controller.snapshotDirtySent.has_value());
    greet();
    controller.changed (HostController::Change::display);
    EXPECT_EQ (dirtyValues (300), std::vector<bool>{ true });
}

TEST_F (HostControllerConsoleTest, ARequestTheProgramCannotTakeUpInTimeIsTurnedDownAndNeverDone)
{
    storeAt ({ 0 });
    connect();
    const juce::String turnedDown = "ProLink: a request of the console is turned down: the program did not take it up within 3000 ms";

    // The message thread is busy past the snapshot limit: the console hears of a failure, and
    // no snapshot is stored behind its back when the message thread is free again.
    ASSERT_TRUE (link.send (request ("StoreSnapshotAs", { nextId++, 1, 1, juce::String ("Late") })));
    ASSERT_TRUE (waitUnpumped ("StoreSnapshotAs", 3000)) << log.lines().joinIntoString ("\n");
    ASSERT_TRUE (waitUnpumped (turnedDown, 10000)) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (resultCode (receive (3000, "ResultCommand")), 14);
    dispatchFor (300);
    EXPECT_EQ (placeNames()[1], "-");

    // An insert turned down so, then asked again, inserts once.
    ASSERT_TRUE (link.send (request ("InsertSnapshot", { nextId++, 0, juce::String ("Once") })));
    ASSERT_TRUE (waitUnpumped ("InsertSnapshot", 3000));
    ASSERT_TRUE (waitUnpumped (turnedDown, 10000, 2)) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (resultCode (receive (3000, "ResultCommand")), 14);
    EXPECT_EQ (result ("InsertSnapshot", { 0, juce::String ("Once") }), 0);
    dispatchFor (300);
    const auto names = placeNames();
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("Once")), 1);
    EXPECT_EQ (names[0], "Once");
    EXPECT_EQ (names[1], "P0");
}

TEST_F (HostControllerConsoleTest, ASlowSessionRequestKeepsTheLinkAliveAndIsAnsweredWithWhatHappened)
{
    connect();

    // What the link sent before the request is read first.
    while (link.next (300).has_value())
    {
    }

    // Saving takes longer than the silence that ends a link (5 s): the message thread is busy
    // for longer than that, the console meanwhile sending nothing the program reads.
    ASSERT_TRUE (link.send (request ("SaveSession", { nextId++, juce::String ("Slow") })));
    ASSERT_TRUE (waitUnpumped ("SaveSession", 3000));

    int keepAlives = 0;
    std::optional<ProLink::Message> answer;

    // The message thread stays away while the link sends seven keep-alives, one a second by its
    // own clock: more than the silence that would end it (5 s) has passed on that clock then.
    // Meanwhile nothing but keep-alives comes: the answer needs the message thread.
    while (keepAlives < 7)
    {
        auto f = link.nextUnpumped (5000);
        ASSERT_TRUE (f.has_value()) << "the link fell silent while the request waited\n"
                                    << log.lines().joinIntoString ("\n");
        ASSERT_EQ (f->type, ProLink::FrameType::keepAlive) << log.lines().joinIntoString ("\n");
        ++keepAlives;
    }

    while (! answer.has_value())
    {
        auto f = link.next (8000);
        ASSERT_TRUE (f.has_value()) << log.lines().joinIntoString ("\n");

        if (f->message.has_value() && f->message->command() == "ResultCommand")
            answer = f->message;
    }

    EXPECT_EQ (answer->intAt (1), 0);
    EXPECT_TRUE (HostController::consoleSessionFolder().getChildFile ("Slow.json").existsAsFile());

    // The link goes on: the next request is answered on it, and it never ended.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (link.send (ProLink::frame (ProLink::FrameType::keepAlive, {})));
        pump (1000);
    }

    EXPECT_EQ (result ("HighlightSnapshot", { 0 }), 0);
    EXPECT_FALSE (link.closed);
    EXPECT_EQ (controller.proLink.state(), ProLinkClient::State::connected);
    EXPECT_FALSE (log.lines().joinIntoString ("\n").contains ("ended")) << log.lines().joinIntoString ("\n");
}

TEST_F (HostControllerConsoleTest, WhatAConsoleSendsIsBoundedInTimeAndInTheLog)
{
    storeAt ({ 0 });
    connect();

    // More pairs than there can be places: refused whole, nothing stored.
    std::vector<ProLink::Argument> pairs;
    pairs.emplace_back (201);

    for (int k = 0; k < 201; ++k)
    {
        pairs.emplace_back (0);
        pairs.emplace_back (juce::String ("Many"));
    }

    EXPECT_EQ (result ("StoreSnapshotAs", pairs), 14);
    EXPECT_EQ (placeNames()[0], "P0");

    // Two hundred are taken.
    pairs.resize (1 + 2 * 200);
    pairs[0] = 200;
    EXPECT_EQ (result ("StoreSnapshotAs", pairs), 0);
    EXPECT_EQ (placeNames()[0], "Many");

    // A frame of two thousand numbers (some 10 KB written out) is logged in a short line.
    std::vector<ProLink::Argument> numbers ((size_t) 2000, ProLink::Argument (7));
    EXPECT_EQ (result ("HighlightSnapshot", numbers), 0);
    const auto lines = log.lines();
    const auto logged = std::find_if (lines.begin(), lines.end(), [] (const juce::String& line)
                                      { return line.contains ("the console says HighlightSnapshot"); });
    ASSERT_NE (logged, lines.end());
    EXPECT_LT (logged->length(), 1000);
    // The request's id and the first 31 numbers are shown.
    EXPECT_TRUE (logged->endsWith (", 7, ... (" + juce::String (2001 - 32) + " more arguments)]")) << *logged;
}

TEST_F (HostControllerConsoleTest, ConsoleSessionsAreSavedToAndLoadedFromTheirFolder)
{
    const auto folder = home.folder().getChildFile ("Documents").getChildFile ("QUENORA");
    EXPECT_EQ (HostController::consoleSessionFolder(), folder);
    connect();

    controller.channels[0].label = "Saved";
    EXPECT_EQ (result ("SaveSession", { juce::String (" Show 1 ") }), 0);
    const auto show = folder.getChildFile ("Show 1.json");
    ASSERT_TRUE (show.existsAsFile());
    EXPECT_EQ (controller.sessionFile, show);
    {
        const juce::ScopedLock sl (controller.proLink.lock);
        EXPECT_EQ (controller.proLink.consoleSession, " Show 1 ");
    }

    EXPECT_EQ (result ("SaveSession", { juce::String ("   ") }), 14);
    EXPECT_EQ (result ("SaveSession", { juce::String ("../../.hidden") }), 14);

    // Loading a console session by name applies its file.
    ASSERT_TRUE (controller.writeSessionFile (home.folder().getChildFile ("Elsewhere.json")));
    controller.channels[0].label = "Changed";
    EXPECT_EQ (resultCode (ask ("LoadSession", { juce::String ("Show 1") }, "NotifySessionDirty")), 0);
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.isApplying() && controller.sessionFile.getFileName() == "Show 1.json"; },
                                30000));
    EXPECT_EQ (controller.channels[0].label, "Saved");

    // A session file that cannot be read is reported to the console as a failure.
    ASSERT_TRUE (folder.getChildFile ("Broken.json").replaceWithText ("{ not a session"));
    EXPECT_EQ (resultCode (ask ("LoadSession", { juce::String ("Broken") }, "NotifySessionDirty")), 14);
    EXPECT_TRUE (controller.statusMessage.startsWith ("Failed to open session: ")) << controller.statusMessage;
    EXPECT_EQ (controller.sessionFile, show);

    // A file remembered for the name goes before the folder's file.
    const auto chosen = home.folder().getChildFile ("Chosen.json");
    controller.channels[0].label = "Chosen";
    ASSERT_TRUE (controller.writeSessionFile (chosen));
    controller.channels[0].label = "Changed";
    ASSERT_TRUE (controller.writeSessionFile (home.folder().getChildFile ("Third.json")));
    controller.consoleSessionFiles["Show 1"] = chosen;
    EXPECT_EQ (resultCode (ask ("LoadSession", { juce::String ("Show 1") }, "NotifySessionDirty")), 0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.isApplying() && controller.sessionFile == chosen; },
                                30000));
    EXPECT_EQ (controller.channels[0].label, "Chosen");
}

TEST_F (HostControllerConsoleTest, AnUnknownConsoleSessionAsksTheUserAndSucceedsAtOnce)
{
    auto& display = VirtualDisplay::forWindows();
    ASSERT_TRUE (display.isRunning()) << display.getError();

    const auto picked = home.folder().getChildFile ("Picked.json");
    controller.channels[0].label = "Picked";
    ASSERT_TRUE (controller.writeSessionFile (picked));
    controller.channels[0].label = "Before";
    ASSERT_TRUE (controller.writeSessionFile (home.folder().getChildFile ("Before.json")));

    connect();
    EXPECT_EQ (resultCode (ask ("LoadSession", { juce::String ("Encore") }, "NotifySessionDirty")), 0);
    ASSERT_NE (controller.fileChooser, nullptr);

    juce::FileChooserDialogBox* dialog = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* d = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)); d != nullptr && d->isVisible())
                dialog = d;

        return dialog != nullptr; }));

    EXPECT_EQ (dialog->getName(), juce::String::fromUTF8 ("Open the session for \xe2\x80\x9c"
                                                          "Encore\xe2\x80\x9d on the console"));
    EXPECT_EQ (controller.channels[0].label, "Before");

    // The user picks a file: it is remembered for the name, opened, and the link made again.
    juce::FileBrowserComponent* browser = nullptr;
    juce::TextButton* open = nullptr;
    std::function<void (juce::Component&)> search = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (child))
                browser = b;
            if (auto* t = dynamic_cast<juce::TextButton*> (child); t != nullptr && t->getButtonText() == "Open")
                open = t;
            search (*child);
        }
    };
    search (*dialog);
    ASSERT_NE (browser, nullptr);
    ASSERT_NE (open, nullptr);
    browser->setRoot (home.folder());
    browser->setFileName ("Picked.json");
    open->triggerClick();

    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.isApplying() && controller.sessionFile == picked; },
                                30000));
    EXPECT_EQ (controller.channels[0].label, "Picked");
    EXPECT_EQ (controller.consoleSessionFiles["Encore"], picked);
    EXPECT_TRUE (link.waitClosed (5000)); // the console is shown the session anew
}

TEST_F (HostControllerConsoleTest, TheConsoleTempoDrivesThePluginsThatFollowItAndTheAppWhenChosen)
{
    connect();

    struct Case
    {
        const char* clockInput;
        double bpm;
        bool appFollows;
    };

    for (const auto& c : { Case{ "prolink", 128.0, true }, Case{ "", 96.0, false } })
    {
        SCOPED_TRACE (c.clockInput);
        controller.midiClockInput = c.clockInput;
        controller.setTempo (120.0);
        EXPECT_EQ (result ("SetTempo", { (int) c.bpm }), 0);
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return controller.tempoOfSource ("prolink") == c.bpm; },
                                    3000));
        EXPECT_EQ (HostController::appTempo(), c.appFollows ? c.bpm : 120.0);
    }
}

TEST (HostControllerConsoleFiles, ASessionNameOnlyEverNamesAFileInTheConsoleFolder)
{
    TempHome home;
    const auto folder = HostController::consoleSessionFolder();

    struct Case
    {
        const char* name;
        const char* file; // inside the folder; empty: none
    };

    for (const auto& c : { Case{ " Show 1 ", "Show 1.json" },
                           Case{ "Show.txt", "Show.json" },
                           Case{ "a/b", "ab.json" },
                           Case{ "../../evil", "" },
                           Case{ "sub/../../evil", "sub....json" },
                           Case{ "~root", "~root.json" },
                           Case{ "~/x", "~x.json" },
                           Case{ ".hidden", "" },
                           Case{ "..", "" },
                           Case{ "/ .x", "" },
                           Case{ "   ", "" },
                           Case{ "\\\\server\\share", "servershare.json" } })
    {
        SCOPED_TRACE (c.name);
        const auto file = HostController::consoleSessionFile (c.name);

        if (juce::String (c.file).isEmpty())
        {
            EXPECT_EQ (file, juce::File());
            continue;
        }

        EXPECT_EQ (file.getParentDirectory(), folder);
        EXPECT_EQ (file.getFileName(), c.file);
    }
}

TEST_F (HostControllerConsoleTest, ARackOnTheRelayNamesTheSnapshotsByItsList)
{
    storeAt ({ 0, 3 });
    connect();

    int relayPort = 0;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
        const auto ports = listeningPorts (console.port());
        relayPort = ports.size() == 1 ? ports.front() : 0;
        return relayPort != 0; },
                                3000));

    auto rack = connectTo ("::1", relayPort);
    ASSERT_TRUE (rack.isOpen());
    ASSERT_EQ (rack.readBytes (consoleHello.getSize(), 3000), consoleHello);
    ASSERT_TRUE (rack.send (ProLink::makeHello (juce::Uuid(), "Rack One")));
    ASSERT_TRUE (link.waitClosed (3000));
    link = console.accept (3000);
    ASSERT_TRUE (link.isOpen());
    ASSERT_TRUE (link.send (consoleHello));

    // Names for the stored places in order, then new snapshots after the last one.
    ASSERT_TRUE (rack.send (request ("GiveListOfSnapshot", { 9, 4, 0, juce::String ("Intro"), 1, juce::String ("Verse"), 2, juce::String ("Chorus"), 3, juce::String ("Outro") })));
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.storedSnapshotPlaces().size() == 4; },
                                3000));
    EXPECT_EQ (placeNames(), (std::vector<juce::String>{ "Intro", "-", "-", "Verse", "Chorus", "Outro", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-" }));

    // A shorter list leaves the snapshots beyond it as they are.
    ASSERT_TRUE (rack.send (request ("GiveListOfSnapshot", { 10, 1, 0, juce::String ("First") })));
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.snapshots[0]->name == "First"; },
                                3000));
    EXPECT_EQ (controller.storedSnapshotPlaces(), (std::vector<int>{ 0, 3, 4, 5 }));
    EXPECT_EQ (controller.snapshots[5]->name, "Outro");
}
