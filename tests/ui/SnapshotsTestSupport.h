#pragma once

#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/PopupMenuInput.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/ui/DialogLookup.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/ConfirmComponent.h"
#include "ui/ControlLock.h"
#include "ui/SnapshotsWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

/** What the snapshot bar's and the snapshots window's tests share: a controller on a private
    JACK dummy server with the State test plugin on channel 1, whose "Value" is what a snapshot
    keeps, and the windows and menus the tests drive with real input. */
class SnapshotsUiTest : public ::testing::Test
{
protected:
    TempHome home;
    ControllerOnJack::LogLines log;
    std::optional<JackServer> server;
    HostController controller;
    int pluginId = 0;

    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));

        ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));
        ControllerOnJack::route (controller, 0, 0, 0);
        pluginId = ControllerOnJack::addPlugin (controller, 0, TestPlugins::Plugin::state).uid;
        controller.setSnapshotsEnabled (true);
        ASSERT_TRUE (ControllerOnJack::startAndSettle (controller)) << log.text();

        // What the plugin reports while it settles after the start is not a touch: wait until
        // a touch marks the current place.
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.statisticsResetPending == 0.0; }));
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return HostController::now() > controller.snapshotQuietUntil + 0.1; }));
    }

    void TearDown() override
    {
        ControlLock::get().setLocked (false);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        SnapshotsWindow::closeNow();
        deliverPosted();
    }

    /** The running plugin's "Value" as the plugin keeps it in its own state; -1 when it does
        not run. */
    float pluginValue()
    {
        auto* instance = dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (pluginId));

        if (instance == nullptr)
            return -1.0f;

        const auto blob = TestPlugins::pluginState (*instance);
        const auto magicSize = (size_t) std::strlen ("QUENORA-TEST-STATE-1");

        if (blob.getSize() < magicSize + 4)
            return -1.0f;

        juce::MemoryInputStream in (blob, false);
        in.skipNextBytes ((juce::int64) magicSize);
        return in.readFloat();
    }

    void setValue (float normalised)
    {
        ASSERT_TRUE (ControllerOnJack::setParameter (controller, pluginId, "Value", normalised));
    }

    /** Stores the place with the plugin at that value, under a name. */
    void storePlace (int place, float normalised, const juce::String& name = {})
    {
        setValue (normalised);
        controller.storeSnapshot (place, false);
        ASSERT_TRUE (controller.snapshots[(size_t) place].has_value());

        if (name.isNotEmpty())
            controller.renameSnapshot (place, name);
    }

    /** Runs the message loop until the controller's change messages posted so far arrived. */
    static void settle()
    {
        deliverPosted();
        deliverPosted();
    }
};

/** A plain top-level window holding one component, at a place on the screen. */
struct HostWindow : juce::DocumentWindow
{
    HostWindow (const juce::String& title, juce::Component& content, juce::Rectangle<int> bounds)
        : juce::DocumentWindow (title, juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, false);
        setBounds (bounds);
        setVisible (true);
    }
};

/** Clicks at a point. xdotool's synchronous move waits for a motion that never comes when the
    pointer is already there, so the pointer first steps aside. */
inline ::testing::AssertionResult clickAt (juce::Point<int> at, int button = 1)
{
    return ScreenTest::xdotool ({ "mousemove", juce::String (at.x + 2), juce::String (at.y + 1), "mousemove", "--sync", juce::String (at.x), juce::String (at.y), "click", juce::String (button) });
}

using PopupMenuInput::screenArea;

/** The item of an open pop-up menu with that text, once it shows. */
inline juce::Component* findMenuItem (const juce::String& text)
{
    return PopupMenuInput::menuItem (text);
}

/** Waits for the open menu's item with that text. */
inline juce::Component* waitForMenuItem (const juce::String& text)
{
    juce::Component* item = nullptr;
    dispatchUntil ([&]
                   { return (item = findMenuItem (text)) != nullptr; });
    return item;
}

/** Whether a menu item can be chosen: JUCE gives a disabled item no press action. */
inline bool menuItemEnabled (juce::Component& item)
{
    auto* handler = item.getAccessibilityHandler();
    return handler != nullptr && handler->getActions().contains (juce::AccessibilityActionType::press);
}

using DialogLookup::waitForQuestion;
using PopupMenuInput::clickMenuItem;

/** Whether any question sheet is open. */
inline bool anySheetOpen()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* sheet = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); sheet != nullptr && sheet->isVisible())
            return true;

    return false;
}
