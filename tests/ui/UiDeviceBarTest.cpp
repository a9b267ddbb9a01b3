/*
 * Checks the main window's device bar against the controller in both directions. In one, a test
 * writes the controller's public fields and calls refreshDeviceBar(), which carries them to the
 * boxes, labels and buttons. In the other, real clicks and menu choices on the test display change
 * the bar, and dispatchUntil runs the message loop until the controller has taken the request.
 * Each test calls ScreenTest::prepare before it builds its rig, which holds a window, a controller
 * and a temporary home of its own. Tests that need a device that can run start a JACK server as
 * well.
 */
#include "app/SystemLoadMonitor.h"
#include "base/Localisation.h"
#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/PopupMenuInput.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/ConfirmComponent.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace ControllerOnJack;

namespace
{
    const juce::String noDeviceDash (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
    // The trailing space is part of the prefix, so the expected texts append the figure directly.
    const juce::String approx (juce::CharPointer_UTF8 ("\xe2\x89\x88 "));

    /** The main component in a window of its own on the test display. */
    struct DeviceBarRig
    {
        // The rig shows its window at once, but a test that clicks or reads pixels still has to
        // call waitUntilShown first.
        DeviceBarRig()
        {
            monitor.stopReadings();
            window.setUsingNativeTitleBar (true);
            // The window only borrows main, which is a member of the rig; a window that owned it
            // would delete it a second time. The true makes the window take its size from main.
            window.setContentNonOwned (&main, true);
            window.setTopLeftPosition (20, 20);
            window.setVisible (true);
        }

        // Takes main out of the window while both are still whole. The members then go in reverse
        // order: window, main, monitor, controller and, last, the home folder.
        ~DeviceBarRig() { window.clearContentComponent(); }

        // The order of these members matters: the home is in place before the controller is made,
        // and main is built from references to the controller and the monitor, so both must come
        // before it and outlive it.
        TempHome home;
        HostController controller;
        SystemLoadMonitor monitor;
        MainComponent main{ controller, monitor };
        juce::DocumentWindow window{ "Quenora", Theme::background, 0 };
    };

    // The texts come in the box's own order, so a comparison with a StringArray checks order and
    // number as well as wording.
    juce::StringArray itemTexts (const juce::ComboBox& box)
    {
        juce::StringArray texts;

        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));

        return texts;
    }

    /** Whether the label's text shows in its colour on the screen. */
    ::testing::AssertionResult showsInColour (const juce::Label& label, juce::Colour colour)
    {
        const auto area = PopupMenuInput::screenArea (label);
        // The theme's text colours may be translucent, so the colour looked for is the one they
        // give when laid over the panel. More than 3 matching pixels are asked for, so that a
        // stray one does not pass for text.
        return ScreenTest::waitUntil ("the label's text in " + colour.toDisplayString (true), [&] (const ScreenTest::Screenshot& shot)
                                      { return shot.count (Theme::panel.overlaidWith (colour), 10, area) > 3; });
    }

    /** The confirmation sheet with that title that shows now, if any. */
    ConfirmComponent* findQuestion (const juce::String& title)
    {
        // Dialogs are windows of their own on the desktop, not children of main, hence the walk
        // over the desktop's components. The sheet is the first child of the dialog's content; if
        // that child is of another type, the cast gives nullptr.
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                if (window->getName() == title && window->isShowing() && window->getContentComponent() != nullptr)
                    if (auto* content = window->getContentComponent()->getChildComponent (0))
                        return dynamic_cast<ConfirmComponent*> (content);

        return nullptr;
    }

    // Returns nullptr if no such question comes up in time. The result of dispatchUntil is dropped
    // because the pointer tells the same, so callers must check it before use.
    ConfirmComponent* waitForQuestion (const juce::String& title)
    {
        ConfirmComponent* found = nullptr;
        dispatchUntil ([&]
                       { return (found = findQuestion (title)) != nullptr; });
        return found;
    }

    /** Clicks the window's free header and waits until it has the focus: openbox may keep a
        first click on a window without the focus (after a question closed, say) for itself. */
    ::testing::AssertionResult focusDeviceBar (DeviceBarRig& m)
    {
        // The point lies 4 pixels below the top edge and 150 to the right of the middle. A click
        // that fails is returned as it is, with its own message, instead of going on to the wait
        // for the focus.
        if (auto clicked = ScreenTest::click (ScreenTest::onScreen (m.main, juce::Point<int> (m.main.getWidth() / 2 + 150, 4))); ! clicked)
            return clicked;

        return ScreenTest::waitForWindow (m.window, [] (const ScreenTest::WindowInfo& info)
                                          { return ScreenTest::activeWindow() == info.id; });
    }

} // namespace

// Works without a JACK server: the device list is made up and the engine stays stopped, so each
// expectation follows from the fields set just before it.
TEST (UiDeviceBar, ItemsSelectionAndRequestsFollowTheController)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    DeviceBarRig m;
    auto& c = m.controller;
    auto& main = m.main;

    // No device at all: "—" alone, selected, and no driver settings.
    c.devices.clear();
    c.selectedDevice.reset();
    main.refreshDeviceBar();
    EXPECT_EQ (itemTexts (main.deviceBox), juce::StringArray (noDeviceDash));
    // Ids start at 1 and the dash is the first item, so id 1 means "no device" throughout these
    // tests.
    EXPECT_EQ (main.deviceBox.getSelectedId(), 1);
    EXPECT_FALSE (main.driverSettingsButton.isEnabled());

    // Names with any characters; two devices with one uid: the later one is selected. The JACK
    // control program is installed, so that the driver settings have something to open.
    const auto bin = m.home.folder().getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    ASSERT_TRUE (bin.getChildFile ("qjackctl").replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n"));
    ASSERT_TRUE (bin.getChildFile ("qjackctl").setExecutePermission (true));
    // The fake program's folder comes first on PATH, so the outcome does not depend on whether the
    // machine has a qjackctl of its own.
    ScopedEnvironmentVariable path ("PATH", bin.getFullPathName() + ":/usr/bin:/bin");
    // Quotes, a slash, brackets and non-ASCII letters must reach the item unchanged, and so must
    // "%1", which has the form of the placeholder that trf fills in further down.
    const juce::String odd (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \"Live\" (2) / \xe9\x9f\xb3\xe9\xa2\x91 %1"));
    c.devices = { { "JACK:a", "Desk", 18, 20 }, { "ALSA:x", odd, 2, 0 }, { "JACK:a", "Desk copy", 1, 1 } };
    c.selectedDevice = c.devices[0];
    main.refreshDeviceBar();
    EXPECT_EQ (itemTexts (main.deviceBox), juce::StringArray (noDeviceDash, juce::String ("Desk (18 in / 20 out)"), odd + " (2 in / 0 out)", juce::String ("Desk copy (1 in / 1 out)")));
    // The dash has id 1, "Desk" 2, the odd name 3 and "Desk copy" 4. The selection was copied from
    // devices[0], but its uid "JACK:a" also fits devices[2], and that one wins: 4, not 2.
    EXPECT_EQ (main.deviceBox.getSelectedId(), 4);
    EXPECT_TRUE (main.driverSettingsButton.isEnabled());

    // A selected device that is no longer listed shows "—".
    c.selectedDevice = AudioDeviceInfo{ "JACK:gone", "Gone", 2, 2 };
    // The uid "JACK:gone" fits no entry, so the box falls back to id 1 even though the controller
    // still holds a selection.
    main.refreshDeviceBar();
    EXPECT_EQ (main.deviceBox.getSelectedId(), 1);

    // The rate within 1 Hz of an option selects it; exactly 1 Hz from every option keeps the box.
    struct RateCase
    {
        double requested;
        int selected;
    };

    // The order of the cases matters, as a rate without a match leaves the selection of the case
    // before. 48000.5 is 0.5 Hz from 48000 and selects 2; 44099.5 selects 1. 47999 is exactly 1 Hz
    // from 48000, which is not close enough, so 1 stays, as it does for 0. After 192000 has
    // selected 6, 192001 keeps it.
    const RateCase rates[]{ { 96000.0, 4 }, { 48000.5, 2 }, { 44099.5, 1 }, { 47999.0, 1 }, { 0.0, 1 }, { 192000.0, 6 }, { 192001.0, 6 } };

    for (auto& r : rates)
    {
        SCOPED_TRACE (r.requested);
        c.requestedSampleRate = r.requested;
        main.refreshDeviceBar();
        EXPECT_EQ (main.sampleRateBox.getSelectedId(), r.selected);
    }

    // The rates that matched nothing must not have added an option of their own.
    EXPECT_EQ (itemTexts (main.sampleRateBox), juce::StringArray ({ "44100 Hz", "48000 Hz", "88200 Hz", "96000 Hz", "176400 Hz", "192000 Hz" }));
    EXPECT_EQ (itemTexts (main.bufferBox), juce::StringArray ({ "16 samples", "24 samples", "32 samples", "48 samples", "64 samples", "96 samples", "128 samples", "256 samples", "512 samples" }));

    // Stopped: the buffer's own time, one way, with the tooltip that promises the real figure.
    c.requestedSampleRate = 48000.0;
    c.requestedBufferSize = 256;
    // Without a known range no size counts as unsupported, so the label gives a time and not the
    // range message that the next test looks for.
    c.supportedBufferRange.reset();
    main.refreshDeviceBar();
    // 256 samples at 48000 Hz last 256 / 48000 * 1000 = 5.33 ms, shown with one decimal.
    EXPECT_EQ (main.latencyLabel.getText(), approx + "5.3 ms buffer, one way (requested)");
    EXPECT_EQ (main.latencyLabel.getTooltip(), "The real input-to-output latency (device safety offsets, device and plugin latency included) is shown here once running.");
    EXPECT_EQ (main.deviceRateLabel.getText(), "");

    // Choosing with real input while stopped: no question, the request goes to the controller.
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    ASSERT_TRUE (PopupMenuInput::chooseFromMenu (main.bufferBox, "128 samples"));
    // The choice reaches the controller through the message loop, so it is waited for and not
    // compared straight after the click.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return c.requestedBufferSize == 128; }));
    ASSERT_TRUE (PopupMenuInput::chooseFromMenu (main.sampleRateBox, "96000 Hz"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return c.requestedSampleRate == 96000.0; }));
    // No refreshDeviceBar() here: the label has to follow the controller by itself. 128 samples at
    // 96000 Hz last 1.33 ms, so this text needs both choices to have arrived.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return main.latencyLabel.getText() == approx + "1.3 ms buffer, one way (requested)"; }))
        << main.latencyLabel.getText();
}

TEST (UiDeviceBar, BufferSizesOutsideTheDevicesRangeAreDisabledAndNamed)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    JackServer::Options options;
    // 1024 is larger than the box's largest option, 512, so not one of the sizes on offer fits the
    // device.
    options.blockSize = 1024;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();

    DeviceBarRig m;
    ASSERT_TRUE (useServer (m.controller));
    // The server runs at a single block size, so the range has the same value at both ends.
    ASSERT_EQ (m.controller.supportedBufferRange, (std::optional<std::pair<int, int>> ({ 1024, 1024 })));
    m.controller.requestedBufferSize = 256;
    m.main.refreshDeviceBar();

    for (int i = 0; i < m.main.bufferBox.getNumItems(); ++i)
        EXPECT_FALSE (m.main.bufferBox.isItemEnabled (m.main.bufferBox.getItemId (i))) << m.main.bufferBox.getItemText (i);

    // 256 samples is the eighth option, counted from 16 as 1. Being disabled does not stop an item
    // from being the selected one.
    EXPECT_EQ (m.main.bufferBox.getSelectedId(), 8); // the request stays shown
    // The literal is split after the dash on purpose: a hex escape takes in every hex digit that
    // follows, so "\x93" joined to "1024" would be read as one number that is too large for a
    // character.
    EXPECT_EQ (m.main.latencyLabel.getText(), juce::String (juce::CharPointer_UTF8 ("Device only supports 1024\xe2\x80\x93"
                                                                                    "1024 samples")));
    EXPECT_EQ (m.main.latencyLabel.getTooltip(), "");
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    EXPECT_TRUE (showsInColour (m.main.latencyLabel, Theme::warning));
}

// The server's rate differs from the requested one while its block size agrees, so the two labels
// can be told apart: the rate is a warning, the latency is not.
TEST (UiDeviceBar, RunningShowsTheDevicesRateAndRoundTrip)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    JackServer::Options options;
    options.sampleRate = 44100.0;
    options.blockSize = 128;
    JackServer server (options);
    ASSERT_TRUE (server.isRunning()) << server.getError();

    DeviceBarRig m;
    auto& c = m.controller;
    ASSERT_TRUE (useServer (c));
    route (c, 0, 0, 0);
    addPlugin (c, 0, TestPlugins::Plugin::gain);
    c.requestedSampleRate = 48000.0;
    // The same as the server's block size, so the latency label keeps its ordinary colour until
    // the request is changed at the end.
    c.requestedBufferSize = 128;
    ASSERT_TRUE (startAndSettle (c)) << c.statusMessage;
    ASSERT_TRUE (c.runningDetails.has_value());
    m.main.refreshDeviceBar();

    // The device runs at 44100 Hz while 48000 was asked: named in the warning colour.
    EXPECT_EQ (m.main.deviceRateLabel.getText(), "device: 44100 Hz");
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    EXPECT_TRUE (showsInColour (m.main.deviceRateLabel, Theme::warning));

    // The round trip from the device's own latencies, at the rate it runs at.
    const auto& d = *c.runningDetails;
    // Uses 44100, the rate the device runs at, not the 48000 that was asked for. 128 frames give
    // 2.902 ms, shown as "2.9".
    const auto ms = [&] (int frames)
    { return juce::String (frames / 44100.0 * 1000.0, 1); };
    EXPECT_EQ (d.bufferSize, 128);
    // Each direction counts one buffer plus the device's latency, and the sum is rounded once.
    // With 2 frames of latency each way, 130 frames are 2.948 ms, and the sum 5.896 shows as
    // "5.9"; adding two rounded figures of 2.9 would give 5.8.
    const auto roundTrip = juce::String ((128 + d.inputLatency) / 44100.0 * 1000.0 + (128 + d.outputLatency) / 44100.0 * 1000.0, 1);
    EXPECT_EQ (m.main.latencyLabel.getText(), approx + roundTrip + " ms round trip (device: 128 samples)");
    EXPECT_TRUE (showsInColour (m.main.latencyLabel, Theme::textTertiary));
    // The tooltip splits the round trip into its two directions. The only plugin on the strip is a
    // gain, which adds no latency, hence the "0.0 ms" for the slowest strip.
    EXPECT_EQ (m.main.latencyLabel.getTooltip(),
               juce::String (juce::CharPointer_UTF8 ("Input \xe2\x89\x88 ")) + ms (128 + d.inputLatency) + " ms (128-sample buffer + " + juce::String (d.inputLatency)
                   + juce::String (juce::CharPointer_UTF8 (" frames device latency and safety offset) \xc2\xb7 Output \xe2\x89\x88 ")) + ms (128 + d.outputLatency)
                   + " ms (buffer + " + juce::String (d.outputLatency) + " frames). A plugin that looks ahead adds its own on top: up to 0.0 ms on the slowest strip, nothing on a strip without one. The buffer alone is "
                   + ms (128) + " ms one way.");

    // With delay compensation on at the start, the tooltip says so.
    c.stop();
    // Set between two runs, so that the second one starts with it. d refers to the details of the
    // run just stopped, and nothing from here on reads it.
    c.setDelayCompensation (true);
    ASSERT_TRUE (startAndSettle (c)) << c.statusMessage;
    m.main.refreshDeviceBar();
    EXPECT_TRUE (m.main.latencyLabel.getTooltip().endsWith (" Delay compensation is on: every strip is held back to match the slowest, so that latency is on all of them."))
        << m.main.latencyLabel.getTooltip();

    // A size the device did not take: the label turns amber.
    c.requestedBufferSize = 256;
    // The engine runs on with blocks of 128; only the request has moved to 256, and that
    // difference alone changes the colour.
    m.main.refreshDeviceBar();
    EXPECT_TRUE (showsInColour (m.main.latencyLabel, Theme::warning));
    c.stop();
}

// Makes the same choice twice while the engine runs, first cancelled and then confirmed, and a
// last one while it is stopped.
TEST (UiDeviceBar, ChangingTheDeviceWhileRunningAsksFirst)
{
    // This test needs a window manager, as focusDeviceBar waits until the window is the active one
    // before each menu is opened.
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    DeviceBarRig m;
    auto& c = m.controller;
    ASSERT_TRUE (useServer (c));
    route (c, 0, 0, 0);
    addPlugin (c, 0, TestPlugins::Plugin::gain);
    ASSERT_TRUE (startAndSettle (c)) << c.statusMessage;
    m.main.refreshDeviceBar();
    ASSERT_EQ (m.main.deviceBox.getText(), "system (8 in / 8 out)");
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));

    // Cancel: the box shows the device in use all along, and it stays in use.
    ASSERT_TRUE (focusDeviceBar (m));
    ASSERT_TRUE (PopupMenuInput::chooseFromMenu (m.main.deviceBox, noDeviceDash));
    auto* question = waitForQuestion ("Change the audio device?");
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (m.main.deviceBox.getText(), "system (8 in / 8 out)");
    EXPECT_EQ (question->confirmButton.getButtonText(), "Change device");
    // The question is a window of its own, and the click goes to a place on the screen, so the
    // window has to be there first.
    ASSERT_TRUE (ScreenTest::waitUntilShown (*question->getTopLevelComponent()));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (question->cancelButton)));
    // Once the sheet has gone, question must not be used until it is assigned again for the second
    // round.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return findQuestion ("Change the audio device?") == nullptr; }));
    // Runs what closing the sheet may have left in the message queue, so that a device change let
    // through by mistake would show in the checks below.
    ASSERT_TRUE (deliverPosted());
    EXPECT_TRUE (c.running);
    ASSERT_TRUE (c.selectedDevice.has_value());
    EXPECT_EQ (c.selectedDevice->uid, "JACK:system");
    EXPECT_EQ (m.main.deviceBox.getText(), "system (8 in / 8 out)");

    // Confirmed: the choice ("—", no device) is made, and the engine stops for want of one.
    ASSERT_TRUE (focusDeviceBar (m));
    // The box still stands on the device after the cancel, so choosing the dash is a change once
    // more and asks again.
    ASSERT_TRUE (PopupMenuInput::chooseFromMenu (m.main.deviceBox, noDeviceDash));
    question = waitForQuestion ("Change the audio device?");
    ASSERT_NE (question, nullptr);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*question->getTopLevelComponent()));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (question->confirmButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! c.selectedDevice.has_value(); }));
    // Waited for separately, since the engine's stop and the box's new selection may come later
    // than the cleared device.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! c.running && m.main.deviceBox.getSelectedId() == 1; }));

    // Stopped: a choice is taken at once, without a question.
    ASSERT_TRUE (focusDeviceBar (m));
    ASSERT_TRUE (PopupMenuInput::chooseFromMenu (m.main.deviceBox, "system (8 in / 8 out)"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return c.selectedDevice.has_value() && c.selectedDevice->uid == "JACK:system"; }));
    // Looked for only after the controller has taken the choice: a question would have held it
    // back, and the wait above would have failed.
    EXPECT_EQ (findQuestion ("Change the audio device?"), nullptr);
}

TEST (UiDeviceBar, RefreshListsAServerStartedMeanwhile)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    DeviceBarRig m;
    auto& c = m.controller;

    // A private server name that no server answers to yet.
    ::setenv ("JACK_DEFAULT_SERVER", "quenora-nobody-here", 1);
    auto listed = false;
    // The listing reports its end through the callback, so the wait below is for the flag and not
    // for a particular list of devices.
    c.refreshDevicesThen ([&]
                          { listed = true; });
    ASSERT_TRUE (dispatchUntil ([&]
                                { return listed; },
                                60000));
    m.main.refreshDeviceBar();
    // The starting point: the entry found at the end can then only come from the server started
    // below.
    EXPECT_FALSE (itemTexts (m.main.deviceBox).contains ("system (8 in / 8 out)"));

    // Made after the rig, unlike in the other tests with a server, because the device bar has to
    // list once without it.
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (m.main.refreshButton)));
    // The click only sets off a new listing, whose result comes later. Each round therefore copies
    // the controller's current list to the box before looking in it.
    EXPECT_TRUE (dispatchUntil ([&]
                                {
                                    m.main.refreshDeviceBar();
                                    return itemTexts (m.main.deviceBox).contains ("system (8 in / 8 out)"); },
                                60000))
        << itemTexts (m.main.deviceBox).joinIntoString (", ");
}

// Runs one rig through a table of devices and PATH values. The tip is compared in each case, as a
// disabled button has to give the reason that fits.
TEST (UiDeviceBar, DriverSettingsAreEnabledOnlyWhereAProgramOpensAndTheTipSaysWhyNot)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    DeviceBarRig m;
    auto& c = m.controller;

    const auto bin = m.home.folder().getChildFile ("bin");
    // Holds no program, so a PATH of this folder alone stands for a machine without qjackctl.
    const auto empty = m.home.folder().getChildFile ("empty");
    ASSERT_TRUE (bin.createDirectory());
    ASSERT_TRUE (empty.createDirectory());
    ASSERT_TRUE (bin.getChildFile ("qjackctl").replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n"));
    ASSERT_TRUE (bin.getChildFile ("qjackctl").setExecutePermission (true));

    const AudioDeviceInfo jack{ "JACK:system", "system", 8, 8 };
    const AudioDeviceInfo alsa{ "ALSA:hw:0,0", "hw:0,0", 2, 2 };
    const auto opens = juce::translate ("Open the audio device's driver settings");
    const auto notInstalled = trf ("The JACK server's settings open in %1, which is not installed (it is looked for on PATH)", juce::String ("qjackctl"));

    struct Case
    {
        const char* name;
        // Without a value, the device list is left empty and nothing is selected.
        std::optional<AudioDeviceInfo> device;
        juce::String path;
        bool enabled;
        juce::String tip;
    };

    // The last case repeats the first after others in which the program was not found, so an
    // answer remembered from an earlier refresh would fail it.
    const Case cases[]{
        { "a JACK device with its control program on PATH", jack, bin.getFullPathName(), true, opens },
        { "a JACK device without it", jack, empty.getFullPathName(), false, notInstalled },
        { "the program only in a relative folder of PATH", jack, "bin:" + empty.getFullPathName(), false, notInstalled },
        { "an ALSA device", alsa, bin.getFullPathName(), false, juce::translate ("Only a JACK server has settings to open from here; this device has none") },
        { "no device", std::nullopt, bin.getFullPathName(), false, juce::translate ("Choose an audio device first: its settings open from here") },
        { "the program installed meanwhile", jack, bin.getFullPathName(), true, opens },
    };

    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    // Makes the "bin" of the relative PATH case a folder that really exists and holds the program.
    // From any other working folder that case would pass simply because there was nothing to find.
    m.home.folder().setAsCurrentWorkingDirectory();

    for (const auto& c2 : cases)
    {
        SCOPED_TRACE (c2.name);
        // PATH holds just the case's folders, without /usr/bin, so that a qjackctl installed on
        // the machine cannot change the result.
        ScopedEnvironmentVariable path ("PATH", c2.path);
        c.devices.clear();

        if (c2.device.has_value())
            c.devices.push_back (*c2.device);

        c.selectedDevice = c2.device;
        m.main.refreshDeviceBar();
        EXPECT_EQ (m.main.driverSettingsButton.isEnabled(), c2.enabled);
        EXPECT_EQ (m.main.driverSettingsButton.getTooltip(), c2.tip);
    }

    // The working folder belongs to the whole process, so later tests would start in this one's
    // temporary home. The loop has only EXPECT checks, which do not return, so a failed case still
    // gets here.
    workingFolder.setAsCurrentWorkingDirectory();
}

TEST (UiDeviceBar, DriverSettingsStartTheJackControlProgramDirectly)
{
    ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
    JackServer server;
    ASSERT_TRUE (server.isRunning()) << server.getError();
    DeviceBarRig m;
    auto& c = m.controller;

    // A stand-in that records its arguments and its parent's program.
    const auto bin = m.home.folder().getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto record = m.home.folder().getChildFile ("started");
    const auto standIn = bin.getChildFile ("qjackctl");
    // Writes the number of arguments and then each argument, every one followed by "|", and last
    // the path of the parent's executable. Without arguments that is "0|" and the path; with a
    // single "x" it would start "1|x|". The text goes to a ".part" file that is renamed when
    // complete, so once the record exists it can be read whole.
    ASSERT_TRUE (standIn.replaceWithText ("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.getFullPathName() + ".part\"\n"
                                                                                                                    "readlink /proc/$PPID/exe >> \""
                                              + record.getFullPathName() + ".part\"\n"
                                                                           "mv \""
                                              + record.getFullPathName() + ".part\" \"" + record.getFullPathName() + "\"\n",
                                          false,
                                          false,
                                          "\n"));
    ASSERT_TRUE (standIn.setExecutePermission (true));
    // /usr/bin and /bin have to stay on PATH here, since the script itself calls readlink and mv.
    ScopedEnvironmentVariable path ("PATH", bin.getFullPathName() + ":/usr/bin:/bin");

    // No device: the button is disabled.
    c.selectedDevice.reset();
    c.devices.clear();
    m.main.refreshDeviceBar();
    EXPECT_FALSE (m.main.driverSettingsButton.isEnabled());

    // Gives the controller a JACK device in place of none, which is what enables the button.
    ASSERT_TRUE (useServer (c));
    m.main.refreshDeviceBar();
    ASSERT_TRUE (m.main.driverSettingsButton.isEnabled());
    ASSERT_TRUE (ScreenTest::waitUntilShown (m.window));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (m.main.driverSettingsButton)));
    // The script runs as a separate process, so its record is waited for, with a limit of 30
    // seconds for a slow start.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return record.existsAsFile(); },
                                30000));

    // No arguments, and the parent is this program itself, not a shell.
    EXPECT_EQ (record.loadFileAsString().trim(), "0|" + juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
}
