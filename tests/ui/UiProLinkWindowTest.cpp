#include "controller/HostController.h"
#include "core/HostPlayHead.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/ProLinkPeers.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"
#include "tests/ui/CarriedLanguages.h"
#include "tests/ui/OpenMenus.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/ProLinkWindow.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

using namespace ProLinkPeers;
using State = ProLinkClient::State;

namespace
{
    juce::MemoryBlock request (const juce::String& command, std::vector<ProLink::Argument> arguments)
    {
        return ProLink::frame (ProLink::FrameType::message, ProLink::encode ({ "/desk.example/remote/" + command, std::move (arguments) }));
    }

    /** The real controller, its link pointed at a console of our own on [::1] in a network of
        the test's own, and the console-link window over them. */
    class UiProLinkWindow : public ::testing::Test
    {
    protected:
        PrivateNetwork network;
        TempHome home;
        Listener console;
        HostController controller;
        const juce::String consoleName = juce::CharPointer_UTF8 ("Desk \xe2\x98\x83 <&> \"A\"");
        juce::MemoryBlock consoleHello = ProLink::makeHello (juce::Uuid(), consoleName);
        Connection link;
        int relayCalls = 0;

        void SetUp() override
        {
            ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
            ASSERT_GT (console.port(), 0);
            controller.proLink.onRelayChanged = [this] (bool)
            { ++relayCalls; };
            pointAtConsole();
            HostPlayHead::shared().bpm = 120.0;
        }

        void TearDown() override
        {
            ProLinkWindow::closeNow();
            controller.proLink.setEnabled (false);
            deliverPosted();
        }

        void pointAtConsole()
        {
            const juce::ScopedLock sl (controller.proLink.lock);
            controller.proLink.consoleAddress = "[::1]:" + juce::String (console.port());
        }

        ProLinkComponent& panel()
        {
            auto* window = ProLinkWindow::current();
            EXPECT_NE (window, nullptr);
            return *dynamic_cast<ProLinkComponent*> (window->getContentComponent());
        }

        ProLinkComponent& showPanel()
        {
            ProLinkWindow::show (controller);
            EXPECT_TRUE (waitUntilSettled (*ProLinkWindow::current()));
            return panel();
        }

        /** Accepts the link, greets it as the console and waits until the client says so. */
        void greet()
        {
            link = console.accept (5000);
            ASSERT_TRUE (link.isOpen());
            ASSERT_TRUE (link.send (consoleHello));
            ASSERT_TRUE (dispatchUntil ([this]
                                        { return controller.proLink.state() == State::connected; }));
        }

        /** Waits (pumping) until the status line reads the text in the colour. */
        ::testing::AssertionResult statusReads (const juce::String& text, juce::Colour colour)
        {
            auto& p = panel();

            if (dispatchUntil ([&]
                               { return p.statusLabel.getText() == text && p.statusLabel.findColour (juce::Label::textColourId) == colour; },
                               8000))
                return ::testing::AssertionSuccess();

            return ::testing::AssertionFailure() << "status \"" << p.statusLabel.getText() << "\", wanted \"" << text << "\"";
        }

        int relayPort()
        {
            int port = 0;
            dispatchUntil ([&]
                           {
                               const auto ports = listeningPorts (console.port());
                               port = ports.size() == 1 ? ports.front() : 0;
                               return port != 0; },
                           5000);
            return port;
        }
    };
} // namespace

TEST_F (UiProLinkWindow, OneWindowUndecoratedOnTopHiddenByItsCloseButtonAndRebuiltAfterCloseNow)
{
    ProLinkWindow::show (controller);
    auto* window = ProLinkWindow::current();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (waitUntilSettled (*window));

    ProLinkWindow::show (controller);
    EXPECT_EQ (ProLinkWindow::current(), window);

    int titled = 0;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        titled += desktop.getComponent (i)->getName() == "ProLink compatibility" ? 1 : 0;

    EXPECT_EQ (titled, 1);
    EXPECT_FALSE (window->isResizable());
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_EQ (panel().getLocalBounds(), juce::Rectangle<int> (0, 0, 520, 270));

    const auto area = desktop.getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_TRUE (ScreenTest::waitForWindow (*window, [&] (const ScreenTest::WindowInfo& info)
                                            { return info.bounds.getWidth() == 520 && info.bounds.getHeight() == 270
                                                     && std::abs (info.bounds.getCentreX() - area.getCentreX()) <= 1
                                                     && info.hasState ("_NET_WM_STATE_ABOVE"); }));

    // The header's close button hides the window; the next show brings back the same one.
    auto& p = panel();
    EXPECT_EQ (p.closeButton.getBounds(), juce::Rectangle<int> (16, 15, 38, 34));
    EXPECT_EQ (p.closeButton.getTooltip(), "Close");
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (p.closeButton)));
    ASSERT_TRUE (ScreenTest::waitForWindow (*window, [] (const ScreenTest::WindowInfo& info)
                                            { return ! info.viewable; }));
    EXPECT_EQ (ProLinkWindow::current(), window);

    ProLinkWindow::show (controller);
    EXPECT_EQ (ProLinkWindow::current(), window);
    ASSERT_TRUE (ScreenTest::waitForWindow (*window, [] (const ScreenTest::WindowInfo& info)
                                            { return info.viewable; }));

    // At shut-down and on lock the window goes; the next show builds a new one.
    juce::Component::SafePointer<juce::Component> old (window);
    ProLinkWindow::closeNow();
    EXPECT_EQ (old.getComponent(), nullptr);
    EXPECT_EQ (ProLinkWindow::current(), nullptr);
    ProLinkWindow::show (controller);
    EXPECT_NE (ProLinkWindow::current(), nullptr);
}

TEST_F (UiProLinkWindow, LaysOutAndDrawsItsTitleAndIsDraggedByItsHeaderOnly)
{
    auto& p = showPanel();
    auto* window = ProLinkWindow::current();

    EXPECT_EQ (p.descriptionLabel.getBounds(), juce::Rectangle<int> (20, 64, 480, 34));
    EXPECT_EQ (p.followButton.getBounds(), juce::Rectangle<int> (20, 112, 190, 26));
    EXPECT_EQ (p.statusLabel.getBounds(), juce::Rectangle<int> (218, 112, 282, 26));
    EXPECT_EQ (p.adapterLabel.getBounds(), juce::Rectangle<int> (20, 152, 64, 26));
    EXPECT_EQ (p.adapterBox.getBounds(), juce::Rectangle<int> (84, 152, 416, 26));
    EXPECT_EQ (p.relayButton.getBounds(), juce::Rectangle<int> (20, 192, 220, 26));
    EXPECT_EQ (p.rackLabel.getBounds(), juce::Rectangle<int> (248, 192, 252, 26));

    // The title's bold ink left-aligned from x 68 in the header band, nothing right of it.
    const auto titleInk = Theme::background.overlaidWith (Theme::textPrimary);
    ASSERT_TRUE (ScreenTest::waitUntil ("the title", [&] (const ScreenTest::Screenshot& shot)
                                        {
                                            const auto ink = shot.boundsOf (titleInk, 30, juce::Rectangle<int> (ScreenTest::onScreen (p, juce::Point<int> (60, 0)), ScreenTest::onScreen (p, juce::Point<int> (520, 64))));
                                            const auto left = ScreenTest::onScreen (p, juce::Point<int> (68, 0)).x;
                                            return ! ink.isEmpty() && ink.getX() >= left && ink.getX() <= left + 3; }));

    // A press lower down does not move the window.
    const auto start = window->getScreenPosition();
    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (p, juce::Point<int> (300, 250)), ScreenTest::onScreen (p, juce::Point<int> (360, 290))));
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (window->getScreenPosition(), start);

    // A drag in the header moves it by the pointer's way.
    ASSERT_TRUE (ScreenTest::drag (ScreenTest::onScreen (p, juce::Point<int> (300, 30)), ScreenTest::onScreen (p, juce::Point<int> (240, 90))));
    ASSERT_TRUE (ScreenTest::waitForWindow (*window, [&] (const ScreenTest::WindowInfo& info)
                                            { return info.bounds.getPosition() == start + juce::Point<int> (-60, 60); }));
}

TEST_F (UiProLinkWindow, StatusLineFollowsTheLinkOffLookingConnectingAndConnected)
{
    auto& p = showPanel();
    EXPECT_TRUE (statusReads ("off", Theme::textTertiary));
    EXPECT_FALSE (p.followButton.getToggleState());

    // Without a fixed address the link looks for a console that this network does not have.
    {
        const juce::ScopedLock sl (controller.proLink.lock);
        controller.proLink.consoleAddress.clear();
    }

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (p.followButton, juce::Point<int> (10, 13))));
    ASSERT_TRUE (dispatchUntil ([this]
                                { return controller.proLink.enabled.load(); }));
    EXPECT_TRUE (statusReads ("looking for the console...", Theme::warning));
    EXPECT_TRUE (p.followButton.getToggleState());

    // At the console's address: connecting until its hello arrives, then connected.
    controller.proLink.setEnabled (false);
    EXPECT_TRUE (statusReads ("off", Theme::textTertiary));
    EXPECT_FALSE (p.followButton.getToggleState());
    pointAtConsole();
    controller.proLink.setEnabled (true);
    link = console.accept (5000);
    ASSERT_TRUE (link.isOpen());
    EXPECT_TRUE (statusReads ("connecting...", Theme::warning));

    ASSERT_TRUE (link.send (consoleHello));
    EXPECT_TRUE (statusReads (consoleName + ", 120 BPM", Theme::textPrimary));

    // The tempo as a stream writes it, and the session the console saved.
    controller.setTempo (128.5);
    EXPECT_TRUE (statusReads (consoleName + ", 128.5 BPM", Theme::textPrimary));

    const juce::String session = juce::CharPointer_UTF8 ("Show \xc3\xa9t\xc3\xa9 / 2");
    ASSERT_TRUE (link.send (request ("SaveSession", { 1, session })));
    EXPECT_TRUE (statusReads (consoleName + ", 128.5 BPM - " + session, Theme::textPrimary));

    // The warning colour on screen while connecting, the primary ink once connected.
    const auto primaryInk = Theme::background.overlaidWith (Theme::textPrimary);
    EXPECT_TRUE (ScreenTest::waitUntil ("the status in the primary colour", [&] (const ScreenTest::Screenshot& shot)
                                        { return shot.count (primaryInk, 40, juce::Rectangle<int> (ScreenTest::onScreen (p.statusLabel, juce::Point<int> (0, 0)), ScreenTest::onScreen (p.statusLabel, juce::Point<int> (p.statusLabel.getWidth(), p.statusLabel.getHeight())))) > 20; }));

    // Clicking the switch off switches the link off (a point beside the first click's: a move
    // to where the pointer already is would wait for a motion that never comes).
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (p.followButton, juce::Point<int> (12, 14))));
    EXPECT_TRUE (dispatchUntil ([this]
                                { return ! controller.proLink.enabled.load(); }));
    EXPECT_TRUE (statusReads ("off", Theme::textTertiary));
}

TEST_F (UiProLinkWindow, StatusLineNamesTheTouchAndTurnTargetOfARunningPlugin)
{
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    TestPlugins::install (TestPlugins::Plugin::gain);
    ASSERT_TRUE (ControllerOnJack::useServer (controller));
    ControllerOnJack::route (controller, 0, 0, 0);
    const auto id = ControllerOnJack::addPlugin (controller, 0, TestPlugins::Plugin::gain).uid;
    ASSERT_TRUE (ControllerOnJack::startAndSettle (controller));

    auto* instance = controller.runningInstance (id);
    ASSERT_NE (instance, nullptr);
    const auto target = instance->getName() + ": " + instance->getParameters()[0]->getName (40);

    showPanel();
    controller.proLink.setEnabled (true);
    greet();
    EXPECT_TRUE (statusReads (consoleName + ", 120 BPM", Theme::textPrimary));

    controller.touchPluginId = id;
    controller.touchParameter = 0;
    controller.changed (HostController::Change::display);
    EXPECT_TRUE (statusReads (consoleName + ", 120 BPM - Touch and Turn: " + target, Theme::textPrimary));

    // A parameter index the plugin does not have names nothing.
    controller.touchParameter = instance->getParameters().size();
    controller.changed (HostController::Change::display);
    EXPECT_TRUE (statusReads (consoleName + ", 120 BPM", Theme::textPrimary));
    controller.stop();
}

TEST_F (UiProLinkWindow, RackLineShowsTheRackThroughTheRelayAndTheRelaySwitchFollowsTheClient)
{
    auto& p = showPanel();
    EXPECT_TRUE (p.relayButton.getToggleState());
    EXPECT_EQ (p.rackLabel.getText(), "no rack connected");
    EXPECT_EQ (p.rackLabel.findColour (juce::Label::textColourId), Theme::textTertiary);

    controller.proLink.setEnabled (true);
    greet();

    // A rack of our own on the relay, named with characters of every kind.
    const juce::String rackName = juce::CharPointer_UTF8 ("Rack \xe2\x9c\x93 %1 <b>");
    auto rack = connectTo ("::1", relayPort());
    ASSERT_TRUE (rack.isOpen());
    ASSERT_EQ (rack.readBytes (consoleHello.getSize(), 3000), consoleHello);
    ASSERT_TRUE (rack.send (ProLink::makeHello (juce::Uuid(), rackName)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return p.rackLabel.getText() == rackName + " connected"; }));
    EXPECT_EQ (p.rackLabel.findColour (juce::Label::textColourId), Theme::textPrimary);

    // Off by a real click: the client's relay goes off once, and the line empties although
    // the name is still known.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (p.relayButton, juce::Point<int> (10, 13))));
    ASSERT_TRUE (dispatchUntil ([this]
                                { return ! controller.proLink.relay.load(); }));
    EXPECT_EQ (relayCalls, 1);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return p.rackLabel.getText().isEmpty(); }));
    EXPECT_FALSE (p.relayButton.getToggleState());

    // Switched on elsewhere, the switch follows at the next change message.
    controller.proLink.setRelay (true);
    controller.changed (HostController::Change::display);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return p.relayButton.getToggleState(); }));
    EXPECT_EQ (relayCalls, 2);
}

TEST_F (UiProLinkWindow, AdapterListKeepsARememberedAdapterThatIsGoneAndAllAdaptersSendsAnEmptyName)
{
    controller.proLink.setNetworkInterface ("gone0");
    auto& p = showPanel();

    const auto live = ProLinkClient::availableInterfaces();
    const auto goneId = (int) live.size() + 2;

    juce::StringArray expected{ "All network adapters" };

    for (auto& i : live)
        expected.add (i.label);

    expected.add ("gone0 (not connected)");

    const auto items = [&p]
    {
        juce::StringArray texts;

        for (int i = 0; i < p.adapterBox.getNumItems(); ++i)
            texts.add (p.adapterBox.getItemText (i));

        return texts;
    };

    EXPECT_EQ (items(), expected);
    EXPECT_EQ (p.adapterBox.getSelectedId(), goneId);
    EXPECT_EQ (p.adapterBox.getText(), "gone0 (not connected)");

    // Opening the list lists the adapters again: one remembered meanwhile shows at once.
    controller.proLink.setNetworkInterface ("gone1");
    // JUCE keeps a menu open only while it counts the program as the one in front, which it
    // learns from focus events; a window that the window manager focused while its decorations
    // went may have had its last one taken for a loss. Showing the window again (the menu
    // item's way) gives it the focus as JUCE sees it, and the keys below go to it.
    ASSERT_TRUE (dispatchUntil ([this]
                                {
                                    ProLinkWindow::show (controller);
                                    return juce::Process::isForegroundProcess()
                                           && ScreenTest::activeWindow() == ScreenTest::windowIdOf (*ProLinkWindow::current()); },
                                5000));

    // Opened from the keyboard: a click's release that a loaded machine delivers more than a
    // quarter of a second after the list opened, off the list, closes it again (the framework's
    // rule for menus), which would make the test fail for the machine's sake. The window's
    // focus-in, which the window manager sent when it activated the window, is handled before
    // the box takes the focus: handled after, it would move the focus from the box to the
    // window, and the key would go there.
    ASSERT_TRUE (ScreenTest::handleEventsSentSoFar());
    p.adapterBox.grabKeyboardFocus();
    ASSERT_TRUE (dispatchUntil ([&]
                                { return p.adapterBox.hasKeyboardFocus (false); }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return items().contains ("gone1 (not connected)"); }))
        << "the list did not open; the keyboard focus is on "
        << (juce::Component::getCurrentlyFocusedComponent() != nullptr ? juce::Component::getCurrentlyFocusedComponent()->getName().quoted() : juce::String ("nothing"));
    EXPECT_FALSE (items().contains ("gone0 (not connected)"));
    EXPECT_EQ (p.adapterBox.getText(), "gone1 (not connected)");

    // The open list shows every row.
    juce::Component* menu = nullptr;
    EXPECT_TRUE (dispatchUntil ([&]
                                { return (menu = openMenuWindow()) != nullptr && menu->getNumChildComponents() == expected.size(); }))
        << (menu != nullptr ? menu->getNumChildComponents() : -1) << " rows";
    juce::PopupMenu::dismissAllActiveMenus();

    // "All network adapters" (id 1) sends an empty name.
    p.adapterBox.setSelectedId (1, juce::sendNotificationSync);
    ASSERT_TRUE (dispatchUntil ([this]
                                {
                                    const juce::ScopedLock sl (controller.proLink.lock);
                                    return controller.proLink.networkInterface.isEmpty(); }));
    EXPECT_EQ (p.adapterBox.getSelectedId(), 1);
}

// The switches have fixed widths (190 and 220 px) and draw their text right of the tick box at
// up to 15 px: every language's text fits there without being squeezed.
TEST_F (UiProLinkWindow, SwitchesHoldTheirTextsInEveryLanguage)
{
    for (const auto* code : { "en", "es", "zh" })
    {
        SCOPED_TRACE (code);
        CarriedLanguage language (code);
        ProLinkComponent panel (controller);

        for (auto* button : { &panel.followButton, &panel.relayButton })
        {
            const auto fontSize = juce::jmin (15.0f, (float) button->getHeight() * 0.75f);
            const auto room = button->getWidth() - juce::roundToInt (fontSize * 1.1f) - 10 - 2;
            EXPECT_LE (juce::Font (fontSize).getStringWidthFloat (button->getButtonText()), (float) room) << button->getButtonText();
        }
    }
}
