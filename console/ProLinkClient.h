#pragma once

#include "base/AppVariant.h"
#include "console/ProLinkSession.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ProLink
{
    struct Target;
}

/** The program's end of the console link: one thread, "ProLink", that finds the console (at a
    fixed address or by multicast discovery), keeps one framed TCP link with it, answers its
    requests, and relays one rack application to it.

    One instance lives for the whole run. The setters are called on the message thread; every
    callback runs on the message thread, reached through post() or ask() behind the alive
    token, so that nothing arrives after the client is gone. Members after `lock` that are not
    atomics are touched only while `lock` is held, by everyone.
*/
class ProLinkClient : public juce::ChangeBroadcaster, public juce::Thread
{
public:
    enum class State
    {
        off,
        looking,    // discovery, or the pause before the next attempt
        connecting, // also during the pause after a failed connection
        connected   // the console's hello has arrived
    };

    /** A console known by its announcement. */
    struct KnownConsole
    {
        juce::String id; // 16 characters
        juce::String name;

        bool operator== (const KnownConsole&) const = default;
    };

    /** One network adapter offered to the user. */
    struct NetworkInterface
    {
        juce::String name;  // the system's interface name
        juce::String label; // what the user sees
    };

    //==============================================================================
    // Callbacks, all called on the message thread; any may be left empty (a question then
    // counts as answered false).
    std::function<void (bool on)> onEnabledChanged;
    std::function<void (int number)> onRecall;
    std::function<void (double bpm)> onTempo;
    std::function<bool (int number, const juce::String& name)> onStoreSnapshotAs;
    std::function<bool (int number, const juce::String& name)> onInsertSnapshot;
    std::function<bool (int number, const juce::String& name)> onRenameSnapshot;
    std::function<bool (int number)> onDeleteSnapshot;
    std::function<void (int ticks)> onController;
    std::function<void (bool pressed)> onSwitchController;
    std::function<void (bool remote)> onOperationMode;
    std::function<void (bool on)> onRelayChanged;
    std::function<void (const juce::StringArray& names)> onRackSnapshotNames;
    std::function<bool (const juce::String& name)> onLoadSession;
    std::function<bool (const juce::String& name)> onSaveSession;
    std::function<void (const juce::String& name)> onInterfaceChanged;
    std::function<void (const juce::String& id, const juce::String& name)> onConsoleRemembered;

    //==============================================================================
    std::atomic<bool> enabled{ false };
    std::atomic<int> syncStatus{ 0 };
    std::atomic<bool> restart{ false };
    std::atomic<bool> relay{ true };
    std::atomic<bool> rackHasTouchAndTurn{ false };

    juce::CriticalSection lock;

    // Everything below is touched only under `lock`.
    State currentState = State::off;
    juce::String detail;           // the console's name while connected
    juce::String consoleSession;   // the session the console last loaded or saved
    juce::String consoleAddress;   // "host:port", or empty for discovery
    juce::String networkInterface; // empty: every adapter
    juce::String rackName;         // the rack application behind the relay, if any
    std::optional<KnownConsole> followed;
    std::optional<KnownConsole> offered;
    juce::String lastOfferedId;
    std::vector<ProLink::Session::SnapshotName> snapshotNames;
    juce::Uuid uuid;
    juce::String displayName{ AppVariant::name };
    juce::MemoryBlock outgoing; // whole frames for the console, queued by the controller

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    //==============================================================================
    ProLinkClient();
    ~ProLinkClient() override;

    // Called on the message thread.
    void setEnabled (bool on);
    void setNetworkInterface (const juce::String& name);
    void setRelay (bool on);
    void restartLink();
    void rememberConsole (const juce::String& id, const juce::String& name);
    State state() const;

    /** The fixed console address ("host:port") the environment asks for in
        ZELVANT_PROLINK_ADDRESS, or empty for discovery. Read by the application at start-up
        into `consoleAddress`. */
    static juce::String addressFromEnvironment();

    /** The adapters the link can use, in the system's order. */
    static std::vector<NetworkInterface> availableInterfaces();

    // Used by the link thread.
    void setState (State newState, const juce::String& newDetail);
    void offerStranger (const KnownConsole& console);

    /** Runs `function` on the message thread, unless the client is gone by then. */
    void post (std::function<void()> function);

    /** Runs `question` on the message thread and waits at most timeoutMilliseconds for its
        answer; false when none came in time. Shutting the client down ends the wait at once.
        Call on the link thread only. */
    bool ask (std::function<bool()> question, int timeoutMilliseconds);

private:
    class Relay;
    struct LinkValues;
    struct Link;

    // The link thread: one attempt after another to find the console and keep a link with it.
    void run() override;
    void followRelaySwitch (Relay& relayState);
    void attemptLink (Relay& relayState, LinkValues& values);
    std::optional<ProLink::Target> discoverConsole (const juce::String& adapter, const juce::String& identity);

    // One link, on the link thread.
    void introduce (Link& link, const juce::Uuid& identity, const juce::String& name);
    void carryFrames (Link& link);
    bool readConsole (Link& link);
    void takeConsoleFrame (Link& link, const ProLink::Frame& frame);
    void consoleConnected (Link& link, const ProLink::Frame& hello);
    void passToRack (Link& link, const ProLink::Frame& frame);
    void answerConsole (Link& link, const ProLink::Frame& frame);
    void keepConsoleAlive (Link& link);
    bool sendQueued (Link& link);
    juce::MemoryBlock touchAndTurnTakenBack (juce::MemoryBlock queued);
    void endLink (Link& link);

    void clearRackName();
    void installBridges (ProLink::Session& session, bool rackAttached);
    void pause (Relay& relayState, double seconds);

    /** A line of the program's log about the link. */
    static void logLine (const juce::String& text);

    bool started = false; // message thread only

    JUCE_DECLARE_NON_COPYABLE (ProLinkClient)
};
