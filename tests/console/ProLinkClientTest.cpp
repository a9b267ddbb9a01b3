/*
 * Drives the real ProLink client over sockets, with the test playing the console and, for the
 * relay, the rack behind it. The client works on a thread of its own while the test runs on the
 * message thread, so callbacks and change messages arrive only when the test pumps the message
 * loop. Fields that both threads use are read and set under client->lock. A link test goes from
 * switching on through both hellos and the seven-frame reply to the connected state; relay tests
 * then bring in a rack. The last tests cover discovery, one of them across two network namespaces.
 */
#include "console/ProLinkClient.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ProLinkPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ProLinkPeers;

namespace
{
    using State = ProLinkClient::State;

    // Meant for differences between two calls; the value itself has no fixed starting point.
    double seconds()
    {
        return juce::Time::getMillisecondCounterHiRes() / 1000.0;
    }

    // Puts the common address prefix before the command, encodes the arguments and wraps the
    // result in a message frame, so tests name a command as short as the log does.
    juce::MemoryBlock messageFrame (const juce::String& command, std::vector<ProLink::Argument> arguments)
    {
        return ProLink::frame (ProLink::FrameType::message, ProLink::encode ({ "/desk.example/remote/" + command, std::move (arguments) }));
    }

    // Uses the raw bytes of each frame, header included, so that a reply of several frames can be
    // compared byte for byte.
    juce::MemoryBlock joined (const std::vector<ProLink::Frame>& frames)
    {
        juce::MemoryBlock out;

        for (const auto& f : frames)
            out.append (f.raw.getData(), f.raw.getSize());

        return out;
    }

    /** What the program must answer to a console's hello, from the request handler alone. */
    juce::MemoryBlock expectedHelloReply (const juce::MemoryBlock& consoleHello)
    {
        // Takes the same road as a received hello: bytes into the reader, one frame out, then the
        // session's handler. The session is new, so the reply does not depend on an earlier
        // exchange.
        ProLink::FrameReader reader;
        reader.buffer.append (consoleHello.getData(), consoleHello.getSize());
        ProLink::Session session;
        session.rackName = "QUENORA";
        // next() is used without a check, so consoleHello must hold at least one whole frame.
        return session.handle (*reader.next());
    }

    /** Every frame that arrives within the time; keep-alives counted apart. */
    struct Received
    {
        std::vector<ProLink::Frame> frames;
        int keepAlives = 0;
    };

    // Uses up the whole time even when frames come early, so an empty result means that nothing
    // came in that time.
    Received collect (Connection& c, int milliseconds)
    {
        Received r;
        const auto end = seconds() + milliseconds / 1000.0;

        // The 1 ms added to each wait keeps the last one from being cut to zero: with 0.4 ms left
        // the cast gives 0 and the wait is 1 ms.
        while (seconds() < end)
            if (auto f = c.next ((int) ((end - seconds()) * 1000.0) + 1))
                (f->type == ProLink::FrameType::keepAlive ? (void) ++r.keepAlives : r.frames.push_back (std::move (*f)));

        return r;
    }

    /** A console of our own on [::1], and the real client told to reach it at a fixed address. */
    class ProLinkClientLink : public ::testing::Test
    {
    protected:
        // Comes first, so that it is set up before the members below open a socket or make the
        // client.
        PrivateNetwork network;
        LogLines log;
        Listener console;
        // A pointer, so that a test can destroy the client early and watch what that does.
        std::unique_ptr<ProLinkClient> client = std::make_unique<ProLinkClient>();
        // Filled by recorder on the message thread, without the same state twice in a row.
        std::vector<State> states;
        juce::Uuid consoleUuid;
        juce::MemoryBlock consoleHello = ProLink::makeHello (consoleUuid, "Desk");

        // Notes the client's states as the application would see them, through change messages.
        struct StateRecorder : juce::ChangeListener
        {
            ProLinkClientLink& owner;
            explicit StateRecorder (ProLinkClientLink& o)
                : owner (o)
            {
            }

            void changeListenerCallback (juce::ChangeBroadcaster*) override
            {
                // Reads the state at the time of delivery. Two quick changes can share one
                // message, and then the first is not recorded; tests that need both pump in
                // between.
                const auto s = owner.client->state();

                if (owner.states.empty() || owner.states.back() != s)
                    owner.states.push_back (s);
            }
        } recorder{ *this };

        void SetUp() override
        {
            ASSERT_GT (console.port(), 0);
            client->addChangeListener (&recorder);
            // As the application does at start-up.
            ::setenv ("ZELVANT_PROLINK_ADDRESS", ("[::1]:" + juce::String (console.port())).toRawUTF8(), 1);
            // Locked as in the client's normal use, although its thread does not run before
            // setEnabled. The address must be in place by then, or the client would not know this
            // console.
            const juce::ScopedLock sl (client->lock);
            client->consoleAddress = ProLinkClient::addressFromEnvironment();
            client->displayName = "QUENORA 1.2.3";
        }

        // recorder was made after client and would be destroyed before it, so the client has to
        // let go of it and end its thread here. A test may have destroyed the client already,
        // hence the null check.
        void TearDown() override
        {
            if (client != nullptr)
                client->removeChangeListener (&recorder);

            client.reset();
        }

        /** The states seen, less a first `looking`: switching on goes from looking to connecting
            at once with a fixed address, and change messages are coalesced. */
        std::vector<State> statesSeen() const
        {
            // Works on a copy and drops one entry at the front at most; a later looking, after a
            // lost link, stays in the list.
            auto seen = states;

            if (! seen.empty() && seen.front() == State::looking)
                seen.erase (seen.begin());

            return seen;
        }

        /** Switches on, accepts the link, checks our hello and greets back. */
        Connection connectAndGreet()
        {
            client->setEnabled (true);
            auto link = console.accept (5000);
            EXPECT_TRUE (link.isOpen());

            // The client makes its own uuid, so it is copied out under the lock and the expected
            // hello is built from it.
            juce::Uuid ours;
            {
                const juce::ScopedLock sl (client->lock);
                ours = client->uuid;
            }

            // Compared byte for byte before the console sends anything: the client greets first.
            // These are EXPECT checks because ASSERT cannot be used in a function that returns a
            // value.
            const auto hello = ProLink::makeHello (ours, "QUENORA 1.2.3");
            EXPECT_EQ (link.readBytes (hello.getSize(), 3000), hello);
            EXPECT_TRUE (link.send (consoleHello));
            return link;
        }

        /** Reads the seven-frame answer to our hello. */
        void expectHelloReply (Connection& link)
        {
            std::vector<ProLink::Frame> reply;

            // Keep-alives may fall between the reply frames and do not count towards the seven.
            while (reply.size() < 7)
            {
                auto f = link.next (3000);
                // Ends this helper alone; the calling test goes on with a failure recorded.
                ASSERT_TRUE (f.has_value());

                if (f->type != ProLink::FrameType::keepAlive)
                    reply.push_back (std::move (*f));
            }

            EXPECT_EQ (joined (reply), expectedHelloReply (consoleHello));
        }

        // Pumps while it waits, so callbacks and change messages run in the meantime. The state
        // may be ahead of its change message when this returns.
        bool waitForState (State s, int milliseconds)
        {
            const auto end = seconds() + milliseconds / 1000.0;

            while (client->state() != s && seconds() < end)
                pump (10);

            return client->state() == s;
        }
    };

    //==============================================================================
    TEST (ProLinkClient, SettersKeepTheirRulesWithoutTheThread)
    {
        // Never switched on, so no thread takes part and the rules of each setter show on their
        // own. They are alike: a call that changes nothing reports nothing.
        ProLinkClient client;
        // modeOff counts the calls that end remote operation, that is, those with false.
        int enabledCalls = 0, interfaceCalls = 0, remembered = 0, modeOff = 0;
        client.onEnabledChanged = [&] (bool)
        { ++enabledCalls; };
        client.onInterfaceChanged = [&] (const juce::String&)
        { ++interfaceCalls; };
        client.onConsoleRemembered = [&] (const juce::String&, const juce::String&)
        { ++remembered; };
        client.onOperationMode = [&] (bool remote)
        { modeOff += remote ? 0 : 1; };

        // The client starts switched off, so this is no change: no callback and no thread.
        client.setEnabled (false);
        EXPECT_EQ (enabledCalls, 0);
        EXPECT_FALSE (client.isThreadRunning());

        // An empty name is the value it starts with, so no restart is asked for; another name asks
        // for one and is reported.
        client.setNetworkInterface ({});
        EXPECT_FALSE (client.restart);
        EXPECT_EQ (interfaceCalls, 0);
        client.setNetworkInterface ("eth7");
        EXPECT_TRUE (client.restart);
        EXPECT_EQ (interfaceCalls, 1);

        // The same id and name twice are reported once. The new name under the same id further
        // down is reported again.
        client.rememberConsole ("AAAA000000000001", "Desk");
        client.rememberConsole ("AAAA000000000001", "Desk");
        // The report is posted to the message thread, so it has to be delivered before it can be
        // counted.
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (remembered, 1);
        client.rememberConsole ("AAAA000000000001", "Desk 2");
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (remembered, 2);

        client.offerStranger ({ "BBBB000000000002", "Other" });
        {
            const juce::ScopedLock sl (client.lock);
            ASSERT_TRUE (client.offered.has_value());
            client.offered.reset(); // the user declined
        }
        // The same console again after the user declined: it must not be offered a second time,
        // while one with another id still is.
        client.offerStranger ({ "BBBB000000000002", "Other" });
        {
            const juce::ScopedLock sl (client.lock);
            EXPECT_FALSE (client.offered.has_value());
        }
        client.offerStranger ({ "CCCC000000000003", "Third" });
        {
            const juce::ScopedLock sl (client.lock);
            EXPECT_TRUE (client.offered.has_value());
        }

        client.setState (State::connected, "Desk");
        {
            const juce::ScopedLock sl (client.lock);
            // Leftovers of a link: bytes waiting to be sent and the console's session name. Both
            // must be gone once the link is lost, or they would turn up on the next one.
            client.outgoing.append ("queued", 6);
            client.consoleSession = "Show";
        }
        // Leaving connected ends remote operation and clears what belonged to the link.
        client.setState (State::looking, {});
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (modeOff, 1);
        {
            const juce::ScopedLock sl (client.lock);
            EXPECT_TRUE (client.outgoing.isEmpty());
            EXPECT_TRUE (client.consoleSession.isEmpty());
        }
        // From looking to looking no link is lost, so the call must not be repeated.
        client.setState (State::looking, {});
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (modeOff, 1);
    }

    TEST (ProLinkClient, SwitchingOnTwiceStartsOneThreadAndReportsOnce)
    {
        PrivateNetwork network;
        ProLinkClient client;
        int calls = 0;
        client.onEnabledChanged = [&] (bool)
        { ++calls; };
        {
            const juce::ScopedLock sl (client.lock);
            // A fixed address with nothing meant to listen there: the thread runs and keeps
            // trying, which is enough for this test.
            client.consoleAddress = "[::1]:1";
            client.relay = false;
        }
        client.setEnabled (true);
        // The second call finds the client already on, so the count of reports stays at 1.
        client.setEnabled (true);
        EXPECT_EQ (calls, 1);
        EXPECT_TRUE (client.isThreadRunning());
        client.setEnabled (false);
        EXPECT_EQ (calls, 2);
        // Read straight after the call without pumping: the state is already off when setEnabled
        // returns.
        EXPECT_EQ (client.state(), State::off);
    }

    // A call posted by the client is tied to its life. Without that it would run later and use an
    // object that is gone.
    TEST (ProLinkClient, APostedCallDoesNotRunAfterTheClientIsGone)
    {
        bool ran = false;
        {
            ProLinkClient client;
            // The loop is not pumped inside this block, so the call is still in the queue when the
            // client is destroyed.
            client.post ([&]
                         { ran = true; });
        }
        ASSERT_TRUE (deliverPosted());
        EXPECT_FALSE (ran);
    }

    //==============================================================================
    TEST_F (ProLinkClientLink, GreetsAnswersTheConsoleAndKeepsTheLinkAlive)
    {
        auto link = connectAndGreet();
        expectHelloReply (link);
        ASSERT_TRUE (waitForState (State::connected, 3000));
        {
            const juce::ScopedLock sl (client->lock);
            EXPECT_EQ (client->detail, "Desk");
        }
        EXPECT_TRUE (log.waitFor ("ProLink: connected to Desk", 1000));
        EXPECT_EQ (statesSeen(), (std::vector<State>{ State::connecting, State::connected }));

        // Keep-alives once a second while the console keeps talking.
        const auto start = seconds();
        // At one a second about four or five are due in 4.5 s. The bounds 3 and 6 leave room for
        // where the first one falls and for a slow machine.
        int keepAlives = 0;

        // Each round sends a keep-alive and then listens for 300 ms, which keeps the console far
        // from the 5 s of silence that would end the link.
        while (seconds() - start < 4.5)
        {
            link.send (ProLink::frame (ProLink::FrameType::keepAlive, {}));
            const auto r = collect (link, 300);
            keepAlives += r.keepAlives;
            EXPECT_TRUE (r.frames.empty());
        }

        EXPECT_GE (keepAlives, 3);
        EXPECT_LE (keepAlives, 6);

        // A request is logged, escaped, and answered.
        int recalled = 0;
        // Gets the second argument of the request, here 12.
        client->onRecall = [&] (int n)
        { recalled = n; };
        link.send (messageFrame ("RecallSnapshot", { 5, 12, juce::String ("a\nb") }));
        auto answer = link.next (2000);

        // The client's own keep-alives may come before the answer and are passed over.
        while (answer.has_value() && answer->type == ProLink::FrameType::keepAlive)
            answer = link.next (2000);

        ASSERT_TRUE (answer.has_value() && answer->message.has_value());
        EXPECT_EQ (answer->message->command(), "ResultCommand");
        EXPECT_TRUE (log.waitFor ("ProLink: the console says RecallSnapshot [5, 12, \"a\\nb\"]", 1000));
        // The answer comes from the link thread, but onRecall runs on the message thread and needs
        // the loop to turn.
        pump (50);
        EXPECT_EQ (recalled, 12);
        EXPECT_EQ (link.closed, false);
    }

    TEST_F (ProLinkClientLink, ARequestNearTheFrameLimitIsAnsweredAndLoggedShortWhileTheLinkStaysAlive)
    {
        auto link = connectAndGreet();
        expectHelloReply (link);
        ASSERT_TRUE (waitForState (State::connected, 3000));

        // One string argument that fills the frame up to its limit, every character but the
        // padding one to escape or to write as it is, the way a console may send a long name.
        const juce::String piece ("x\"\\\n");
        // Measures the encoded message without its frame header, since the limit here applies to
        // that part.
        const auto encodedSize = [] (const juce::String& text)
        { return ProLink::encode ({ "/desk.example/remote/HighlightSnapshot", { 7, 3, text } }).getSize(); };

        // Starts too long on purpose: 262144 pieces of 4 characters are 1048576 bytes of text
        // alone, and the command and the other arguments come on top. The loop below then cuts
        // single characters until the message fits.
        auto text = juce::String::repeatedString (piece, 0x100000 / piece.length());

        while (encodedSize (text) > 0x100000)
            text = text.dropLastCharacters (1);

        // Encoding pads the text, so the size moves in steps and may stop a few bytes short of the
        // limit.
        ASSERT_GT (encodedSize (text), (size_t) 0x100000 - 8);

        link.send (messageFrame ("HighlightSnapshot", { 7, 3, text }));

        // Answered at once; a link thread busy with the log line would answer only after seconds.
        const auto sent = seconds();
        auto answer = link.next (3000);

        while (answer.has_value() && answer->type == ProLink::FrameType::keepAlive)
            answer = link.next (3000);

        ASSERT_TRUE (answer.has_value() && answer->message.has_value());
        EXPECT_EQ (answer->message->command(), "ResultCommand");
        EXPECT_LT (seconds() - sent, 3.0);

        // The log shows the start of the string and how much was left out.
        ASSERT_EQ (ProLink::maxLoggedCharacters % (size_t) piece.length(), (size_t) 0);
        // Each piece of 4 characters is written as 7 in the log, because the quote, the backslash
        // and the line break each take two. The number of pieces follows from the unescaped
        // length, which is what the log limit counts.
        const auto shown = juce::String::repeatedString ("x\\\"\\\\\\n", (int) ProLink::maxLoggedCharacters / piece.length());
        // The number left out is also counted in characters of the original text, not in escaped
        // ones.
        const auto line = "ProLink: the console says HighlightSnapshot [7, 3, \"" + shown + "\"... ("
                          + juce::String (text.length() - (int) ProLink::maxLoggedCharacters) + " more characters)]";
        EXPECT_TRUE (log.waitFor (line, 2000)) << log.lines().joinIntoString ("\n").substring (0, 2000);

        // The link keeps its keep-alives: at least two in the next three and a half seconds, and
        // nothing ends it.
        int keepAlives = 0;
        const auto start = seconds();

        // The console has to keep talking here as well, or its own silence could end the link and
        // hide the cause.
        while (seconds() - start < 3.5)
        {
            link.send (ProLink::frame (ProLink::FrameType::keepAlive, {}));
            keepAlives += collect (link, 300).keepAlives;
        }

        EXPECT_GE (keepAlives, 2);
        EXPECT_EQ (link.closed, false);
        EXPECT_EQ (client->state(), State::connected);
        EXPECT_EQ (log.count ("ProLink: the connection to ::1 ended"), 0);
    }

    TEST_F (ProLinkClientLink, DropsASilentConsoleAndPausesBeforeTheNextLink)
    {
        // First a console that never greets: dropped after 5 s, without the ended line.
        client->setEnabled (true);
        auto first = console.accept (5000);
        ASSERT_TRUE (first.isOpen());
        // Taken on the test's side, a moment away from when the client starts to count. The bounds
        // around 5 s below allow for that.
        const auto accepted = seconds();
        ASSERT_TRUE (first.waitClosed (9000));
        const auto silentFor = seconds() - accepted;
        EXPECT_GT (silentFor, 4.9);
        EXPECT_LT (silentFor, 7.5);
        EXPECT_EQ (log.count ("ProLink: the connection to ::1 ended"), 0);

        // The next attempt follows after the 1 s pause; this console greets, then falls silent.
        const auto closed = seconds();
        auto second = console.accept (5000);
        ASSERT_TRUE (second.isOpen());
        // Measured from the time the test noticed the close, which can be slightly after the pause
        // began, hence 0.95 and not 1.
        EXPECT_GE (seconds() - closed, 0.95);
        EXPECT_LT (seconds() - closed, 3.0);
        EXPECT_TRUE (waitForState (State::connecting, 1000));
        pump (200); // lets the change message for connecting arrive before the next one
        second.send (consoleHello);
        // The silence is counted from the last bytes received and not from the start of the link,
        // so the 5 s begin again here.
        const auto lastSent = seconds();
        ASSERT_TRUE (second.waitClosed (9000));
        EXPECT_GT (seconds() - lastSent, 4.9);
        EXPECT_LT (seconds() - lastSent, 7.5);
        EXPECT_TRUE (log.waitFor ("ProLink: the connection to ::1 ended", 1000));
        EXPECT_TRUE (waitForState (State::looking, 1000));
        pump (200); // the change message follows the state
        // The first console never got past connecting, so looking follows at once. The second one
        // greeted, which adds connected before the last looking.
        EXPECT_EQ (statesSeen(), (std::vector<State>{ State::connecting, State::looking, State::connecting, State::connected, State::looking }));
    }

    TEST_F (ProLinkClientLink, RetriesARefusedConsoleEveryTwoSeconds)
    {
        // A port that is bound but not listening refuses connections.
        const int reserved = ::socket (AF_INET6, SOCK_STREAM, 0);
        // The port is left at 0, so the system picks a free one. Keeping the socket bound holds
        // that port, and nothing else can start listening on it during the test.
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        ASSERT_EQ (::bind (reserved, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        // Asks which port was picked; without this the address would still say 0.
        socklen_t length = sizeof (address);
        ::getsockname (reserved, reinterpret_cast<sockaddr*> (&address), &length);
        {
            const juce::ScopedLock sl (client->lock);
            // Replaces the address from SetUp before the thread starts, so the first attempt
            // already goes to the refusing port.
            client->consoleAddress = "[::1]:" + juce::String (ntohs (address.sin6_port));
        }

        client->setEnabled (true);
        const juce::String line ("ProLink: could not connect to ::1");
        // Three attempts give two gaps to measure. The first is made at once, so they take about 4
        // s of the 10 allowed.
        ASSERT_TRUE (log.waitFor (line, 10000, 3));
        EXPECT_EQ (client->state(), State::connecting);
        const auto times = log.timesOf (line);

        for (size_t i = 1; i < times.size(); ++i)
        {
            // A little less than 2 s is allowed for clock differences, and more above for a loaded
            // machine.
            EXPECT_GE (times[i] - times[i - 1], 1.95);
            EXPECT_LT (times[i] - times[i - 1], 3.5);
        }

        ::close (reserved);
    }

    TEST_F (ProLinkClientLink, SwitchingOffEndsTheLinkAndStaysOff)
    {
        auto link = connectAndGreet();
        expectHelloReply (link);
        ASSERT_TRUE (waitForState (State::connected, 3000));
        client->setEnabled (false);
        EXPECT_TRUE (link.waitClosed (2000));
        EXPECT_TRUE (log.waitFor ("ProLink: the connection to ::1 ended", 1000));
        pump (300);
        EXPECT_EQ (client->state(), State::off);
        // Waits longer than the 1 s pause before a new link, so a client that had only lost its
        // link would have come back by then.
        EXPECT_FALSE (console.accept (1500).isOpen());
    }

    // Some requests need an answer from the message thread before the link thread can reply. If
    // the client is destroyed meanwhile, the message thread waits for the link thread, and both
    // would hang unless that wait is cut short.
    TEST_F (ProLinkClientLink, ShuttingDownEndsAWaitForTheMessageThread)
    {
        bool asked = false;
        client->onStoreSnapshotAs = [&] (int, const juce::String&)
        { return asked = true; };
        auto link = connectAndGreet();
        expectHelloReply (link);
        link.send (messageFrame ("StoreSnapshotAs", { 3, 1, juce::String ("Verse") }));

        // The message thread (this one) does not answer: the link thread now waits for it.
        const auto end = seconds() + 3.0;

        // Sleeps and does not pump: pumping would run onStoreSnapshotAs and end the wait that this
        // test is about.
        while (log.count ("ProLink: the console says StoreSnapshotAs [3, 1, \"Verse\"]") == 0 && seconds() < end)
            juce::Thread::sleep (10);

        ASSERT_EQ (log.count ("ProLink: the console says StoreSnapshotAs [3, 1, \"Verse\"]"), 1);

        // The log line comes before the question, so this gives the link thread time to reach its
        // wait.
        juce::Thread::sleep (100);
        const auto start = seconds();
        // TearDown skips this when the client is gone, so it has to be done here.
        client->removeChangeListener (&recorder);
        client.reset();
        EXPECT_LT (seconds() - start, 1.0);
        // The question may still be in the queue. It has to be dropped when its turn comes, since
        // the client is gone.
        ASSERT_TRUE (deliverPosted());
        EXPECT_FALSE (asked);
    }

    //==============================================================================
    /** The relay on loopback: our console, the real client, and a rack of our own. */
    class ProLinkRelay : public ProLinkClientLink
    {
    protected:
        juce::Uuid rackUuid;
        juce::MemoryBlock rackHello = ProLink::makeHello (rackUuid, "Rack One");

        // Finds out which port the relay chose by looking at the listening ports, again and again
        // for up to 3 s. It takes an answer only when there is exactly one, and otherwise records
        // a failure and gives 0.
        int relayPort()
        {
            const auto end = seconds() + 3.0;

            while (seconds() < end)
            {
                const auto ports = listeningPorts (console.port());

                if (ports.size() == 1)
                    return ports.front();

                pump (20);
            }

            ADD_FAILURE() << "the relay is not listening";
            return 0;
        }

        /** A rack on the relay, introduced with its hello, and the console's new link that
            carries it (made with the rack's hello). */
        void introduceRack (Connection& rack, Connection& consoleLink, Connection& relayed)
        {
            // The rack hears the console's hello before it has said a word: the relay passes on
            // the one it received earlier.
            rack = connectTo ("::1", relayPort());
            ASSERT_TRUE (rack.isOpen());
            ASSERT_EQ (rack.readBytes (consoleHello.getSize(), 3000), consoleHello);
            ASSERT_TRUE (rack.send (rackHello));
            EXPECT_TRUE (log.waitFor ("ProLink: Rack One connects to the console through QUENORA", 2000));
            // A link is made with one hello and cannot change it, so the relay closes the old link
            // and opens another for the rack.
            EXPECT_TRUE (consoleLink.waitClosed (3000));
            relayed = console.accept (3000);
            ASSERT_TRUE (relayed.isOpen());
            // The new link opens with the rack's hello unchanged, so to the console it is the rack
            // that connects.
            ASSERT_EQ (relayed.readBytes (rackHello.getSize(), 3000), rackHello);
            const juce::ScopedLock sl (client->lock);
            EXPECT_EQ (client->rackName, "Rack One");
        }
    };

    // The relay greets a rack with the console's hello, so it has nothing to say before that has
    // arrived. It also serves one rack at a time.
    TEST_F (ProLinkRelay, TurnsARackAwayBeforeAnyConsoleHello)
    {
        client->setEnabled (true);
        auto link = console.accept (5000);
        ASSERT_TRUE (link.isOpen());

        // The relay already listens here; it accepts the connection and closes it again.
        auto early = connectTo ("::1", relayPort());
        ASSERT_TRUE (early.isOpen());
        EXPECT_TRUE (early.waitClosed (2000));
        // Closed without a single byte, so a rack cannot take it for the start of a greeting.
        EXPECT_EQ (early.reader.buffer.getSize(), 0u);

        link.send (consoleHello);
        ASSERT_TRUE (waitForState (State::connected, 3000));
        auto rack = connectTo ("::1", relayPort());
        EXPECT_EQ (rack.readBytes (consoleHello.getSize(), 3000), consoleHello);

        // One rack at a time.
        auto second = connectTo ("::1", relayPort());
        EXPECT_TRUE (second.waitClosed (2000));
        EXPECT_FALSE (rack.closed);
    }

    // Follows one rack through its whole stay: frames held before the console greets, traffic both
    // ways, who gets the touch-and-turn control, and the return to our own link.
    TEST_F (ProLinkRelay, CarriesTheRackAndHandsTheLinkBackWhenItLeaves)
    {
        int ticks = 0;
        juce::StringArray rackSnapshots;
        // Adds up the turns that the program itself received, so a turn that went to the rack
        // shows as no change.
        client->onController = [&] (int t)
        { ticks += t; };
        client->onRackSnapshotNames = [&] (const juce::StringArray& names)
        { rackSnapshots = names; };

        auto link = connectAndGreet();
        expectHelloReply (link);
        ASSERT_TRUE (waitForState (State::connected, 3000));

        Connection rack, relayed;
        introduceRack (rack, link, relayed);

        // The rack keeps talking before the console greets: its frames are held, then delivered.
        const auto held = messageFrame ("GiveListOfSnapshot", { 9, 2, 1, juce::String ("A"), 2, juce::String ("B") });
        ASSERT_TRUE (rack.send (held));
        // Lets the frame reach the relay while the console has not greeted yet; sent later, it
        // would not need to be held.
        pump (200);
        ASSERT_TRUE (relayed.send (consoleHello));
        EXPECT_EQ (relayed.readBytes (held.getSize(), 3000), held);
        EXPECT_TRUE (log.waitFor ("ProLink: connected to Desk for Rack One", 2000));
        // The relay reads the rack's frames as it passes them on: the names reach the program too.
        EXPECT_EQ (rackSnapshots, juce::StringArray ({ "A", "B" }));

        // Rack frames pass unchanged; its keep-alives do not.
        const auto fromRack = messageFrame ("NotifySnapshotDirty", { true });
        rack.send (ProLink::frame (ProLink::FrameType::keepAlive, {}));
        rack.send (fromRack);
        auto passed = relayed.next (2000);

        while (passed.has_value() && passed->type == ProLink::FrameType::keepAlive)
            passed = relayed.next (2000); // our own keep-alives to the console

        ASSERT_TRUE (passed.has_value());
        EXPECT_EQ (passed->raw, fromRack);

        // Console requests reach the rack; touch-and-turn stays ours until the rack owns it.
        const auto turn = messageFrame ("ChangeControllerValue", { 4, 3 });
        relayed.send (turn);
        pump (300);
        // The turn of 3 went to the program and not to the rack, because the rack has not claimed
        // the control.
        EXPECT_EQ (ticks, 3);
        auto r = collect (rack, 300);
        EXPECT_TRUE (r.frames.empty());

        rack.send (messageFrame ("NotifyTouchAndTurnControlOwnership", { 1, true }));
        // Waiting for this frame to come out at the console shows that the relay has handled it.
        // Without the wait, the next turn could overtake the change of ownership.
        auto ownership = relayed.next (2000);

        while (ownership.has_value() && ownership->type == ProLink::FrameType::keepAlive)
            ownership = relayed.next (2000);

        ASSERT_TRUE (ownership.has_value() && ownership->message.has_value());
        EXPECT_EQ (ownership->message->command(), "NotifyTouchAndTurnControlOwnership");
        relayed.send (turn);
        const auto recall = messageFrame ("RecallSnapshot", { 6, 2 });
        relayed.send (recall);
        r = collect (rack, 600);
        // The rack now gets both requests, unchanged and in the order the console sent them.
        ASSERT_EQ (r.frames.size(), 2u);
        EXPECT_EQ (r.frames[0].raw, turn);
        EXPECT_EQ (r.frames[1].raw, recall);
        // Still 3 from the first turn: the second went to the rack alone.
        EXPECT_EQ (ticks, 3);
        // Our own reply to the recall is thrown away: only keep-alives reach the console.
        const auto fromUs = collect (relayed, 300);
        EXPECT_TRUE (fromUs.frames.empty());

        // Keep-alives to the rack every half second.
        r = collect (rack, 2100);
        // 2.1 s at one every half second makes about four, give or take one at the edges.
        EXPECT_GE (r.keepAlives, 3);
        EXPECT_LE (r.keepAlives, 5);

        // The rack leaves: the console link is made again with our own hello.
        rack.close();
        EXPECT_TRUE (log.waitFor ("ProLink: Rack One left QUENORA's relay", 2000));
        // The link was opened with the rack's hello and cannot be kept for the program itself.
        EXPECT_TRUE (relayed.waitClosed (3000));
        auto again = console.accept (3000);
        ASSERT_TRUE (again.isOpen());
        juce::Uuid ours;
        {
            const juce::ScopedLock sl (client->lock);
            ours = client->uuid;
            EXPECT_TRUE (client->rackName.isEmpty());
        }
        const auto hello = ProLink::makeHello (ours, "QUENORA 1.2.3");
        EXPECT_EQ (again.readBytes (hello.getSize(), 3000), hello);
    }

    struct PendingCase
    {
        // Size in bytes of the frames together, headers included.
        size_t total;
        // Whether the relay must keep them for the console; otherwise it disconnects the rack.
        bool held;
    };

    class ProLinkRelayPending : public ProLinkRelay, public ::testing::WithParamInterface<PendingCase>
    {
    };

    // Tests the limit from both sides: with exactly 1048576 bytes waiting, the rack stays and the
    // console later gets each byte in order. With one byte more the rack is disconnected.
    TEST_P (ProLinkRelayPending, HoldsUpToOneMebibyteForTheNextLink)
    {
        auto link = connectAndGreet();
        expectHelloReply (link);
        ASSERT_TRUE (waitForState (State::connected, 3000));
        Connection rack, relayed;
        introduceRack (rack, link, relayed);

        // Frames that add up to the case's total, sent while the console has not greeted the
        // new link; the console's keep-alives keep that link from falling silent.
        juce::MemoryBlock all;
        // 16 frames for both cases, since 1048577 / 65536 also gives 16; the odd byte is added to
        // the last frame.
        const size_t count = GetParam().total / 65536;

        for (size_t i = 0; i < count; ++i)
        {
            // The last frame takes the remainder: 65537 bytes for a total of 1048577, a plain
            // 65536 for 1048576.
            const size_t size = 65536 + (i + 1 == count ? GetParam().total % 65536 : 0);
            // The header is taken off the body size, so that header and body together come to
            // exactly size. The content is zeros, as the relay is expected to pass frames on
            // without changing them.
            const auto f = ProLink::frame (ProLink::FrameType::message, juce::MemoryBlock (size - ProLink::headerSize, true));
            all.append (f.getData(), f.getSize());
        }

        ASSERT_EQ (all.getSize(), GetParam().total);
        // In the case over the limit the relay may hang up while the rack is still sending, so a
        // failed send is allowed there.
        ASSERT_TRUE (rack.send (all) || ! GetParam().held);
        relayed.send (ProLink::frame (ProLink::FrameType::keepAlive, {}));

        const juce::String tooMuch ("ProLink: the rack talked on with no console to hear it - disconnected");

        if (GetParam().held)
        {
            // Gives the relay time to take in the bytes, so a rack wrongly turned away would be
            // seen before the console greets.
            pump (500);
            EXPECT_EQ (log.count (tooMuch), 0);
            EXPECT_FALSE (rack.closed);
            relayed.send (consoleHello);
            EXPECT_EQ (relayed.readBytes (all.getSize(), 20000), all); // a mebibyte, on a loaded machine
        }
        else
        {
            EXPECT_TRUE (log.waitFor (tooMuch, 3000));
            EXPECT_TRUE (log.waitFor ("ProLink: Rack One left QUENORA's relay", 1000));
            EXPECT_TRUE (rack.waitClosed (2000));
        }
    }

    // The pair lies on the two sides of the limit, one byte apart, so a comparison with the wrong
    // sign fails in one of them.
    INSTANTIATE_TEST_SUITE_P (Limit,
                              ProLinkRelayPending,
                              ::testing::Values (PendingCase{ 0x100000, true }, PendingCase{ 0x100000 + 1, false }));
} // namespace

namespace
{
    TEST_F (ProLinkRelay, AnswersProbesFromThisComputerOnceTheConsoleGreeted)
    {
        if (! network.isPrivate())
            GTEST_SKIP() << "needs a private network namespace (root): the discovery port is shared between processes otherwise";

        const int probeSocket = ::socket (AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 relayAddress{};
        relayAddress.sin6_family = AF_INET6;
        relayAddress.sin6_addr = in6addr_loopback;
        relayAddress.sin6_port = htons ((uint16_t) ProLink::discoveryPort);
        const auto probe = ProLink::makeProbe();

        // Sends one probe and polls for up to a second, pumping in between. An empty block means
        // that no answer came.
        const auto ask = [&]() -> juce::MemoryBlock
        {
            ::sendto (probeSocket, probe.getData(), probe.getSize(), 0, reinterpret_cast<const sockaddr*> (&relayAddress), sizeof (relayAddress));
            const auto end = seconds() + 1.0;

            while (seconds() < end)
            {
                char buffer[1500];
                // Does not block: with nothing there it gives -1 and the loop goes on to pump.
                const auto n = ::recv (probeSocket, buffer, sizeof (buffer), MSG_DONTWAIT);

                if (n > 0)
                    return juce::MemoryBlock (buffer, (size_t) n);

                pump (10);
            }

            return {};
        };

        client->setEnabled (true);
        auto link = console.accept (5000);
        ASSERT_TRUE (link.isOpen());
        // Called for its wait, not for the port: once the relay listens, the silence checked next
        // is a decision and not a relay that has yet to start.
        relayPort();
        EXPECT_TRUE (ask().isEmpty()); // no console hello yet

        link.send (consoleHello);
        ASSERT_TRUE (waitForState (State::connected, 3000));
        const auto answer = ask();
        const auto announcement = ProLink::readAnnouncement (answer.getData(), answer.getSize());
        ASSERT_TRUE (announcement.has_value());
        EXPECT_EQ (announcement->name, "Desk (QUENORA)");
        // The probe goes to the shared discovery port, while the answer names the port to connect
        // to.
        EXPECT_EQ (announcement->port, relayPort());
        EXPECT_FALSE (announcement->addressGiven);
        {
            const juce::ScopedLock sl (client->lock);
            // The id is made from the client's own uuid, its first 16 characters in capitals, and
            // not from the console's.
            EXPECT_EQ (announcement->id, client->uuid.toString().substring (0, 16).toUpperCase());
        }
        ::close (probeSocket);
    }

    // Runs discovery with no fixed address: the probe, the announcement and the link go over a
    // virtual cable between two namespaces. A socket stays in the namespace where it was made, so
    // the test enters one just long enough to open it and then leaves again.
    TEST (ProLinkDiscovery, FindsTheConsoleOnItsLinkAndAdmitsRacksOnlyFromThere)
    {
        VethPair veth;

        if (veth.problem.isNotEmpty())
            GTEST_SKIP() << "network namespaces cannot be made here: " << veth.problem;

        LogLines log;
        juce::Uuid consoleUuid;
        const auto consoleHello = ProLink::makeHello (consoleUuid, "Desk");

        // The console's side: sockets keep the namespace they were made in.
        ASSERT_TRUE (veth.enter (false));
        // Interface numbers belong to a namespace, so the lookup must happen while the test is
        // inside this one.
        const auto scopeB = ::if_nametoindex (veth.deviceB.toRawUTF8());
        Listener console ("::");
        const int discovery = ::socket (AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons ((uint16_t) ProLink::discoveryPort);
        ASSERT_EQ (::bind (discovery, reinterpret_cast<const sockaddr*> (&any), sizeof (any)), 0);
        ipv6_mreq group{};
        ::inet_pton (AF_INET6, ProLink::discoveryGroup, &group.ipv6mr_multiaddr);
        // Names the interface for the group. Without it the system picks one, which need not be
        // the cable under test.
        group.ipv6mr_interface = scopeB;
        ASSERT_EQ (::setsockopt (discovery, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof (group)), 0);
        veth.leave();

        // The program's side: its thread starts in namespace a.
        auto client = std::make_unique<ProLinkClient>();
        juce::String rememberedId, rememberedName;
        client->onConsoleRemembered = [&] (const juce::String& id, const juce::String& name)
        {
            rememberedId = id;
            rememberedName = name;
        };
        ASSERT_TRUE (veth.enter (true));
        // A new thread inherits the namespace of the thread that starts it, so the client has to
        // be switched on between enter and leave.
        client->setEnabled (true);
        veth.leave();

        // The probe arrives on the console's link; answer it from there.
        sockaddr_in6 prober{};
        socklen_t proberLength = sizeof (prober);
        char buffer[1500];
        ssize_t received = -1;
        const auto end = seconds() + 5.0;

        while (received <= 0 && seconds() < end)
        {
            pump (10);
            // Also fills in the sender's address, which the announcement below is sent to and from
            // which the relay's address is taken later.
            received = ::recvfrom (discovery, buffer, sizeof (buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&prober), &proberLength);
        }

        ASSERT_GT (received, 0);
        EXPECT_TRUE (ProLink::isProbe (buffer, (size_t) received));
        EXPECT_EQ (received, (ssize_t) ProLink::probeSize);
        const auto announcement = ProLink::makeAnnouncement (console.port(), "DESK000000000001", "Desk", nullptr);
        ::sendto (discovery, announcement.getData(), announcement.getSize(), 0, reinterpret_cast<const sockaddr*> (&prober), proberLength);

        auto link = console.accept (5000);
        ASSERT_TRUE (link.isOpen());
        juce::Uuid ours;
        {
            const juce::ScopedLock sl (client->lock);
            ours = client->uuid;
        }
        const auto hello = ProLink::makeHello (ours, AppVariant::name);
        // No display name was set in this test, so the hello carries the program's own name.
        EXPECT_EQ (link.readBytes (hello.getSize(), 3000), hello);
        link.send (consoleHello);
        EXPECT_TRUE (log.waitFor ("ProLink: connected to Desk", 3000));
        // This id appears only in the announcement, so the client must have kept it from there and
        // not from the hello.
        EXPECT_EQ (rememberedId, "DESK000000000001");
        EXPECT_EQ (rememberedName, "Desk");

        // The relay answers a probe from the console's link with the port it listens on.
        const auto probe = ProLink::makeProbe();
        // Copies the address together with its interface number, which a link-local address needs,
        // and changes just the port.
        sockaddr_in6 relayDiscovery = prober;
        relayDiscovery.sin6_port = htons ((uint16_t) ProLink::discoveryPort);
        ASSERT_TRUE (veth.enter (false));
        const int asking = ::socket (AF_INET6, SOCK_DGRAM, 0);
        ::sendto (asking, probe.getData(), probe.getSize(), 0, reinterpret_cast<const sockaddr*> (&relayDiscovery), sizeof (relayDiscovery));
        received = -1;
        const auto answerEnd = seconds() + 3.0;

        while (received <= 0 && seconds() < answerEnd)
        {
            pump (10);
            received = ::recv (asking, buffer, sizeof (buffer), MSG_DONTWAIT);
        }

        ::close (asking);
        ASSERT_GT (received, 0);
        const auto relayAnnouncement = ProLink::readAnnouncement (buffer, (size_t) received);
        ASSERT_TRUE (relayAnnouncement.has_value());
        EXPECT_EQ (relayAnnouncement->name, "Desk (QUENORA)");

        // A rack on the console's link is let in; one from a routed address is turned away.
        char text[INET6_ADDRSTRLEN]{};
        ::inet_ntop (AF_INET6, &prober.sin6_addr, text, sizeof (text));
        // Made while the test is still inside the console's namespace, so the connection arrives
        // over the cable like a real rack's.
        auto rack = connectTo (text, relayAnnouncement->port, scopeB);
        veth.leave();
        ASSERT_TRUE (rack.isOpen());
        EXPECT_EQ (rack.readBytes (consoleHello.getSize(), 3000), consoleHello);

        // Gives both ends a routable address on the same cable. nodad skips the check for
        // duplicate addresses, so they can be used at once.
        ASSERT_TRUE (veth.run (true, "ip addr add 2001:db8::1/64 dev " + veth.deviceA + " nodad"));
        ASSERT_TRUE (veth.run (false, "ip addr add 2001:db8::2/64 dev " + veth.deviceB + " nodad"));
        ASSERT_TRUE (veth.enter (false));
        // The same cable and the same relay port as the rack, but from the routable address. The
        // source address is thus what sets it apart.
        auto outsider = connectTo ("2001:db8::1", relayAnnouncement->port, 0, "2001:db8::2");
        veth.leave();
        // The system completes the connection before the relay looks at it, so it opens first and
        // is closed after that.
        ASSERT_TRUE (outsider.isOpen());
        EXPECT_TRUE (outsider.waitClosed (2000));
        EXPECT_TRUE (log.waitFor ("ProLink: a connection to the relay from outside the console's link was turned away", 2000));
        EXPECT_FALSE (rack.closed);

        // Ends the client's thread while log and the two remembered strings still exist; the
        // strings were made after client and would be destroyed before it.
        client.reset();
        ::close (discovery);
    }
} // namespace
