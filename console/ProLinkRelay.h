#pragma once

#include "console/ProLinkClient.h"
#include "console/ProLinkFrames.h"
#include "console/ProLinkSocket.h"

#include <cstdint>

/** What the link thread keeps beyond one link, and what the relay reads of it. */
struct ProLinkClient::LinkValues
{
    juce::String identity;          // the link identity text
    juce::String consoleName;       // from the last console hello
    juce::MemoryBlock consoleHello; // the last console hello, as received
    uint32_t consoleScope = 0;      // interface of the last console reached over IPv6
    bool linkUp = false;
};

/** The relay that lets one rack application reach the console through us: it listens for the
    rack, answers its discovery probes in the console's name, hands it the console's hello and
    carries its frames. Runs on the link thread only. */
class ProLinkClient::Relay
{
public:
    Relay (ProLinkClient& clientToUse, LinkValues& valuesToUse)
        : client (clientToUse)
        , values (valuesToUse)
    {
    }

    bool hasListener() const { return listener.isOpen(); }
    bool hasRackHello() const { return rackHello.getSize() > 0; }
    size_t rackHelloSize() const { return rackHello.getSize(); }
    const juce::MemoryBlock& storedRackHello() const { return rackHello; }
    const juce::String& storedRackName() const { return rackNameFromHello; }

    /** Opens the listener (on port 667, else any) and the discovery socket. */
    void open();
    void closeAll();
    void dropRack();

    /** Sends to the rack, if one is connected. False when the send stopped early. */
    bool sendToRack (const juce::MemoryBlock& bytes) const;

    /** What the rack said while no console heard it, taken out of the relay. */
    juce::MemoryBlock takePending();

    /** Waits at most 100 ms for the console socket (if given) and the relay's sockets, and
        serves the relay. True when the console socket is ready to be read. */
    bool step (const ProLink::Socket* console, bool relaying);

private:
    static ProLink::Socket openListener (int portToTry);
    static ProLink::Socket openDiscovery();
    void answerProbe();
    void acceptRack();

    /** Reads what the rack sent. False when the rack is gone. */
    bool readRack (const ProLink::Socket* console);

    void rackGone();
    void setClientRackName (const juce::String& name);

    ProLinkClient& client;
    LinkValues& values;

    ProLink::Socket listener;
    ProLink::Socket discovery;
    ProLink::Socket rack;
    int port = 0;
    uint8_t rackAddress[ProLink::announcementAddressSize]{};
    ProLink::FrameReader reader;
    juce::MemoryBlock rackHello;
    juce::String rackNameFromHello;
    juce::MemoryBlock pending;
    double lastKeepAlive = 0.0;
};
