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

/** One link with the console, from the connection to its end. Lives on the link thread. */
struct ProLinkClient::Link
{
    Link (Relay& relayStateToUse, LinkValues& valuesToUse, const ProLink::Target& targetToUse, ProLink::Socket consoleSocket)
        : relayState (relayStateToUse)
        , values (valuesToUse)
        , target (targetToUse)
        , console (std::move (consoleSocket))
        , rackHelloSizeAtStart (relayStateToUse.rackHelloSize())
    {
    }

    Relay& relayState;
    LinkValues& values;
    const ProLink::Target& target;
    ProLink::Socket console;
    const size_t rackHelloSizeAtStart; // the rack's hello when the link was made; 0 without a rack

    ProLink::Session session;
    ProLink::FrameReader reader;
    double lastReceived = 0.0;
    double lastKeepAlive = 0.0;
    bool sending = false;   // false once a send to the console stopped early
    bool connected = false; // the console's hello has arrived
    bool relaying = false;  // the rack speaks to the console for us

    /** A rack waited to be relayed when the link was made: it is introduced with its hello. */
    bool rackAttached() const { return rackHelloSizeAtStart != 0; }
};

void ProLinkClient::run()
{
    LinkValues values;
    values.identity = uuid.toString().substring (0, 16).toUpperCase();
    Relay relayState (*this, values);

    while (! threadShouldExit())
    {
        // Switched off: nothing open, sleep until woken.
        if (! enabled)
        {
            relayState.closeAll();
            clearRackName();
            wait (-1);
            continue;
        }

        followRelaySwitch (relayState);
        attemptLink (relayState, values);
    }

    relayState.closeAll();
}

void ProLinkClient::followRelaySwitch (Relay& relayState)
{
    if (relay && ! relayState.hasListener())
    {
        relayState.open();
    }
    else if (! relay && relayState.hasListener())
    {
        relayState.closeAll();
        clearRackName();
    }
}

void ProLinkClient::attemptLink (Relay& relayState, LinkValues& values)
{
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

    const auto target = fixedAddress.isNotEmpty() ? ProLink::resolve (fixedAddress) : discoverConsole (adapter, values.identity);

    if (! target.has_value() || ! enabled || threadShouldExit())
    {
        pause (relayState, pauseAfterNoConsole);
        return;
    }

    if (target->address.ss_family == AF_INET6)
        values.consoleScope = reinterpret_cast<const sockaddr_in6&> (target->address).sin6_scope_id;

    setState (State::connecting, {});
    auto console = ProLink::connectTo (*target, *this);

    if (! console.isOpen())
    {
        logLine ("could not connect to " + ProLink::escapeForLog (target->name));
        pause (relayState, pauseAfterNoConsole);
        return;
    }

    Link link (relayState, values, *target, std::move (console));
    introduce (link, identity, name);
    carryFrames (link);
    endLink (link);
}

std::optional<ProLink::Target> ProLinkClient::discoverConsole (const juce::String& adapter, const juce::String& identity)
{
    juce::String followedId;
    {
        const juce::ScopedLock sl (lock);
        followedId = followed.has_value() ? followed->id : juce::String();
    }

    std::optional<ProLink::Answer> stranger;
    auto target = ProLink::discover (adapter, identity, followedId, stranger, *this);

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

    return target;
}

// The program says hello, or the rack's own hello is sent while a rack waits to be relayed.
void ProLinkClient::introduce (Link& link, const juce::Uuid& identity, const juce::String& name)
{
    link.session.rackName = AppVariant::name.toUpperCase();
    installBridges (link.session, link.rackAttached());

    link.lastReceived = MonotonicClock::seconds();
    link.sending = link.relayState.hasRackHello() ? link.console.sendAll (link.relayState.storedRackHello())
                                                  : link.console.sendAll (ProLink::makeHello (identity, name));
}

void ProLinkClient::carryFrames (Link& link)
{
    // A request that waits for the message thread (a session may take 15 s) keeps the link
    // alive: nothing is read meanwhile, but the keep-alives go on.
    whileAsking = [&link]
    {
        if (link.connected && link.sending && MonotonicClock::seconds() - link.lastKeepAlive >= consoleKeepAliveInterval)
        {
            link.sending = link.console.sendAll (ProLink::makeKeepAlive());
            link.lastKeepAlive = MonotonicClock::seconds();
        }
    };

    while (link.sending && enabled && ! restart && ! threadShouldExit())
    {
        if (link.relayState.step (&link.console, link.relaying) && ! readConsole (link))
            break;

        // A rack arrived with its hello, or left after sending one: make the link again.
        if ((link.relayState.rackHelloSize() == 0) != (link.rackHelloSizeAtStart == 0))
            break;

        if (MonotonicClock::seconds() - link.lastReceived > silenceLimit)
            break;

        keepConsoleAlive (link);

        if (! sendQueued (link))
            break;
    }

    whileAsking = nullptr;
}

bool ProLinkClient::readConsole (Link& link)
{
    char buffer[largestConsoleRead];
    const auto received = ::recv (link.console.get(), buffer, sizeof (buffer), 0);
    const bool nothingYet = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);

    if (received <= 0 && ! nothingYet)
        return false;

    if (received > 0)
    {
        link.reader.buffer.append (buffer, (size_t) received);
        link.lastReceived = MonotonicClock::seconds();
    }

    while (auto frame = link.reader.next())
        takeConsoleFrame (link, *frame);

    return ! link.reader.broken;
}

void ProLinkClient::takeConsoleFrame (Link& link, const ProLink::Frame& frame)
{
    if (frame.type == ProLink::FrameType::hello && ! link.connected)
    {
        consoleConnected (link, frame);

        // With a rack attached the rack has had its answer; else the console's hello is
        // answered below like any other frame.
        if (link.rackAttached())
            return;
    }

    if (frame.message.has_value())
        logLine ("the console says " + ProLink::describe (*frame.message));

    if (link.relaying)
        passToRack (link, frame);
    else
        answerConsole (link, frame);
}

void ProLinkClient::consoleConnected (Link& link, const ProLink::Frame& hello)
{
    link.values.linkUp = true;
    MemoryBlocks::assign (link.values.consoleHello, hello.raw);
    link.values.consoleName = hello.name;

    auto line = "connected to " + ProLink::escapeForLog (link.values.consoleName);

    if (link.rackAttached())
        line << " for " << ProLink::escapeForLog (link.relayState.storedRackName());

    logLine (line);
    setState (State::connected, link.values.consoleName);

    // What the rack said while no console heard it goes first, else the answer to its hello.
    if (link.rackAttached())
    {
        auto pendingBytes = link.relayState.takePending();

        if (link.sending)
            link.sending = pendingBytes.isEmpty() ? link.console.sendAll (ProLink::frame (ProLink::FrameType::helloAnswer, {}))
                                                  : link.console.sendAll (pendingBytes);

        link.relaying = true;
    }

    link.connected = true;
}

// The rack answers the console; our own reply is thrown away.
void ProLinkClient::passToRack (Link& link, const ProLink::Frame& frame)
{
    // The touch-and-turn control goes to whoever owns it, never to both.
    const bool touchAndTurn = isTouchAndTurn (frame);

    if (touchAndTurn && rackHasTouchAndTurn)
    {
        if (link.sending)
            link.sending = link.relayState.sendToRack (frame.raw);

        return;
    }

    if (! touchAndTurn && frame.type != ProLink::FrameType::hello && frame.type != ProLink::FrameType::keepAlive && link.sending)
        link.sending = link.relayState.sendToRack (frame.raw);

    if (frame.type == ProLink::FrameType::hello || frame.type == ProLink::FrameType::message)
        link.session.handle (frame);
}

void ProLinkClient::answerConsole (Link& link, const ProLink::Frame& frame)
{
    if (frame.type != ProLink::FrameType::hello && frame.type != ProLink::FrameType::message)
        return;

    // The time spent answering is no silence of the console's: what it sent meanwhile waits in
    // the socket to be read.
    const auto handlingFrom = MonotonicClock::seconds();
    const auto reply = link.session.handle (frame);
    link.lastReceived += MonotonicClock::seconds() - handlingFrom;

    if (! reply.isEmpty() && link.sending)
        link.sending = link.console.sendAll (reply);
}

void ProLinkClient::keepConsoleAlive (Link& link)
{
    if (link.connected && MonotonicClock::seconds() - link.lastKeepAlive >= consoleKeepAliveInterval)
    {
        if (link.sending)
            link.sending = link.console.sendAll (ProLink::makeKeepAlive());

        link.lastKeepAlive = MonotonicClock::seconds();
    }
}

// Sends what the controller queued for the console. False when it could not be sent: the link
// has ended.
bool ProLinkClient::sendQueued (Link& link)
{
    juce::MemoryBlock queued;
    {
        const juce::ScopedLock sl (lock);
        queued.swapWith (outgoing);
    }

    if (! queued.isEmpty() && link.relaying)
        queued = touchAndTurnTakenBack (std::move (queued));

    if (queued.isEmpty())
        return true;

    if (! link.sending)
        return false;

    link.sending = link.console.sendAll (queued);
    return true;
}

// While the rack speaks for us, only our taking back of the touch-and-turn control reaches the
// console: those frames of the queued ones.
juce::MemoryBlock ProLinkClient::touchAndTurnTakenBack (juce::MemoryBlock queued)
{
    ProLink::FrameReader queuedReader;
    queuedReader.buffer.swapWith (queued);
    juce::MemoryBlock takingBack;

    while (auto frame = queuedReader.next())
    {
        if (frame->message.has_value() && frame->message->command() == "NotifyTouchAndTurnControlOwnership")
        {
            rackHasTouchAndTurn = false;
            takingBack.append (frame->raw.getData(), frame->raw.getSize());
        }
    }

    return takingBack;
}

void ProLinkClient::endLink (Link& link)
{
    if (link.connected)
        logLine ("the connection to " + ProLink::escapeForLog (link.target.name) + " ended");

    link.console.close();
    link.values.linkUp = false;

    if (enabled && ! threadShouldExit())
    {
        setState (State::looking, {});

        if (! restart)
            pause (link.relayState, pauseAfterLinkEnded);
    }
}
