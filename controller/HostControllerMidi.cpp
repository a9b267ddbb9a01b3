#include "controller/HostController.h"

void HostController::handlePluginMidi (const juce::String&, const juce::MidiMessage&)
{
}
