#pragma once

#include "console/ProLinkClient.h"
#include "ui/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class HostController;

/** The console-link panel: switches the link to the console on and off and shows its state,
    chooses the network adapter the console is on, and switches the relay through which a rack
    application reaches the console, with the rack it carries.

    It reads the link and the controller at every change message of either, so it follows the
    link as it goes off, looks, connects and connects again, also while its window is hidden.
    Its header drags the window; its close button hides it. Message thread only.
*/
class ProLinkComponent : public juce::Component,
                         public juce::ChangeListener
{
public:
    /** A combo box that runs onOpen before its list opens, so the list is always current. */
    class AdapterBox : public juce::ComboBox
    {
    public:
        void showPopup() override;

        std::function<void()> onOpen;
    };

    explicit ProLinkComponent (HostController& controller);
    ~ProLinkComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Sets the switches, the status line and the rack line from the link as it is now. */
    void refresh();

    /** Lists the adapters again, keeping a remembered adapter that is gone as "(not connected)",
        and selects the remembered one ("All network adapters" when none is). */
    void fillAdapters();

    /** The header band the window is dragged by, and the close button's row. */
    static constexpr int headerHeight = 64;

    std::function<void()> onClose;
    HostController& controller;
    SymbolButton closeButton{ "xmark", 15.0f, true };
    juce::ComponentDragger windowDragger;
    bool draggingWindow = false;
    juce::Label descriptionLabel;
    juce::Label statusLabel;
    juce::Label adapterLabel;
    juce::Label rackLabel;
    juce::ToggleButton followButton;
    juce::ToggleButton relayButton;
    AdapterBox adapterBox;
    std::vector<ProLinkClient::NetworkInterface> adapters; // behind the box's items from id 2 on

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProLinkComponent)
};

/** The console-link window ("ProLink compatibility"): a small floating window without a title
    bar around a ProLinkComponent. At most one exists; closing only hides it. */
namespace ProLinkWindow
{
    /** Builds the window the first time; shows it, in front and with the keyboard focus, in
        every case. */
    void show (HostController& controller);

    /** Destroys the window, when there is one: at shut-down and when the controls get locked.
        The next show builds a new one. */
    void closeNow();

    /** The window, or null when none exists (hidden or not). */
    juce::DocumentWindow* current();
} // namespace ProLinkWindow
