/*
 * Lists and opens MIDI devices from two backends behind the Input and Output interfaces: JACK
 * ports through JackMidi, ALSA sequencer devices through JUCE. Listing joins both backends'
 * results, while opening picks one backend from the identifier. JUCE devices are wrapped in small
 * adapters, which restamp incoming messages and check the size of outgoing ones. The sequencer's
 * presence is tested again on every call, so nothing is remembered between calls.
 */
#include "platform/MidiDevices.h"

#include "platform/JackMidi.h"
#include "platform/MonotonicClock.h"

namespace MidiDevices
{
    namespace
    {
        // An ALSA sequencer device through JUCE. JUCE stamps messages in seconds of its
        // millisecond counter; they are restamped on the monotonic clock at arrival.
        class SequencerInput final : public Input,
                                     private juce::MidiInputCallback
        {
        public:
            SequencerInput (const juce::String& identifier, InputCallback& receiver)
                : callback (receiver)
            {
                // A failed open leaves input null, and start, stop and getDeviceInfo dereference
                // it unchecked; openInput therefore hands out only objects whose isOpen is true.
                input = juce::MidiInput::openDevice (identifier, this);
            }

            // Closes the device while callback and the rest of this object still exist, since the
            // device holds `this` as its receiver.
            ~SequencerInput() override { input.reset(); }

            bool isOpen() const noexcept { return input != nullptr; }

            void start() override { input->start(); }
            void stop() override { input->stop(); }
            juce::MidiDeviceInfo getDeviceInfo() const override { return input->getDeviceInfo(); }

        private:
            void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
            {
                // The message arrives const, so the new time goes on a copy; the receiver gets
                // this wrapper as the source, not JUCE's device.
                auto stamped = message;
                stamped.setTimeStamp (MonotonicClock::seconds());
                callback.handleIncomingMidiMessage (*this, stamped);
            }

            InputCallback& callback;
            std::unique_ptr<juce::MidiInput> input;
        };

        class SequencerOutput final : public Output
        {
        public:
            explicit SequencerOutput (std::unique_ptr<juce::MidiOutput> device)
                : output (std::move (device))
            {
            }

            bool sendMessageNow (const juce::MidiMessage& message) override
            {
                const auto size = message.getRawDataSize();

                // The limit is inclusive: 1024 bytes pass, 1025 are refused.
                if (size <= 0 || size > maxMessageBytes)
                    return false;

                output->sendMessageNow (message);
                // JUCE's send returns nothing, so true means handed over, not delivered.
                return true;
            }

            juce::MidiDeviceInfo getDeviceInfo() const override { return output->getDeviceInfo(); }

        private:
            std::unique_ptr<juce::MidiOutput> output;
        };

        bool hasSequencer()
        {
            return juce::File ("/dev/snd/seq").exists();
        }
    } // namespace

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs()
    {
        auto devices = JackMidi::listInputs();

        if (hasSequencer())
            devices.addArray (juce::MidiInput::getAvailableDevices());

        return devices;
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs()
    {
        auto devices = JackMidi::listOutputs();

        if (hasSequencer())
            devices.addArray (juce::MidiOutput::getAvailableDevices());

        return devices;
    }

    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback* callback)
    {
        if (callback == nullptr || identifier.isEmpty())
            return {};

        // Tested before the sequencer check, so that JACK ports open on a system without a
        // sequencer.
        if (JackMidi::isJackIdentifier (identifier))
            return JackMidi::openInput (identifier, *callback);

        if (! hasSequencer())
            return {};

        auto input = std::make_unique<SequencerInput> (identifier, *callback);
        return input->isOpen() ? std::move (input) : nullptr;
    }

    std::unique_ptr<Output> openOutput (const juce::String& identifier)
    {
        if (identifier.isEmpty())
            return {};

        if (JackMidi::isJackIdentifier (identifier))
            return JackMidi::openOutput (identifier);

        if (! hasSequencer())
            return {};

        // Only a non-null device is wrapped, so SequencerOutput can use its pointer unchecked.
        if (auto device = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<SequencerOutput> (std::move (device));

        return {};
    }
} // namespace MidiDevices
