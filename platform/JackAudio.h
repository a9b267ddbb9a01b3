#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <jack/jack.h>

#include <functional>
#include <memory>

/** The program's audio devices on a JACK server, and the one door through which any JACK client
    of this process is opened and closed.

    A device is a client of the server ("system", or any other client with ports, is listed as a
    device). The device type names devices, channels and the program's ports (in_N, out_N) like
    JUCE's own JACK type, but a device's channels are the ones opened, each keeping its number
    whatever JACK's connections are (JackAudioDevice), and it survives the server going away
    under it: libjack frees every client of the process on the next client
    open after a server has died, and a client that is closed, or a port that is looked at,
    after that is a crash. So every open and close here holds one lock, a device whose server
    has gone closes its client before any other is opened, and nothing runs inside a libjack
    thread but setting a flag (libjack may cancel its threads at any point where they block).
*/
namespace JackAudio
{
    /** Names the program's client on the server (JACK makes a second one "<name>-01"); its
        listings use a short-lived client "<name> scan". The product's names live above this
        layer, so the program (and a test program) gives it once, before any device is listed. */
    void setClientName (const juce::String& name);

    /** The name given to setClientName. */
    juce::String clientName();

    /** The "JACK" device type. Its listing opens a short-lived client of its own for the purpose;
        a device opens the program's client only when it is opened. */
    std::unique_ptr<juce::AudioIODeviceType> createDeviceType();

    /** While on, a device type made by createDeviceType looks at the server every half second
        on the message thread and calls its listeners' audioDeviceListChanged when the devices
        it lists change (a server that went away and came back, a client with ports that came or
        went), and once at the first look. Off by default; a type of another kind is left alone.
        Message thread. */
    void watchServer (juce::AudioIODeviceType& type, bool on);

    /** Opens a client on the server JACK_DEFAULT_SERVER names, or on serverName when given;
        never starts a server. Null when none runs. Any thread but a JACK callback. */
    jack_client_t* openClient (const juce::String& name, jack_status_t* status = nullptr, const juce::String& serverName = {});

    /** Closes a client made by openClient. Any thread but a JACK callback. */
    void closeClient (jack_client_t* client);

    /** Runs work that may open or close JACK clients of this process behind the layer's back
        (an ALSA device that is the ALSA JACK plugin's PCM), with the care the layer gives its
        own opens: under its lock, a client of ours whose server has gone is closed first, and
        one that libjack freed meanwhile is forgotten. Any thread but a JACK callback. */
    void aroundForeignClients (const std::function<void()>& work);

    /** The names in a list libjack made (jack_get_ports, jack_port_get_connections...), which
        it frees; empty for none. */
    juce::StringArray takePortNames (const char** names);
} // namespace JackAudio
