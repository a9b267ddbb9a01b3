#include "console/ProLinkClient.h"

#include "console/ProLinkDiscovery.h"
#include "console/ProLinkRelay.h"
#include "platform/MemoryBlocks.h"
#include "platform/MonotonicClock.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
    constexpr size_t largestConsoleRead = 8192;
    constexpr double silenceLimit = 5.0;
    constexpr double consoleKeepAliveInterval = 1.0;
    constexpr double pauseAfterLinkEnded = 1.0;
    constexpr double pauseAfterNoConsole = 2.0;

    // Set by the link thread for the time of one link: what keeps the link alive while a request
    // waits in ProLinkClient::ask. Every client has a link thread of its own.
    thread_local std::function<void()> whileAsking;

    bool isTouchAndTurn (const ProLink::Frame& f)
    {
        if (! f.message.has_value())
            return false;

        const auto command = f.message->command();
        return command == "ChangeControllerValue" || command == "SwitchControllerValue";
    }
} // namespace

//==============================================================================
// The question runs on the message thread and its answer is returned. When the message thread has
// not begun it within timeoutMilliseconds, it never runs and the answer is false; one that has
// begun is waited for however long it takes, the link kept alive meanwhile.
bool ProLinkClient::ask (std::function<bool()> question, int timeoutMilliseconds)
{
    // Who has the question: the message thread once it begins to answer, the link thread once
    // it has given up before that. Whichever takes it first decides, so that a question given up
    // never runs later, and one that has begun is always waited for: the console is never told
    // "failed" for a change that happens.
    enum : int
    {
        waiting,
        answering,
        givenUp
    };

    struct Answer
    {
        juce::WaitableEvent done;
        std::atomic<int> owner{ waiting };
        std::atomic<bool> result{ false };
    };

    auto answer = std::make_shared<Answer>();

    if (! juce::MessageManager::callAsync ([token = alive, answer, q = std::move (question)]
                                           {
                                              auto expected = (int) waiting;

                                              if (*token && answer->owner.compare_exchange_strong (expected, answering))
                                                  answer->result = q();

                                              answer->done.signal(); }))
        return false;

    // Waited in short slices so that shutting down never waits for the message thread, which
    // is then busy destroying this object and will answer nothing; between them the link is
    // kept alive.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    for (;;)
    {
        if (threadShouldExit() || ! *alive)
            return false;

        const auto left = end - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0.0)
        {
            auto expected = (int) waiting;

            if (answer->owner.compare_exchange_strong (expected, givenUp))
            {
                logLine ("a request of the console is turned down: the program did not take it up within "
                         + juce::String (timeoutMilliseconds) + " ms");
                return false;
            }
        }

        if (answer->done.wait (left <= 0.0 ? 10 : juce::jlimit (1, 10, (int) left)))
            return answer->result;

        if (whileAsking)
            whileAsking();
    }
}

void ProLinkClient::pause (Relay& relayState, double seconds)
{
    const auto start = MonotonicClock::seconds();

    while (MonotonicClock::seconds() - start < seconds && enabled && ! threadShouldExit())
        relayState.step (nullptr, false);
}

void ProLinkClient::run()
{
    LinkValues values;
    values.identity = uuid.toString().substring (0, 16).toUpperCase();
    Relay relayState (*this, values);

    while (! threadShouldExit())
    {
        // 1. Switched off: nothing open, sleep until woken.
        if (! enabled)
        {
            relayState.closeAll();
            clearRackName();
            wait (-1);
            continue;
        }

        // 2. The relay's sockets follow its switch.
        if (relay && ! relayState.hasListener())
        {
            relayState.open();
        }
        else if (! relay && relayState.hasListener())
        {
            relayState.closeAll();
            clearRackName();
        }

        // 3. Begin an attempt.
        setState (State::looking, {});

        juce::String fixedAddress, adapter, name;
        juce::Uuid identity;
        {
            const juce::ScopedLock sl (lock);
            fixedAddress = consoleAddress;
            adapter = networkInterface;
            identity = uuid;
            name = displayName;
        }

        restart = false;
        values.linkUp = false;

        juce::String followedId;
        {
            const juce::ScopedLock sl (lock);
            followedId = followed.has_value() ? followed->id : juce::String();
        }

        // 4. Choose the console.
        std::optional<ProLink::Target> target;

        if (fixedAddress.isNotEmpty())
        {
            target = ProLink::resolve (fixedAddress);
        }
        else
        {
            std::optional<ProLink::Answer> stranger;
            target = ProLink::discover (adapter, values.identity, followedId, stranger, *this);

            if (stranger.has_value())
            {
                std::optional<KnownConsole> followedNow;
                {
                    const juce::ScopedLock sl (lock);
                    followedNow = followed;
                }

                if (followedNow.has_value() && followedNow->name == stranger->name)
                    rememberConsole (stranger->id, stranger->name);
                else
                    offerStranger ({ stranger->id, stranger->name });
            }

            if (target.has_value() && target->id.isNotEmpty())
                rememberConsole (target->id, target->name);
        }

        // 5. No console.
        if (! target.has_value() || ! enabled || threadShouldExit())
        {
            pause (relayState, pauseAfterNoConsole);
            continue;
        }

        // 6. Connect.
        if (target->address.ss_family == AF_INET6)
            values.consoleScope = reinterpret_cast<const sockaddr_in6&> (target->address).sin6_scope_id;

        setState (State::connecting, {});
        auto console = ProLink::connectTo (*target, *this);

        if (! console.isOpen())
        {
            logLine ("could not connect to " + ProLink::escapeForLog (target->name));
            pause (relayState, pauseAfterNoConsole);
            continue;
        }

        // 7. Introduce the program: with the rack's hello while a rack waits to be relayed.
        const auto rackHelloSizeAtStart = relayState.rackHelloSize();
        const bool rackAttached = rackHelloSizeAtStart != 0;
        ProLink::Session session;
        session.rackName = AppVariant::name.toUpperCase();
        installBridges (session, rackAttached);

        ProLink::FrameReader reader;
        auto lastReceived = MonotonicClock::seconds();
        bool sending = relayState.hasRackHello() ? console.sendAll (relayState.storedRackHello())
                                                 : console.sendAll (ProLink::makeHello (identity, name));
        bool connected = false;
        bool relaying = false;
        double lastKeepAlive = 0.0;

        // A request that waits for the message thread (a session may take 15 s) keeps the link
        // alive: nothing is read meanwhile, but the keep-alives go on.
        whileAsking = [&]
        {
            if (connected && sending && MonotonicClock::seconds() - lastKeepAlive >= consoleKeepAliveInterval)
            {
                sending = console.sendAll (ProLink::makeKeepAlive());
                lastKeepAlive = MonotonicClock::seconds();
            }
        };

        // 8. Carry frames.
        while (sending && enabled && ! restart && ! threadShouldExit())
        {
            if (relayState.step (&console, relaying))
            {
                char buffer[largestConsoleRead];
                const auto received = ::recv (console.get(), buffer, sizeof (buffer), 0);
                const bool nothingYet = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);

                if (received <= 0 && ! nothingYet)
                    break;

                if (received > 0)
                {
                    reader.buffer.append (buffer, (size_t) received);
                    lastReceived = MonotonicClock::seconds();
                }

                while (auto f = reader.next())
                {
                    if (f->type == ProLink::FrameType::hello && ! connected)
                    {
                        values.linkUp = true;
                        MemoryBlocks::assign (values.consoleHello, f->raw);
                        values.consoleName = f->name;

                        auto line = "connected to " + ProLink::escapeForLog (values.consoleName);

                        if (rackAttached)
                            line << " for " << ProLink::escapeForLog (relayState.storedRackName());

                        logLine (line);
                        setState (State::connected, values.consoleName);

                        if (rackAttached)
                        {
                            auto pendingBytes = relayState.takePending();

                            if (sending)
                                sending = pendingBytes.isEmpty() ? console.sendAll (ProLink::frame (ProLink::FrameType::helloAnswer, {}))
                                                                 : console.sendAll (pendingBytes);

                            relaying = true;
                            connected = true;
                            continue;
                        }

                        // The console's hello is answered below like any other frame.
                        connected = true;
                    }

                    if (f->message.has_value())
                        logLine ("the console says " + ProLink::describe (*f->message));

                    // The touch-and-turn control goes to whoever owns it, never to both.
                    const bool touchAndTurn = isTouchAndTurn (*f);

                    if (touchAndTurn && relaying && rackHasTouchAndTurn)
                    {
                        if (sending)
                            sending = relayState.sendToRack (f->raw);
                        continue;
                    }

                    const bool handled = f->type == ProLink::FrameType::hello || f->type == ProLink::FrameType::message;

                    if (relaying)
                    {
                        // The rack answers the console; our own reply is thrown away.
                        if (! touchAndTurn && f->type != ProLink::FrameType::hello && f->type != ProLink::FrameType::keepAlive && sending)
                            sending = relayState.sendToRack (f->raw);

                        if (handled)
                            session.handle (*f);

                        continue;
                    }

                    if (! handled)
                        continue;

                    // The time spent answering is no silence of the console's: what it sent
                    // meanwhile waits in the socket to be read.
                    const auto handlingFrom = MonotonicClock::seconds();
                    const auto reply = session.handle (*f);
                    lastReceived += MonotonicClock::seconds() - handlingFrom;

                    if (! reply.isEmpty() && sending)
                        sending = console.sendAll (reply);
                }

                if (reader.broken)
                    break;
            }

            // A rack arrived with its hello, or left after sending one: make the link again.
            if ((relayState.rackHelloSize() == 0) != (rackHelloSizeAtStart == 0))
                break;

            if (MonotonicClock::seconds() - lastReceived > silenceLimit)
                break;

            if (connected && MonotonicClock::seconds() - lastKeepAlive >= consoleKeepAliveInterval)
            {
                if (sending)
                    sending = console.sendAll (ProLink::makeKeepAlive());

                lastKeepAlive = MonotonicClock::seconds();
            }

            juce::MemoryBlock queued;
            {
                const juce::ScopedLock sl (lock);
                queued.swapWith (outgoing);
            }

            if (! queued.isEmpty() && relaying)
            {
                // While the rack speaks for us, only our taking back of the touch-and-turn
                // control reaches the console.
                ProLink::FrameReader queuedReader;
                queuedReader.buffer.swapWith (queued);

                while (auto f = queuedReader.next())
                {
                    if (f->message.has_value() && f->message->command() == "NotifyTouchAndTurnControlOwnership")
                    {
                        rackHasTouchAndTurn = false;
                        queued.append (f->raw.getData(), f->raw.getSize());
                    }
                }
            }

            if (! queued.isEmpty())
            {
                if (! sending)
                    break;

                sending = console.sendAll (queued);
            }
        }

        // 9. Link end.
        whileAsking = nullptr;

        if (connected)
            logLine ("the connection to " + ProLink::escapeForLog (target->name) + " ended");

        console.close();
        values.linkUp = false;

        if (enabled && ! threadShouldExit())
        {
            setState (State::looking, {});

            if (! restart)
                pause (relayState, pauseAfterLinkEnded);
        }
    }

    relayState.closeAll();
}
