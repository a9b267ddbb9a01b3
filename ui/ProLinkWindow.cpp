/*
 * Builds a floating panel that shows and steers the controller's console link. User actions go
 * straight from the controls' callbacks to the link. State comes back the other way: a change
 * message from the link or the controller runs a full refresh, which copies the link's fields
 * under its lock and rewrites the labels and switches. Controls are set from code without
 * notification, so showing a state does not count as a user's choice. A single window, held at
 * file scope, owns the panel; it refers to the controller throughout, so it has to be destroyed
 * before the controller is.
 */
#include "ui/ProLinkWindow.h"

#include "base/Localisation.h"
#include "controller/HostController.h"
#include "platform/Native.h"
#include "ui/Theme.h"

#include <algorithm>
#include <memory>
#include <sstream>

namespace
{
    // Used twice, for the panel's own size and for centring the window, so both follow a change
    // here.
    constexpr int panelWidth = 520;
    constexpr int panelHeight = 270;

    /** A tempo as a stream writes a double by default: at most six significant digits, no
        trailing zeros (120, 128.5). */
    juce::String streamed (double value)
    {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    void setUpLabel (juce::Label& label, juce::Colour colour)
    {
        label.setFont (Theme::font (12.0f));
        label.setColour (juce::Label::textColourId, colour);
        label.setBorderSize (juce::BorderSize<int> (0));
    }

    void setUpSwitch (juce::ToggleButton& button, const juce::String& tooltip)
    {
        button.setColour (juce::ToggleButton::textColourId, Theme::textPrimary);
        button.setColour (juce::ToggleButton::tickColourId, Theme::accent);
        button.setTooltip (tooltip);
    }

    // The last constructor argument keeps the window off the desktop, so that show can add it
    // itself and then adjust the native window.
    class Window : public juce::DocumentWindow
    {
    public:
        explicit Window (HostController& controller)
            : juce::DocumentWindow (juce::translate ("ProLink compatibility"), Theme::background, juce::DocumentWindow::allButtons, false)
        {
            setUsingNativeTitleBar (true);
            setAlwaysOnTop (true);

            auto panel = std::make_unique<ProLinkComponent> (controller);
            // The raw this is sound because the window owns the panel, so the callback cannot
            // outlive what it hides.
            panel->onClose = [this]
            { setVisible (false); };
            // Ownership passes to the window here. The true makes the window take its size from
            // the panel, which the panel's constructor has already set.
            setContentOwned (panel.release(), true);
            setResizable (false, false);
        }

        void closeButtonPressed() override
        {
            setVisible (false);
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

    std::unique_ptr<Window> window;
} // namespace

//==============================================================================
void ProLinkComponent::AdapterBox::showPopup()
{
    if (onOpen)
        onOpen();

    juce::ComboBox::showPopup();
}

ProLinkComponent::ProLinkComponent (HostController& c)
    : controller (c)
{
    // The callbacks below capture this reference. It names the controller's link, not a local
    // object, so it remains valid after the constructor for as long as the controller lives.
    auto& link = controller.proLink;

    closeButton.semibold = true;
    closeButton.setTooltip (juce::translate ("Close"));
    closeButton.setTitle (juce::translate ("Close"));
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };

    setUpLabel (descriptionLabel, Theme::textSecondary);
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    descriptionLabel.setMinimumHorizontalScale (1.0f); // wrapped onto its two lines, not squeezed onto one
    descriptionLabel.setText (juce::translate ("A ProLink console recalls the snapshots by their place in the list, as it would a plugin rack's, and its tap tempo goes to the plugins."),
                              juce::dontSendNotification);
    setUpLabel (statusLabel, Theme::textTertiary);
    setUpLabel (adapterLabel, Theme::textSecondary);
    adapterLabel.setText (juce::translate ("Adapter"), juce::dontSendNotification);
    setUpLabel (rackLabel, Theme::textTertiary);

    followButton.setButtonText (juce::translate ("Follow the console"));
    setUpSwitch (followButton, juce::translate ("The console recalls these snapshots by their place in the list, as it would a plugin rack's, and its tap tempo goes to the plugins"));
    relayButton.setButtonText (juce::translate ("Rack through QUENORA"));
    setUpSwitch (relayButton, juce::translate ("The console takes one plugin rack at a time. With this on, the rack application connects to QUENORA as it would to the console - choose the port ending in (QUENORA) in the rack application - and QUENORA passes everything on, following along"));

    // The button has already flipped when onClick runs, so the toggle state read here is the new
    // one.
    followButton.onClick = [this, &link]
    { link.setEnabled (followButton.getToggleState()); };
    // The client compares before it wakes its thread and tells the application.
    relayButton.onClick = [this, &link]
    { link.setRelay (relayButton.getToggleState()); };

    adapterBox.setTooltip (juce::translate ("The network adapter the console is on - the one the audio network or the console's network is plugged into"));
    adapterBox.onOpen = [this]
    { fillAdapters(); };
    adapterBox.onChange = [this, &link]
    {
        // Id 1 stands for all adapters and id i + 2 for adapters[i]: id 3 gives index 1. Id 1, or
        // 0 when nothing is selected, falls through to the empty name, which means no particular
        // adapter.
        const auto id = adapterBox.getSelectedId();
        const auto index = id - 2;

        if (id > 1 && index < (int) adapters.size())
            link.setNetworkInterface (adapters[(size_t) index].name);
        else
            link.setNetworkInterface ({});
    };
    // onChange is already set at this point, but filling selects without notification, so opening
    // the panel does not write the setting back to the link.
    fillAdapters();

    for (auto* child : std::initializer_list<juce::Component*>{ &closeButton, &descriptionLabel, &statusLabel, &adapterLabel, &rackLabel, &followButton, &relayButton, &adapterBox })
        addAndMakeVisible (child);

    link.addChangeListener (this);
    controller.addChangeListener (this);
    setSize (panelWidth, panelHeight);
    // Change messages tell only of later changes, so the first state has to be read here.
    refresh();
}

ProLinkComponent::~ProLinkComponent()
{
    // Both broadcasters keep a plain pointer to this panel and would call a destroyed object if it
    // stayed registered.
    controller.proLink.removeChangeListener (this);
    controller.removeChangeListener (this);
}

void ProLinkComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

//==============================================================================
void ProLinkComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto header = juce::jmin (h, headerHeight);

    auto closeX = 16;

    // Below a width of 70 the button no longer fits between its 16-pixel margins, and half the
    // shortfall is taken off its x to keep it centred. At width 60 the shortfall is 10, x becomes
    // 11, and the button's middle is at 30.
    if (w - 32 < 38)
        closeX -= (38 - (w - 32)) / 2;

    closeButton.setBounds (closeX, (header - 34) / 2, 38, 34);

    // At 520 x 270 the body is 480 x 206. The four rows and three gaps take 154 of that height,
    // leaving 52 free at the bottom.
    juce::Rectangle<int> body (20, headerHeight, juce::jmax (w - 40, 0), juce::jmax (h - headerHeight, 0));

    descriptionLabel.setBounds (body.removeFromTop (34));
    body.removeFromTop (14);

    auto row = body.removeFromTop (26);
    // The status label gets what the switch and the gap leave: 480 - 190 - 8 = 282 pixels at the
    // normal width.
    followButton.setBounds (row.removeFromLeft (juce::jmin (body.getWidth(), 190)));
    row.removeFromLeft (8);
    statusLabel.setBounds (row);
    body.removeFromTop (14);

    row = body.removeFromTop (26);
    adapterLabel.setBounds (row.removeFromLeft (64));
    adapterBox.setBounds (row);
    body.removeFromTop (14);

    row = body.removeFromTop (26);
    relayButton.setBounds (row.removeFromLeft (juce::jmin (body.getWidth(), 220)));
    row.removeFromLeft (8);
    rackLabel.setBounds (row);
}

void ProLinkComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);
    g.setColour (Theme::textPrimary);
    g.setFont (Theme::font (17.0f, true));
    g.drawText (juce::translate ("ProLink compatibility"),
                juce::Rectangle<int> (68, 0, juce::jmax (getWidth() - 68, 0), juce::jmin (getHeight(), headerHeight)),
                juce::Justification::centredLeft,
                true);
}

void ProLinkComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto inHeader = e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < juce::jmin (getHeight(), headerHeight);
    auto* top = getTopLevelComponent();
    // Remembers where the press began, so a drag started in the body never moves the window, while
    // one started in the header goes on after the pointer leaves it.
    draggingWindow = inHeader && top != nullptr;

    // The dragger moves the top-level window, so it needs the position in that window's
    // coordinates, not the panel's.
    if (draggingWindow)
        windowDragger.startDraggingComponent (top, e.getEventRelativeTo (top));
}

void ProLinkComponent::mouseDrag (const juce::MouseEvent& e)
{
    auto* top = getTopLevelComponent();

    if (draggingWindow && top != nullptr)
        windowDragger.dragComponent (top, e.getEventRelativeTo (top), nullptr);
}

//==============================================================================
void ProLinkComponent::refresh()
{
    auto& link = controller.proLink;
    followButton.setToggleState (link.enabled.load(), juce::dontSendNotification);

    ProLinkClient::State state;
    juce::String detail, session, rack;
    {
        // Copies the four fields in one go so that they belong together, and lets go of the lock
        // before any text is built or label touched.
        const juce::ScopedLock sl (link.lock);
        state = link.currentState;
        detail = link.detail;
        session = link.consoleSession;
        rack = link.rackName;
    }

    juce::String status;
    auto colour = Theme::textTertiary;

    switch (state)
    {
        case ProLinkClient::State::off:
            status = juce::translate ("off");
            break;

        case ProLinkClient::State::looking:
            status = juce::translate ("looking for the console...");
            colour = Theme::warning;
            break;

        case ProLinkClient::State::connecting:
            status = juce::translate ("connecting...");
            colour = Theme::warning;
            break;

        case ProLinkClient::State::connected:
        {
            // With detail "Desk", a tempo of 128.5 and session "Show", the line reads "Desk, 128.5
            // BPM - Show", before any Touch and Turn part.
            status = trf ("%1, %2 BPM", detail, streamed (HostController::appTempo()));

            if (session.isNotEmpty())
                status << " - " << session;

            juce::String target;

            if (auto* instance = controller.runningInstance (controller.touchPluginId))
            {
                const auto& parameters = instance->getParameters();

                // The stored index is checked against the parameters of the instance found now.
                // Without an instance, or with an index outside 0 to size - 1, target stays empty
                // and the part is left out.
                if (juce::isPositiveAndBelow (controller.touchParameter, parameters.size()))
                    target = instance->getName() + ": " + parameters[controller.touchParameter]->getName (40);
            }

            if (target.isNotEmpty())
                status << " - " << trf ("Touch and Turn: %1", target);

            colour = Theme::textPrimary;
            break;
        }
    }

    statusLabel.setText (status, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);

    const auto relayOn = link.relay.load();
    relayButton.setToggleState (relayOn, juce::dontSendNotification);

    // Stays empty while the relay is off, even if a rack name is still set, which clears the
    // label.
    juce::String rackLine;

    if (relayOn)
        rackLine = rack.isNotEmpty() ? trf ("%1 connected", rack) : juce::translate ("no rack connected");

    rackLabel.setText (rackLine, juce::dontSendNotification);
    rackLabel.setColour (juce::Label::textColourId, rack.isNotEmpty() ? Theme::textPrimary : Theme::textTertiary);
}

void ProLinkComponent::fillAdapters()
{
    juce::String remembered;
    {
        const juce::ScopedLock sl (controller.proLink.lock);
        // Only the copy is made under the lock; the adapters are listed after it is released.
        remembered = controller.proLink.networkInterface;
    }

    adapters = ProLinkClient::availableInterfaces();

    const auto known = std::any_of (adapters.begin(), adapters.end(), [&] (const auto& a)
                                    { return a.name == remembered; });

    // Added at the end, so the ids of the present adapters do not move: with two present, they
    // have ids 2 and 3 and the missing one gets 4.
    if (remembered.isNotEmpty() && ! known)
        adapters.push_back ({ remembered, trf ("%1 (not connected)", remembered) });

    // With a notification, clearing could run onChange with nothing selected, and that would
    // replace the remembered adapter with the empty name.
    adapterBox.clear (juce::dontSendNotification);
    adapterBox.addItem (juce::translate ("All network adapters"), 1);
    auto selected = 1;

    for (size_t i = 0; i < adapters.size(); ++i)
    {
        const auto id = (int) i + 2;

        // An adapter without a label gets no item but still uses up its id, so id - 2 remains the
        // right index for those after it.
        if (adapters[i].label.isNotEmpty())
            adapterBox.addItem (adapters[i].label, id);

        if (remembered.isNotEmpty() && adapters[i].name == remembered)
            selected = id;
    }

    adapterBox.setSelectedId (selected, juce::dontSendNotification);
}

//==============================================================================
void ProLinkWindow::show (HostController& controller)
{
    if (window == nullptr)
    {
        // The adapter list is a pop-up menu, which the window manager's confirmations of the
        // window's place would otherwise close.
        Native::keepMenusOpen();
        window = std::make_unique<Window> (controller);
        // Creates the native window, which has to exist before the title bar and floating calls
        // can act on it.
        window->addToDesktop (window->getDesktopWindowStyleFlags());
        Native::hideTitleBar (*window, false);
        Native::floatOverFullScreen (*window);
        window->centreWithSize (panelWidth, panelHeight);
        window->setVisible (true);
    }

    // Runs on every show, so a window that was only hidden is set to float again before it
    // reappears.
    Native::floatOverFullScreen (*window);
    window->setVisible (true);
    window->toFront (true);
}

void ProLinkWindow::closeNow()
{
    // Destroys the panel too, whose destructor unregisters from the controller and its link, so
    // this must run while the controller still exists. With no window it does nothing.
    window.reset();
}

juce::DocumentWindow* ProLinkWindow::current()
{
    // The caller gets a plain pointer without ownership, which dangles once closeNow has run.
    return window.get();
}
