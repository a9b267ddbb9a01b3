/*
 * Drives a ProLink::Session with encoded bytes, with no socket or real controller behind it. A
 * test's request is encoded, framed, read back by a FrameReader and given to session.handle, and
 * the bytes that come back are split into messages and compared whole, order included. The
 * callbacks set by connectAll write each call as text into `calls`, so a test can check both what
 * the console is told and what the controller was asked. Assigning a fresh Session drops the
 * callbacks, so connectAll has to run again after it where calls are expected.
 */
#include "console/ProLinkSession.h"
#include "tests/console/ProLinkTestBytes.h"

#include <gtest/gtest.h>

#include <limits>

using ProLinkTestBytes::bytes;
using ProLinkTestBytes::framesIn;
using ProLinkTestBytes::hex;

namespace
{
    using ProLink::Argument;
    using ProLink::ArrayClose;
    using ProLink::ArrayOpen;
    using ProLink::Message;

    juce::String ours (const juce::String& command)
    {
        return ProLink::addressFor (command);
    }

    // The expected ResultCommand: the request's id, a code (0 or 14), and the request's address
    // followed by the outcome. For example, result (8, "/a/X", true) holds 8, 0 and "/a/X
    // succeeded".
    Message result (int id, const juce::String& requestAddress, bool ok)
    {
        return { ours ("ResultCommand"), { id, ok ? 0 : 14, requestAddress + (ok ? " succeeded" : " failed") } };
    }

    // The brackets are elements of the vector like the values between them, so the array is a flat
    // run of 13 arguments that concat can put after an id or a count.
    std::vector<Argument> rackArray (const juce::String& name)
    {
        return { ArrayOpen{}, 0, name, 1, 1, 100, 100, -1, -1, false, true, 0, ArrayClose{} };
    }

    std::vector<Argument> concat (std::vector<Argument> a, const std::vector<Argument>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // A frame of another type fails the test without ending it. A message frame whose payload did
    // not decode is left out, so it shows up as a missing entry when the caller compares the
    // lists.
    std::vector<Message> messagesOf (const std::vector<ProLink::Frame>& frames)
    {
        std::vector<Message> messages;

        for (const auto& f : frames)
        {
            EXPECT_EQ (f.type, ProLink::FrameType::message);

            if (f.message)
                messages.push_back (*f.message);
        }

        return messages;
    }

    // A session whose callbacks write what they were asked into `calls`, and answer with
    // `answer` (or with false from the number in `refuse`).
    class ProLinkSessionTest : public ::testing::Test
    {
    protected:
        ProLink::Session session;
        juce::StringArray calls;
        bool answer = true;
        std::optional<int> refuse;

        // The callbacks read `answer` and `refuse` when they are called, so a test may change
        // either after connecting. Calling this again sets the same callbacks anew and leaves
        // `calls` as it is.
        void connectAll()
        {
            session.onSnapshotList = [this]
            {
                calls.add ("list");
                return std::vector<ProLink::Session::SnapshotName>{ { 4, "Verse" }, { 9, juce::String::fromUTF8 ("Ch\xc3\xb6r") } };
            };
            session.onRecall = [this] (int n)
            { calls.add ("recall " + juce::String (n)); };
            // Three decimals are written so that an unrounded tempo would show: 120.4 passed on as
            // it came would read "tempo 120.400".
            session.onTempo = [this] (double bpm)
            { calls.add ("tempo " + juce::String (bpm, 3)); };
            session.onLoadSession = [this] (const juce::String& name)
            { calls.add ("load " + name); return answer; };
            session.onSaveSession = [this] (const juce::String& name)
            { calls.add ("save " + name); return answer; };
            // 3 differs from the 0 that is reported when no callback is set, so a reply shows
            // whether this was asked.
            session.onSyncStatus = [this]
            { calls.add ("sync"); return 3; };
            session.onStoreSnapshotAs = [this] (int n, const juce::String& name)
            { return record ("store", n, name); };
            session.onInsertSnapshot = [this] (int n, const juce::String& name)
            { return record ("insert", n, name); };
            session.onRenameSnapshot = [this] (int n, const juce::String& name)
            { return record ("rename", n, name); };
            session.onDeleteSnapshot = [this] (int n)
            { return record ("delete", n, {}); };
            session.onController = [this] (int ticks)
            { calls.add ("controller " + juce::String (ticks)); };
            session.onSwitchController = [this] (bool pressed)
            { calls.add (pressed ? "switch down" : "switch up"); };
            session.onOperationMode = [this] (int mode)
            { calls.add ("mode " + juce::String (mode)); };
            // The count includes the request's id: an id and one string are written as 2.
            session.onUnknownRequest = [this] (const Message& m)
            { calls.add ("unknown " + m.address + " " + juce::String ((int) m.arguments.size())); };
        }

        bool record (const juce::String& what, int n, const juce::String& name)
        {
            // trimEnd removes the space left by an empty name, so "store 2 " becomes "store 2". An
            // empty name and a missing one therefore look the same in `calls`.
            calls.add ((what + " " + juce::String (n) + " " + name).trimEnd());
            // An empty optional is unequal to every int, so with `refuse` unset only `answer`
            // decides. The call has been written down by now, so a refused number still appears in
            // `calls`.
            return answer && refuse != n;
        }

        // Passes on only the first frame of the given bytes. If they hold no whole frame, the
        // expectation fails and an empty list is returned, so the empty optional is not
        // dereferenced. The reply goes through framesIn, which also expects it to consist of whole
        // frames.
        std::vector<ProLink::Frame> handleBytes (const juce::MemoryBlock& frameBytes)
        {
            ProLink::FrameReader reader;
            reader.buffer = frameBytes;
            const auto received = reader.next();
            EXPECT_TRUE (received.has_value());
            return received ? framesIn (session.handle (*received)) : std::vector<ProLink::Frame>{};
        }

        // Sends the address exactly as given, for tests of foreign prefixes and odd spellings. The
        // id is not added here: callers put it first in the arguments.
        std::vector<Message> requestAt (const juce::String& address, std::vector<Argument> arguments)
        {
            return messagesOf (handleBytes (ProLink::frame (ProLink::FrameType::message, ProLink::encode ({ address, std::move (arguments) }))));
        }

        std::vector<Message> request (const char* command, std::vector<Argument> arguments)
        {
            return requestAt (ours (command), std::move (arguments));
        }
    };
} // namespace

TEST_F (ProLinkSessionTest, HelloIsAnsweredWithSevenFramesInOrder)
{
    connectAll();
    session.rackName = "QUENORA";

    const auto replies = handleBytes (ProLink::makeHello (juce::Uuid(), "Desk 1"));

    EXPECT_EQ (session.consoleName, "Desk 1");
    // This has to be an assertion that ends the test, because replies[0] and begin() + 1 below
    // need at least one frame.
    ASSERT_EQ (replies.size(), 7u);
    EXPECT_EQ (hex (replies[0].raw), hex ("00000001 'Wave' 00000002 00000000"));

    // The sync status is 0 here although onSyncStatus would answer 3: the hello reply asks no
    // callback, which the empty `calls` below confirms.
    const std::vector<Message> expected{
        { ours ("NotifySyncStatus"), { 0 } },
        { ours ("NotifyIOBoxStatus"), { true } },
        { ours ("NotifySGSStatus"), { false } },
        { ours ("NotifyRemoteOperation"), { 6, 602 } },
        { ours ("NotifySnapshotDirty"), { false } },
        { ours ("NotifyRacksConfigChanged"), concat ({ 1 }, rackArray ("QUENORA")) },
    };

    // The first reply is the type 2 frame checked above. It is skipped because messagesOf expects
    // message frames only.
    const auto messages = messagesOf (std::vector<ProLink::Frame> (replies.begin() + 1, replies.end()));
    EXPECT_EQ (messages, expected);
    EXPECT_TRUE (calls.isEmpty());

    // The hello answers the console whoever asks, and a later hello renames it.
    handleBytes (ProLink::makeHello (juce::Uuid(), "Desk 2"));
    EXPECT_EQ (session.consoleName, "Desk 2");
}

TEST_F (ProLinkSessionTest, RecallTakesRoundedIdAndAnswersWithTheReceivedAddress)
{
    connectAll();

    // Both numbers may arrive as floats or ints. The id 7.6 is rounded to 8, and the result
    // carries the rounded value.
    EXPECT_EQ (request ("RecallSnapshot", { 7.6f, 3 }), (std::vector<Message>{ result (8, ours ("RecallSnapshot"), true) }));
    EXPECT_EQ (calls.joinIntoString ("|"), "recall 3");

    // The prefix of a received address is not checked, and the result repeats it as received.
    calls.clear();
    // A half is rounded up here, so 2.5 recalls snapshot 3.
    EXPECT_EQ (requestAt ("/desk.example/remote/RecallSnapshot", { 1, 2.5f }),
               (std::vector<Message>{ result (1, "/desk.example/remote/RecallSnapshot", true) }));
    EXPECT_EQ (calls.joinIntoString ("|"), "recall 3");
}

TEST_F (ProLinkSessionTest, RequestsWithoutANumericIdAreNotAnswered)
{
    connectAll();

    // Each row spoils the id in another way: absent, a string of digits, a bool, an array bracket,
    // NaN, and a finite float beyond the largest int, 2147483647. The 3 that follows is a good
    // argument, so only the id can be what stops the request.
    const std::vector<Argument> withoutId[]{
        {},
        { juce::String ("7"), 3 },
        { true, 3 },
        { ArrayOpen{}, 3 },
        { std::numeric_limits<float>::quiet_NaN(), 3 },
        { 3.0e9f, 3 },
    };

    for (const auto& arguments : withoutId)
    {
        // The last name is no known command. Without an id it gets no failure result, and the
        // unknown-request callback is not called either.
        for (auto* command : { "RecallSnapshot", "DeleteSnapshot", "SomethingElse" })
        {
            EXPECT_TRUE (request (command, arguments).empty()) << command;
        }
    }

    EXPECT_TRUE (calls.isEmpty()) << calls.joinIntoString (", ");
}

TEST_F (ProLinkSessionTest, FramesOtherThanHelloAndMessageAreNotAnswered)
{
    connectAll();

    // The last two streams have the message type, 5, but no message in them: one payload does not
    // begin with a slash and the other is empty. The length field counts the padding, so '/x' with
    // two zero bytes is 4.
    for (const auto* stream : { "00000001 'Wave' 00000004 00000000",
                                "00000001 'Wave' 00000002 00000000",
                                "00000001 'Wave' 00000003 00000004 '/x' 0000",
                                "00000001 'Wave' 00000005 00000004 'abc' 00",
                                "00000001 'Wave' 00000005 00000000" })
    {
        EXPECT_TRUE (handleBytes (bytes (stream)).empty()) << stream;
    }

    EXPECT_TRUE (calls.isEmpty());
    EXPECT_TRUE (session.consoleName.isEmpty());
}

TEST_F (ProLinkSessionTest, SimpleRequestsAlwaysSucceedAndCallWhenTheyCan)
{
    struct Case
    {
        const char* command;
        std::vector<Argument> arguments;
        const char* call; // what the callback was asked, empty for none
    };

    // A missing or wrongly typed argument drops the call but not the success: the result only says
    // that the request was received in a known form. Numbers are rounded to whole ones, halves
    // away from zero, so 99.5 becomes 100 and -2.5 becomes -3. A bool does not pass for a number,
    // nor the number 1 for a bool. The last three commands call nothing at all, not even the
    // unknown-request callback.
    const Case cases[]{
        { "RecallSnapshot", { 1, 12 }, "recall 12" },
        { "RecallSnapshot", { 1 }, "" },
        { "RecallSnapshot", { 1, juce::String ("12") }, "" },
        { "SetTempo", { 1, 120.4f }, "tempo 120.000" },
        { "SetTempo", { 1, 90 }, "tempo 90.000" },
        { "SetTempo", { 1, 99.5f }, "tempo 100.000" },
        { "SetTempo", { 1 }, "" },
        { "ChangeControllerValue", { 1, -2.5f }, "controller -3" },
        { "ChangeControllerValue", { 1, 4 }, "controller 4" },
        { "ChangeControllerValue", { 1, true }, "" },
        { "SwitchControllerValue", { 1, true }, "switch down" },
        { "SwitchControllerValue", { 1, false }, "switch up" },
        { "SwitchControllerValue", { 1, 1 }, "" },
        { "SetOperationMode", { 1, 2 }, "mode 2" },
        { "SetOperationMode", { 1 }, "" },
        { "HighlightSnapshot", { 1, 5 }, "" },
        { "OwnTouchAndTurnControl", { 1, true }, "" },
        { "NewSession", { 1, juce::String ("x") }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command);

        // The second pass has no callbacks and still expects success, which sets these commands
        // apart from those that edit snapshots or sessions.
        for (bool connected : { true, false })
        {
            // The reset must come before connectAll, or the callbacks of the connected pass would
            // be lost or those of an earlier pass kept.
            session = {};
            calls.clear();

            if (connected)
                connectAll();

            EXPECT_EQ (request (c.command, c.arguments), (std::vector<Message>{ result (1, ours (c.command), true) }));
            EXPECT_EQ (calls.joinIntoString ("|"), connected ? c.call : "");
        }
    }
}

TEST_F (ProLinkSessionTest, SnapshotListAndRackInfoAnswerWithoutResult)
{
    connectAll();
    session.rackName = "RACK";

    // The reply holds the request's id, the number of snapshots, and then a number and a name for
    // each. No ResultCommand follows, and the whole comparison would fail if one did.
    EXPECT_EQ (request ("GetListOfSnapshots", { 5 }),
               (std::vector<Message>{ { ours ("GiveListOfSnapshot"), { 5, 2, 4, juce::String ("Verse"), 9, juce::String::fromUTF8 ("Ch\xc3\xb6r") } } }));

    EXPECT_EQ (request ("GetRacksInfo", { 6 }),
               (std::vector<Message>{ { ours ("GiveRackInfo"), concat ({ 6, 1 }, rackArray ("RACK")) } }));

    // Without a callback the console still gets an answer: a list with the count 0.
    session.onSnapshotList = nullptr;
    EXPECT_EQ (request ("GetListOfSnapshots", { 7 }), (std::vector<Message>{ { ours ("GiveListOfSnapshot"), { 7, 0 } } }));

    // One entry only: neither the rack request nor the list request without a callback asked for
    // snapshots.
    EXPECT_EQ (calls.joinIntoString ("|"), "list");
}

TEST_F (ProLinkSessionTest, LoadSessionReportsSyncStatusResultAndNotices)
{
    connectAll();

    // The five messages a load is answered with, in order. Only the sync value and the outcome
    // vary: the three notices after the result are sent for a failed load too.
    const auto replies = [] (int sync, bool ok)
    {
        return std::vector<Message>{
            { ours ("NotifySyncStatus"), { sync } },
            result (2, ours ("LoadSession"), ok),
            { ours ("NotifyRemoteOperation"), { 6, 602 } },
            { ours ("NotifyProgress"), { 100 } },
            { ours ("NotifySessionDirty"), { false } },
        };
    };

    EXPECT_EQ (request ("LoadSession", { 2, juce::String ("Show") }), replies (3, true));
    EXPECT_EQ (calls.joinIntoString ("|"), "load Show|sync"); // the status is asked after the load

    calls.clear();
    answer = false;
    EXPECT_EQ (request ("LoadSession", { 2, juce::String ("Show") }), replies (3, false));

    calls.clear();
    // 17 is not a string, so there is no name to load. The load callback is skipped and the result
    // is a failure, but the sync status is still asked and sent.
    EXPECT_EQ (request ("LoadSession", { 2, 17 }), replies (3, false));
    EXPECT_EQ (calls.joinIntoString ("|"), "sync");

    // With no callbacks the sync status falls back to 0 and the load counts as failed.
    session = {};
    EXPECT_EQ (request ("LoadSession", { 2, juce::String ("Show") }), replies (0, false));
}

TEST_F (ProLinkSessionTest, SaveSessionNeedsANameAndTheControllersYes)
{
    connectAll();
    EXPECT_EQ (request ("SaveSession", { 3, juce::String ("Show") }), (std::vector<Message>{ result (3, ours ("SaveSession"), true) }));

    answer = false;
    EXPECT_EQ (request ("SaveSession", { 3, juce::String ("Show") }), (std::vector<Message>{ result (3, ours ("SaveSession"), false) }));
    EXPECT_EQ (request ("SaveSession", { 3, 4 }), (std::vector<Message>{ result (3, ours ("SaveSession"), false) }));
    EXPECT_EQ (request ("SaveSession", { 3 }), (std::vector<Message>{ result (3, ours ("SaveSession"), false) }));
    // Four requests but two calls: the number in place of a name and the missing name fail before
    // the callback is asked.
    EXPECT_EQ (calls.joinIntoString ("|"), "save Show|save Show");

    session = {};
    EXPECT_EQ (request ("SaveSession", { 3, juce::String ("Show") }), (std::vector<Message>{ result (3, ours ("SaveSession"), false) }));
}

TEST_F (ProLinkSessionTest, InsertSnapshotSucceedsOnlyWhenTheControllerDoes)
{
    struct Case
    {
        std::vector<Argument> arguments;
        bool answer;
        bool ok;
        const char* call;
    };

    // The place is the second argument and is rounded, so 4.4 inserts at 4. It must be a number,
    // otherwise the request fails without a call. The name is optional: when it is missing or not
    // a string, the callback gets an empty one and the insert can still succeed.
    const Case cases[]{
        { { 1, 4, juce::String ("Bridge") }, true, true, "insert 4 Bridge" },
        { { 1, 4.4f }, true, true, "insert 4" },
        { { 1, 4, 5 }, true, true, "insert 4" },
        { { 1, 4, juce::String ("Bridge") }, false, false, "insert 4 Bridge" },
        { { 1 }, true, false, "" },
        { { 1, juce::String ("4") }, true, false, "" },
    };

    for (const auto& c : cases)
    {
        calls.clear();
        connectAll();
        answer = c.answer;
        EXPECT_EQ (request ("InsertSnapshot", c.arguments), (std::vector<Message>{ result (1, ours ("InsertSnapshot"), c.ok) }));
        EXPECT_EQ (calls.joinIntoString ("|"), c.call);
    }

    // With no callback an insert is reported as failed, unlike a recall or a tempo, which succeed
    // without one.
    session.onInsertSnapshot = nullptr;
    EXPECT_EQ (request ("InsertSnapshot", { 1, 4 }), (std::vector<Message>{ result (1, ours ("InsertSnapshot"), false) }));
}

TEST_F (ProLinkSessionTest, StoreAndRenameWalkThePairsAndStopAtTheFirstFailure)
{
    struct Case
    {
        const char* command;
        std::vector<Argument> arguments;
        std::optional<int> refuse;
        bool ok;
        const char* calls;
    };

    // After the id come a count and then that many pairs of number and name. A missing or
    // non-string name is passed on as empty, so the first row stores 2 without a name, but a
    // missing or non-numeric number ends the walk with a failure. Pairs are carried out as they
    // are reached: with a count of 2 and one pair given, 1 is stored before the request fails.
    // Arguments beyond the count are ignored, as is the final 2 in the third row. A count of 200
    // is still walked, while 201 is refused before the first pair.
    const Case cases[]{
        { "StoreSnapshotAs", { 1, 2, 1, juce::String ("a"), 2 }, {}, true, "store 1 a|store 2" },
        { "StoreSnapshotAs", { 1, 2, 1, juce::String ("a") }, {}, false, "store 1 a" },
        { "StoreSnapshotAs", { 1, 1, 1, 7, 2 }, {}, true, "store 1" },
        { "StoreSnapshotAs", { 1, 2, 1, juce::String ("a"), 2, juce::String ("b") }, 1, false, "store 1 a" },
        { "StoreSnapshotAs", { 1, 0, 1, juce::String ("a") }, {}, false, "" },
        { "StoreSnapshotAs", { 1, -1, 1, juce::String ("a") }, {}, false, "" },
        { "StoreSnapshotAs", { 1 }, {}, false, "" },
        // More pairs than there are places: refused whole, before any is stored.
        { "StoreSnapshotAs", { 1, 2147483647, 1, juce::String ("a") }, {}, false, "" },
        { "StoreSnapshotAs", { 1, 201, 1, juce::String ("a") }, {}, false, "" },
        { "StoreSnapshotAs", { 1, 200, 1, juce::String ("a") }, {}, false, "store 1 a" },
        { "SetSnapshotName", { 1, 2, 3, juce::String ("c"), 4.6f, juce::String ("d") }, {}, true, "rename 3 c|rename 5 d" },
        { "SetSnapshotName", { 1, 2, 3, juce::String ("c"), juce::String ("x"), juce::String ("d") }, {}, false, "rename 3 c" },
    };

    for (const auto& c : cases)
    {
        // Many rows share a command, so the expected calls are added to the trace to tell them
        // apart.
        SCOPED_TRACE (c.command + (" " + juce::String (c.calls)).toStdString());
        calls.clear();
        connectAll();
        // Assigned for every row, so that a refusal set by one row does not carry over to the
        // next.
        refuse = c.refuse;
        EXPECT_EQ (request (c.command, c.arguments), (std::vector<Message>{ result (1, ours (c.command), c.ok) }));
        EXPECT_EQ (calls.joinIntoString ("|"), c.calls);
    }

    session = {};
    EXPECT_EQ (request ("StoreSnapshotAs", { 1, 1, 1 }), (std::vector<Message>{ result (1, ours ("StoreSnapshotAs"), false) }));
    EXPECT_EQ (request ("SetSnapshotName", { 1, 1, 1 }), (std::vector<Message>{ result (1, ours ("SetSnapshotName"), false) }));
}

TEST_F (ProLinkSessionTest, DeleteSnapshotIsRefusedWholeUnlessEveryNumberIsClear)
{
    struct Case
    {
        const char* what;
        std::vector<Argument> arguments;
        std::optional<int> refuse;
        bool ok;
        const char* calls;
    };

    // The longest list that is accepted and the shortest that is too long. Each starts with the id
    // 1 and its true count, so the length alone decides.
    std::vector<Argument> longest{ 1, 1024 }, tooLong{ 1, 1025 };

    for (int i = 0; i < 1024; ++i)
        longest.emplace_back (i);

    for (int i = 0; i < 1025; ++i)
        tooLong.emplace_back (i);

    // Unlike a store, a delete checks its whole list first: a repeated number, a string or a count
    // larger than the list leads to no call at all. The numbers are then deleted from the highest
    // down, since a deletion would shift the meaning of the numbers above it. A refusal by the
    // controller comes too late for that check: of 3, 9 and 6 with 6 refused, 9 has been deleted,
    // 6 was asked, and 3 is never reached. Only counted numbers matter, so 7 is ignored after a
    // count of 1.
    const Case cases[]{
        { "repeated number", { 1, 2, 5, 5 }, {}, false, "" },
        { "two numbers, highest first", { 1, 2, 3, 9 }, {}, true, "delete 9|delete 3" },
        { "count past the numbers given", { 1, 3, 1, 2 }, {}, false, "" },
        { "1025 numbers", tooLong, {}, false, "" },
        { "a string among the numbers", { 1, 2, 3, juce::String ("9") }, {}, false, "" },
        { "rounded floats", { 1, 2.0f, 2.5f, 0.4f }, {}, true, "delete 3|delete 0" },
        { "fewer counted than given", { 1, 1, 4, 7 }, {}, true, "delete 4" },
        { "count missing", { 1 }, {}, false, "" },
        { "count zero", { 1, 0, 4 }, {}, false, "" },
        { "count negative", { 1, -1, 4 }, {}, false, "" },
        { "count not a number", { 1, juce::String ("1"), 4 }, {}, false, "" },
        { "controller refuses", { 1, 3, 3, 9, 6 }, 6, false, "delete 9|delete 6" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        calls.clear();
        connectAll();
        refuse = c.refuse;
        EXPECT_EQ (request ("DeleteSnapshot", c.arguments), (std::vector<Message>{ result (1, ours ("DeleteSnapshot"), c.ok) }));
        EXPECT_EQ (calls.joinIntoString ("|"), c.calls);
    }

    calls.clear();
    // The last row leaves `refuse` at 6, which would stop the long list on its way down to 0.
    refuse.reset();
    EXPECT_EQ (request ("DeleteSnapshot", longest), (std::vector<Message>{ result (1, ours ("DeleteSnapshot"), true) }));
    ASSERT_EQ (calls.size(), 1024);
    EXPECT_EQ (calls[0], "delete 1023");
    EXPECT_EQ (calls[1023], "delete 0");

    session.onDeleteSnapshot = nullptr;
    EXPECT_EQ (request ("DeleteSnapshot", { 1, 1, 4 }), (std::vector<Message>{ result (1, ours ("DeleteSnapshot"), false) }));
}

TEST_F (ProLinkSessionTest, UnknownCommandsReachTheirCallbackAndFail)
{
    connectAll();

    // The callback sees the whole message, but it returns nothing, so it cannot turn the failure
    // into a success.
    EXPECT_EQ (requestAt ("/desk.example/remote/MakeCoffee", { 9, juce::String ("black") }),
               (std::vector<Message>{ result (9, "/desk.example/remote/MakeCoffee", false) }));
    EXPECT_EQ (calls.joinIntoString ("|"), "unknown /desk.example/remote/MakeCoffee 2");

    // Commands are matched whole and with their case.
    calls.clear();
    EXPECT_EQ (request ("recallsnapshot", { 9, 1 }), (std::vector<Message>{ result (9, ours ("recallsnapshot"), false) }));
    // The trailing slash alone makes this an unknown command, although the name before it is a
    // known one.
    EXPECT_EQ (requestAt ("/x/RecallSnapshot/", { 9, 1 }), (std::vector<Message>{ result (9, "/x/RecallSnapshot/", false) }));
    // Both requests went to the unknown-request callback, one entry each, and neither of them was
    // answered with a success.
    EXPECT_EQ (calls.size(), 2);

    session = {};
    EXPECT_EQ (request ("MakeCoffee", { 9 }), (std::vector<Message>{ result (9, ours ("MakeCoffee"), false) }));
}

TEST_F (ProLinkSessionTest, ResultMessagesHaveTheirFixedLayout)
{
    // Strings end in zero bytes up to a multiple of four, with at least one. For a length n that
    // is 4 - n % 4 bytes at two hex digits each, so a length of 4 gets four bytes, as ',iis' does.
    // The closing text has 27 characters and needs just one.
    EXPECT_EQ (hex (ProLink::encode (ProLink::Session::succeeded (8, "/a/RecallSnapshot"))),
               hex ("'" + ours ("ResultCommand").toStdString() + "'" + std::string (2 * (4 - ours ("ResultCommand").length() % 4), '0')
                    + "',iis' 00000000 00000008 00000000 '/a/RecallSnapshot succeeded' 00"));
    // A negative id is carried into the result unchanged.
    EXPECT_EQ (ProLink::Session::failed (-1, "/a/X"), (Message{ ours ("ResultCommand"), { -1, 14, juce::String ("/a/X failed") } }));

    // The block starts with two bytes to show that append adds after what is there. Padding is
    // counted within the message, not from the start of the block: the payload is 8 bytes, '/z'
    // and a lone comma filled up to four each. The comma is written even without arguments.
    juce::MemoryBlock out ("xy", 2);
    ProLink::Session::append (out, Message{ "/z", {} });
    EXPECT_EQ (hex (out), hex ("'xy' 00000001 'Wave' 00000005 00000008 '/z' 0000 ',' 000000"));
}
