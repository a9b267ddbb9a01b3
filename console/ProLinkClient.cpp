/*
 * Carries settings from the message thread to the link thread and news back again. A setter stores
 * its value in an atomic or under the lock, wakes the link thread and then tells its callback.
 * What the link thread learns goes the other way through post(), which drops it once the client is
 * gone. For each link, installBridges ties a protocol session to the client's callbacks: plain
 * news is posted, while a question waits for its answer unless a rack gives the reply.
 */
#include "console/ProLinkClient.h"

#include "console/ProLinkSocket.h"
#include "platform/Log.h"

ProLinkClient::ProLinkClient()
    : juce::Thread ("ProLink")
{
}

// The token falls first: functions still queued on the message thread then do nothing, and a wait
// in ask() gives up. Only then is the link thread woken and given up to 5 seconds to finish.
ProLinkClient::~ProLinkClient()
{
    *alive = false;
    enabled = false;
    notify();
    stopThread (5000);
}

void ProLinkClient::setEnabled (bool on)
{
    // exchange() returns the old value, so setting the same value twice neither wakes the thread
    // nor calls back.
    if (enabled.exchange (on) == on)
        return;

    if (on)
    {
        // The thread starts when the link is first switched on and is kept from then on. While
        // switched off it sleeps in run(), and later calls only wake it.
        if (! started)
        {
            started = true;
            startThread();
        }

        notify();
    }
    else
    {
        notify();
        setState (State::off, {});
    }

    if (onEnabledChanged)
        onEnabledChanged (on);
}

void ProLinkClient::setNetworkInterface (const juce::String& name)
{
    {
        // The lock covers only the comparison and the change; it is released before the callback,
        // so that the link thread is not held up by it.
        const juce::ScopedLock sl (lock);

        if (networkInterface == name)
            return;

        networkInterface = name;
    }

    // carryFrames leaves its loop on this flag, and the next attempt copies the new adapter.
    restart = true;
    notify();

    if (onInterfaceChanged)
        onInterfaceChanged (name);
}

void ProLinkClient::setRelay (bool on)
{
    // The link thread acts on the switch in followRelaySwitch, before an attempt, by opening or
    // closing the rack's listener.
    if (relay.exchange (on) == on)
        return;

    notify();

    if (onRelayChanged)
        onRelayChanged (on);
}

void ProLinkClient::restartLink()
{
    // Ends a running link; while the flag is set, endLink also leaves out its usual pause before
    // the next attempt.
    restart = true;
    notify();
}

ProLinkClient::State ProLinkClient::state() const
{
    const juce::ScopedLock sl (lock);
    return currentState;
}

void ProLinkClient::setState (State newState, const juce::String& newDetail)
{
    bool wasConnected = false;
    {
        const juce::ScopedLock sl (lock);

        if (newState == currentState && newDetail == detail)
            return;

        // Read before the state is overwritten: only a link that was up has a remote mode to end
        // below.
        wasConnected = currentState == State::connected;
        currentState = newState;
        detail = newDetail;

        // Frames queued for one link must not reach the next, so every change to a state other
        // than connected drops them, along with the session name.
        if (newState != State::connected)
        {
            consoleSession.clear();
            outgoing.reset();
        }
    }

    post ([this]
          { sendChangeMessage(); });

    // A console that is gone can no longer end its remote mode, so the end of the link does it.
    if (wasConnected && newState != State::connected)
        post ([this]
              {
                  if (onOperationMode)
                      onOperationMode (false); });
}

void ProLinkClient::rememberConsole (const juce::String& id, const juce::String& name)
{
    {
        const juce::ScopedLock sl (lock);

        // The same id under a new name is no duplicate: it is stored and reported again.
        if (followed.has_value() && followed->id == id && followed->name == name)
            return;

        followed = KnownConsole{ id, name };
        offered.reset();
    }

    // id and name are captured as copies, because the function runs after this call may have
    // returned.
    post ([this, id, name]
          {
              if (onConsoleRemembered)
                  onConsoleRemembered (id, name); });
}

void ProLinkClient::offerStranger (const KnownConsole& console)
{
    {
        const juce::ScopedLock sl (lock);

        // Only the last id offered is compared, so that repeated discovery does not ask again and
        // again. Answers from A, A, B, A make three offers: the second A is skipped, the last is
        // not.
        if (console.id == lastOfferedId)
            return;

        lastOfferedId = console.id;
        offered = console;
    }

    logLine ("a console that is not the one followed answers: " + ProLink::escapeForLog (console.name));
    post ([this]
          { sendChangeMessage(); });
}

void ProLinkClient::post (std::function<void()> function)
{
    // The function holds its own share of the token, which therefore outlives the client and can
    // be tested before anything touches `this`. The test holds through the call because the client
    // is destroyed on the message thread too.
    juce::MessageManager::callAsync ([token = alive, f = std::move (function)]
                                     {
                                         if (*token)
                                             f(); });
}

juce::String ProLinkClient::addressFromEnvironment()
{
    return juce::SystemStats::getEnvironmentVariable ("ZELVANT_PROLINK_ADDRESS", {}).trim();
}

std::vector<ProLinkClient::NetworkInterface> ProLinkClient::availableInterfaces()
{
    std::vector<NetworkInterface> result;

    for (const auto& i : ProLink::interfaces())
        result.push_back ({ i.name, i.label });

    return result;
}

void ProLinkClient::clearRackName()
{
    // run() comes here whenever it finds the link switched off, so listeners hear of it only if
    // there was a name to clear.
    bool wasSet = false;
    {
        const juce::ScopedLock sl (lock);
        wasSet = rackName.isNotEmpty();
        rackName.clear();
    }

    if (wasSet)
        post ([this]
              { sendChangeMessage(); });
}

void ProLinkClient::installBridges (ProLink::Session& session, bool rackAttached)
{
    // With a rack attached our replies are thrown away and the rack answers the console, so
    // nothing waits for the message thread then: the question is only handed over.
    const auto asking = [this, rackAttached] (std::function<bool()> question, int timeoutMilliseconds)
    {
        if (rackAttached)
        {
            post ([q = std::move (question)]
                  { q(); });
            // Stands for "handed over", not for success: the true answer is never seen here, and
            // the reply built from it is discarded.
            return true;
        }

        return ask (std::move (question), timeoutMilliseconds);
    };

    // These limit how long the message thread may take to begin, not to finish: a session load
    // taken up after 14 s that runs for 10 s is still waited for.
    constexpr int snapshotEditMs = 3000;
    constexpr int sessionFileMs = 15000;

    session.onSnapshotList = [this]
    {
        // Answered on the link thread from a copy made under the lock, without waiting for the
        // message thread.
        const juce::ScopedLock sl (lock);
        return snapshotNames;
    };

    session.onRecall = [this] (int number)
    {
        post ([this, number]
              {
                  if (onRecall)
                      onRecall (number); });
    };

    session.onTempo = [this] (double bpm)
    {
        post ([this, bpm]
              {
                  if (onTempo)
                      onTempo (bpm);
                  sendChangeMessage(); });
    };

    // Loading and saving differ only in the member callback they name. `asking` is captured by
    // value because the session keeps these functions after installBridges returns.
    const auto sessionFile = [this, asking] (const juce::String& name, std::function<bool (const juce::String&)> ProLinkClient::*callback)
    {
        {
            const juce::ScopedLock sl (lock);
            // Stored before the question is asked, so the name stays even when the answer is
            // false.
            consoleSession = name;
        }

        post ([this]
              { sendChangeMessage(); });
        return asking ([this, name, callback]
                       { return (this->*callback) && (this->*callback) (name); },
                       sessionFileMs);
    };

    session.onLoadSession = [sessionFile] (const juce::String& name)
    { return sessionFile (name, &ProLinkClient::onLoadSession); };
    session.onSaveSession = [sessionFile] (const juce::String& name)
    { return sessionFile (name, &ProLinkClient::onSaveSession); };
    session.onSyncStatus = [this]
    { return syncStatus.load(); };

    session.onStoreSnapshotAs = [this, asking] (int number, const juce::String& name)
    { return asking ([this, number, name]
                     { return onStoreSnapshotAs && onStoreSnapshotAs (number, name); },
                     snapshotEditMs); };

    session.onInsertSnapshot = [this, asking] (int number, const juce::String& name)
    { return asking ([this, number, name]
                     { return onInsertSnapshot && onInsertSnapshot (number, name); },
                     snapshotEditMs); };

    session.onRenameSnapshot = [this, asking] (int number, const juce::String& name)
    { return asking ([this, number, name]
                     { return onRenameSnapshot && onRenameSnapshot (number, name); },
                     snapshotEditMs); };

    session.onDeleteSnapshot = [this, asking] (int number)
    { return asking ([this, number]
                     { return onDeleteSnapshot && onDeleteSnapshot (number); },
                     snapshotEditMs); };

    // Each movement is posted separately; ticks are not added together.
    session.onController = [this] (int ticks)
    {
        post ([this, ticks]
              {
                  if (onController)
                      onController (ticks); });
    };

    session.onSwitchController = [this] (bool pressed)
    {
        post ([this, pressed]
              {
                  if (onSwitchController)
                      onSwitchController (pressed); });
    };

    session.onOperationMode = [this] (int mode)
    {
        // Any mode but 0 counts as remote: 0 gives false, 1 and 2 give true.
        post ([this, remote = mode != 0]
              {
                  if (onOperationMode)
                      onOperationMode (remote); });
    };

    session.onUnknownRequest = [rackAttached] (const ProLink::Message& message)
    {
        // With a rack attached the request is the rack's to answer, so nothing is logged as turned
        // down.
        if (! rackAttached)
            logLine ("the console asked for " + ProLink::escapeForLog (message.address) + ", which is turned down");
    };
}

void ProLinkClient::logLine (const juce::String& text)
{
    Log::notice ("ProLink: " + text);
}
