#pragma once

#include "app/Settings.h"
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/ControlLock.h"
#include "ui/MainComponent.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <memory>

namespace MainComponentRig
{
    /** The number of listeners a broadcaster holds (JUCE keeps the list to itself). */
    int listenerCount (juce::ChangeBroadcaster& broadcaster);

    /** The program's main window with its content over a controller and settings of its own,
        on the test display. The view flags it touches are put back when it goes. */
    struct Window
    {
        Window()
        {
            window = std::make_unique<MainWindow> (controller, loadMonitor, settings);
        }

        ~Window()
        {
            window.reset();
            ControlLock::get().setLocked (false);
            Theme::stripStep = 1;
            hoverHelpEnabled = true;
            DragScrollViewport::scrolling = false;
            DragScrollViewport::controlHasGesture = false;
        }

        MainComponent& main() { return window->getMainComponent(); }

        /** Shown without decorations where JUCE believes, and with the keyboard focus. */
        ::testing::AssertionResult settleAndFocus()
        {
            if (auto settled = waitUntilSettled (*window); ! settled)
                return settled;

            if (auto clicked = ScreenTest::click (ScreenTest::onScreen (*window, juce::Point<int> (200, 30))); ! clicked)
                return clicked;

            return ScreenTest::waitForWindow (*window, [] (const ScreenTest::WindowInfo& info)
                                              { return ScreenTest::activeWindow() == info.id; });
        }

        TempHome home;
        juce::ApplicationProperties properties;
        juce::PropertiesFile& settings{ Settings::open (properties) };
        SystemLoadMonitor loadMonitor;
        HostController controller;
        std::unique_ptr<MainWindow> window;
    };

    /** A test with the main window on the test display under openbox, shown where JUCE believes
        and with the keyboard focus. */
    struct WindowFixture : ::testing::Test
    {
        void SetUp() override
        {
            ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
            window = std::make_unique<Window>();
            ASSERT_TRUE (rig().settleAndFocus());
        }

        Window& rig() { return *window; }
        ChannelStripComponent& strip (int c) { return *rig().main().strips[(size_t) c]; }

        std::unique_ptr<Window> window;
    };

    /** A main component of its own, on no window: for the layout's geometry. */
    struct Content
    {
        Content()
        {
            main = std::make_unique<MainComponent> (controller, loadMonitor);
        }

        ~Content()
        {
            main.reset();
            Theme::stripStep = 1;
        }

        TempHome home;
        SystemLoadMonitor loadMonitor;
        HostController controller;
        std::unique_ptr<MainComponent> main;
    };
} // namespace MainComponentRig
