/*
 * Drives UpdateDialogs from end to end against a local HTTPS server that hands out update
 * manifests, and checks the result box, the version the About box keeps, the address sent to the
 * browser and the question at start-up. The fixture prepares the screen and a trusted test
 * authority; a test that needs an answer issues a server certificate from that authority and
 * points UpdateChecker::manifestUrlForTests at one of the server's paths before it starts a check.
 * Answers arrive through the message loop, so the tests pump it with dispatchUntil and
 * deliverPosted before they look. The manifest address and the kept version are static and outlive
 * a test, which is why TearDown resets both.
 */
#include "ui/UpdateDialogs.h"
#include "app/Settings.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/ui/DialogLookup.h"
#include "ui/AboutComponent.h"
#include "ui/ConfirmComponent.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using DialogLookup::alertWindowsOnScreen;
    using DialogLookup::buttonIn;
    using DialogLookup::confirmIn;
    using DialogLookup::findDialog;

    // The version each check compares with. The expected texts spell out 1.4.2 by hand, so a
    // change here must be made in them and in the manifests too.
    const juce::String applicationVersion{ "1.4.2" };

    // Looks at direct children only and keeps their order, so comparing with { "Download", "Later"
    // } checks the order of the buttons as well as their captions.
    juce::StringArray buttonTextsOf (juce::Component& window)
    {
        juce::StringArray texts;

        for (auto* child : window.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                texts.add (button->getButtonText());

        return texts;
    }

    /** Runs the message loop until a timer started now for ms has fired: every timer due
        earlier has fired by then. */
    bool runTimersDueWithin (int ms)
    {
        // Shared with the timer's callback, because a delayed call can't be taken back: it may
        // still fire after dispatchUntil has given up and this function has returned.
        auto fired = std::make_shared<bool> (false);
        juce::Timer::callAfterDelay (ms, [fired]
                                     { *fired = true; });
        return dispatchUntil ([fired]
                              { return *fired; });
    }

    class UpdateDialogsTest : public ::testing::Test
    {
    protected:
        // A fatal failure here skips the test's body, while TearDown still runs. The About box
        // forgets its version last, so each test starts with none kept.
        void SetUp() override
        {
            ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::no));
            ASSERT_TRUE (authority.isValid());
            ASSERT_TRUE (trust.isActive()) << trust.getError();
            AboutComponent::forgetAvailableUpdateForTests();
        }

        // Cancelled modal components report back through the message loop, so the posted messages
        // are delivered last. Otherwise their callbacks would run in the middle of the next test.
        void TearDown() override
        {
            UpdateChecker::manifestUrlForTests.clear();
            AboutComponent::closeNow();
            AboutComponent::forgetAvailableUpdateForTests();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPosted();
        }

        /** A server answering /<n> with the n-th body, with status 404 when it starts with '<'. */
        static HttpsTestServer::Handler serving (std::vector<std::string> bodies)
        {
            // The bodies are captured by copy: the handler lives on in the server after the
            // caller's vector is gone.
            return [bodies] (const juce::String& path)
            {
                // Drops the slash, so "/3" picks bodies[3]. A path without a number reads as 0,
                // and at() throws for an index past the end.
                const auto& body = bodies.at ((size_t) path.substring (1).getIntValue());
                // Searching backwards from position 0 can only match at the very start, so
                // "<html>" gives 404 while "[{" gives 200.
                return HttpsTestServer::json (body, body.rfind ("<", 0) == 0 ? 404 : 200);
            };
        }

        TestAuthority authority{ "Quenora Test Authority" };
        // Built from authority, so it must stay declared after it; it is then destroyed first.
        TrustedAuthority trust{ authority };
    };
} // namespace

// One UpdateDialogs runs through all the cases, and the order of the cases matters: the version
// the About box keeps carries over from one case to the next.
TEST_F (UpdateDialogsTest, ResultBoxesSayWhatTheCheckFoundAndTheAboutBoxKeepsNewerVersions)
{
    using Icon = juce::MessageBoxIconType;
    const juce::String upToDate = "QUENORA Is Up to Date";
    const juce::String latest = "You have the latest version, 1.4.2.";
    const juce::String couldNot = "Couldn't Check for Updates";
    const juce::String noAnswer = "QUENORA couldn't get an answer from " QUENORA_WEBSITE_HOST ". Check the internet connection and try again.";

    struct Case
    {
        std::string manifest;
        Icon icon;
        juce::String title, message;
        juce::StringArray buttons;
        // What the About box holds after this case, which may come from an earlier one.
        juce::String aboutVersion;
    };

    const std::vector<Case> cases = {
        { R"({"version": "1.4.2"})", Icon::InfoIcon, upToDate, latest, { "OK" }, "" },
        { R"({"version": "1.4.2.0"})", Icon::InfoIcon, upToDate, latest, { "OK" }, "" },
        { R"({"version": "1.4.10", "url": "https://example.org/a"})", Icon::InfoIcon, "A New Version Is Available", "QUENORA 1.4.10 can be downloaded. You have 1.4.2.", { "Download", "Later" }, "1.4.10" },
        { R"({"version": "v2"})", Icon::InfoIcon, upToDate, latest, { "OK" }, "1.4.10" },
        { R"({"version": 1.5})", Icon::InfoIcon, "A New Version Is Available", "QUENORA 1.5 can be downloaded. You have 1.4.2.", { "Download", "Later" }, "1.5" },
        { "<html><body>Not Found</body></html>", Icon::WarningIcon, couldNot, noAnswer, { "OK" }, "1.5" },
        { R"([{"version": "2.0"}])", Icon::WarningIcon, couldNot, noAnswer, { "OK" }, "1.5" },
        { R"({"version": "  "})", Icon::WarningIcon, couldNot, noAnswer, { "OK" }, "1.5" },
    };

    // Filled in the order of the cases, so that path "/i" answers with the manifest of case i.
    std::vector<std::string> bodies;

    for (auto& c : cases)
        bodies.push_back (c.manifest);

    HttpsTestServer server (authority.issue(), serving (bodies));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    UpdateDialogs dialogs (applicationVersion);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.manifest);
        UpdateChecker::manifestUrlForTests = server.url ("/" + juce::String ((int) i));

        // False asks for a check that reports its result in a box, whatever the result is.
        dialogs.checkForUpdatesNow (false);
        // The box is only made once the answer has come back, so the loop has to run until there
        // is a window.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return dialogs.updateBox.getWindow() != nullptr; }));
        auto* box = dialogs.updateBox.getWindow();
        ASSERT_TRUE (ScreenTest::waitUntilShown (*box));

        EXPECT_EQ (box->getName(), c.title);
        EXPECT_EQ (box->getAlertType(), c.icon);
        EXPECT_EQ (dialogs.updateBox.getOptions().getMessage(), c.message);
        EXPECT_EQ (buttonTextsOf (*box), c.buttons);
        EXPECT_EQ (alertWindowsOnScreen(), 1);
        EXPECT_EQ (AboutComponent::availableVersion(), c.aboutVersion);

        dialogs.updateBox.close();
        // The box must be off the screen before the next round, or the count of one alert window
        // would take in the old one.
        ASSERT_TRUE (dispatchUntil ([]
                                    { return alertWindowsOnScreen() == 0; }));
    }

    EXPECT_EQ (AboutComponent::availableUrl(), "https://" QUENORA_WEBSITE_HOST);
}

// Clicks the real buttons of the offer and records what would have gone to the browser.
TEST_F (UpdateDialogsTest, DownloadOpensTheOfferedAddressAndLaterOpensNothing)
{
    struct Case
    {
        std::string manifest;
        const char* button;
        juce::StringArray opened;
    };

    // An https address is opened as given. A plain http one is replaced by the website, so the
    // second case expects the website rather than example.org.
    const std::vector<Case> cases = {
        { R"({"version": "1.5.0", "url": "https://example.org/get"})", "Download", { "https://example.org/get" } },
        { R"({"version": "1.5.0", "url": "http://example.org/get"})", "Download", { "https://" QUENORA_WEBSITE_HOST } },
        { R"({"version": "1.5.0", "url": "https://example.org/get"})", "Later", {} },
    };

    std::vector<std::string> bodies;

    for (auto& c : cases)
        bodies.push_back (c.manifest);

    HttpsTestServer server (authority.issue(), serving (bodies));
    ASSERT_TRUE (server.isRunning()) << server.getError();

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (juce::String (c.manifest) + " " + c.button);
        UpdateChecker::manifestUrlForTests = server.url ("/" + juce::String ((int) i));

        // Declared before dialogs, whose callback holds a reference to it, so that it is destroyed
        // after it.
        juce::StringArray opened;
        UpdateDialogs dialogs (applicationVersion);
        // Takes the place of the real browser. The full address is recorded, with its parameters.
        dialogs.openInBrowser = [&] (const juce::URL& url)
        { opened.add (url.toString (true)); };

        dialogs.checkForUpdatesNow (false);
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return dialogs.updateBox.getWindow() != nullptr; }));
        auto* box = dialogs.updateBox.getWindow();
        ASSERT_TRUE (ScreenTest::waitUntilShown (*box));
        auto* button = buttonIn<juce::TextButton> (*box, c.button);
        ASSERT_NE (button, nullptr);

        // From elsewhere: the boxes of the cases come up in one place, and the pointer may
        // still be where the last click left it.
        ASSERT_TRUE (ScreenTest::moveMouse ({ 10 + (int) i, 10 }));
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*button)));
        ASSERT_TRUE (dispatchUntil ([]
                                    { return alertWindowsOnScreen() == 0; }));
        // Runs what the click may still have posted. Without it, the "Later" case could pass
        // merely because a late call had not arrived yet.
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (opened, c.opened);
    }
}

// The first path offers 1.5.0 and the second answers 404. The same expectations hold after both,
// since the second check must leave the result of the first untouched.
TEST_F (UpdateDialogsTest, AQuietCheckShowsNothingAndOnlyFeedsTheAboutBox)
{
    HttpsTestServer server (authority.issue(), serving ({ R"({"version": "1.5.0", "url": "https://example.org/get"})", "<html>Gone</html>" }));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    UpdateDialogs dialogs (applicationVersion);

    for (const auto* path : { "/0", "/1" })
    {
        SCOPED_TRACE (path);
        const auto before = server.requestsAnswered();
        UpdateChecker::manifestUrlForTests = server.url (path);

        dialogs.checkForUpdatesNow (true);
        // A quiet check brings up no box to wait for, so the end of the checker's run is the
        // signal instead.
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ! dialogs.checker.isRunning(); }));
        ASSERT_TRUE (deliverPosted());
        // Shows that a check really took place; without this, the missing box would prove nothing.
        EXPECT_EQ (server.requestsAnswered(), before + 1);
        EXPECT_EQ (dialogs.updateBox.getWindow(), nullptr);
        EXPECT_EQ (alertWindowsOnScreen(), 0);

        // A failed quiet check clears nothing.
        EXPECT_EQ (AboutComponent::availableVersion(), "1.5.0");
        EXPECT_EQ (AboutComponent::availableUrl(), "https://example.org/get");
    }

    AboutComponent::show();
    auto* window = findDialog ("About QUENORA");
    ASSERT_NE (window, nullptr);
    auto* about = dynamic_cast<AboutComponent*> (window->getContentComponent());
    ASSERT_NE (about, nullptr);
    // The height with the update link showing, given as a plain number, so a change to the About
    // box's layout has to be made here too.
    EXPECT_EQ (about->getHeight(), 276);
    EXPECT_TRUE (about->updateLink.isVisible());
    // The caption names the website even though the link leads to the address from the manifest,
    // as the next check shows.
    EXPECT_EQ (about->updateLink.getButtonText(), "Version 1.5.0 is available - download it from " QUENORA_WEBSITE_HOST);
    EXPECT_EQ (about->updateLink.getURL().toString (true), "https://example.org/get");
}

// Each case plays two starts on the same settings: the first answers the question, and the second
// shows what that answer left behind.
TEST_F (UpdateDialogsTest, StartUpAsksLaterAndDontShowThisAgainLeadsToQuietChecks)
{
    // The manifest holds the installed version, so a check the user asked for ends in the "up to
    // date" box and a quiet one shows nothing.
    HttpsTestServer server (authority.issue(), serving ({ R"({"version": "1.4.2"})" }));
    ASSERT_TRUE (server.isRunning()) << server.getError();
    UpdateChecker::manifestUrlForTests = server.url ("/0");

    struct Case
    {
        const char* name;
        bool tick;
        bool yes;
        bool questionOff;
        bool boxShown;
    };

    // The tick alone decides whether the question is turned off, and the answer alone decides
    // whether a check runs now. So "ticked, no" stores the setting without a check, and "ticked,
    // yes" does both.
    const Case cases[] = {
        { "yes", false, true, false, true },
        { "no", false, false, false, false },
        { "ticked, no", true, false, true, false },
        { "ticked, yes", true, true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A home for each case, so that a setting stored by one can't reach the next. It is
        // declared before properties and so outlives it, as properties may still save its file
        // when destroyed.
        TempHome home;
        juce::ApplicationProperties properties;
        auto& settings = Settings::open (properties);
        DialogLookup::ParentWindow main{ "Main" };
        ASSERT_TRUE (ScreenTest::waitUntilShown (main.window));
        const auto requestsBefore = server.requestsAnswered();

        {
            UpdateDialogs dialogs (applicationVersion);
            dialogs.mainComponent = [&]
            { return &main.content; };
            dialogs.settings = [&]
            { return &settings; };

            // Read before startUp, so that the measured time covers the whole delay.
            const auto start = juce::Time::getMillisecondCounterHiRes();
            dialogs.startUp();
            EXPECT_FALSE (dialogs.checker.isRunning());
            ASSERT_TRUE (dispatchUntil ([]
                                        { return confirmIn (findDialog ("Check for a new version?")) != nullptr; }));
            // Later, not at once: JUCE's timers may fire some tens of milliseconds early.
            EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, UpdateDialogs::questionDelayMs - 200.0);

            auto* sheet = findDialog ("Check for a new version?");
            auto* confirm = confirmIn (sheet);
            ASSERT_TRUE (ScreenTest::waitUntilShown (*sheet));
            EXPECT_EQ (confirm->options.message, "Look on " QUENORA_WEBSITE_HOST " for a newer version of QUENORA now?");
            EXPECT_EQ (confirm->confirmButton.getButtonText(), "Yes");
            EXPECT_EQ (confirm->cancelButton.getButtonText(), "No");
            EXPECT_EQ (confirm->checkbox.getButtonText(), "Don't show this again");
            EXPECT_FALSE (confirm->options.danger);

            if (c.tick)
            {
                ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (confirm->checkbox)));
                ASSERT_TRUE (dispatchUntil ([&]
                                            { return confirm->checkbox.getToggleState(); }));
            }

            ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (c.yes ? confirm->confirmButton : confirm->cancelButton)));
            // The answer is handled once the sheet has gone and the posted messages have run; the
            // setting is read only after that.
            ASSERT_TRUE (dispatchUntil ([]
                                        { return findDialog ("Check for a new version?") == nullptr; }));
            ASSERT_TRUE (deliverPosted());

            EXPECT_EQ (Settings::read (settings, Settings::updateQuestionOff), c.questionOff);

            // Waiting for the box also makes sure that the server has answered before the requests
            // are counted below.
            if (c.boxShown)
            {
                ASSERT_TRUE (dispatchUntil ([&]
                                            { return dialogs.updateBox.getWindow() != nullptr; }));
                EXPECT_EQ (dialogs.updateBox.getWindow()->getName(), "QUENORA Is Up to Date");
            }

            EXPECT_EQ (server.requestsAnswered(), requestsBefore + (c.yes ? 1 : 0));
        }

        // In the "yes" cases the result box was still open when dialogs went out of scope. This
        // checks that it goes with its owner.
        ASSERT_TRUE (dispatchUntil ([]
                                    { return alertWindowsOnScreen() == 0; }));

        // The next start: a quiet check at once where the question is off, else the question.
        UpdateDialogs next (applicationVersion);
        next.mainComponent = [&]
        { return &main.content; };
        next.settings = [&]
        { return &settings; };

        const auto requestsAtStart = server.requestsAnswered();
        next.startUp();
        // With the question off, the check is already running when startUp returns; otherwise
        // nothing runs until the user has answered.
        EXPECT_EQ (next.checker.isRunning(), c.questionOff);
        // Waits 100 ms past the moment the question is due, so that its absence in the ticked
        // cases means something.
        ASSERT_TRUE (runTimersDueWithin (UpdateDialogs::questionDelayMs + 100));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return ! next.checker.isRunning(); }));
        ASSERT_TRUE (deliverPosted());

        EXPECT_EQ (findDialog ("Check for a new version?") != nullptr, ! c.questionOff);
        EXPECT_EQ (server.requestsAnswered(), requestsAtStart + (c.questionOff ? 1 : 0));
        EXPECT_EQ (alertWindowsOnScreen(), 0);

        // In the cases without a tick the second question is still open, and it has to go before
        // main does at the end of the round.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        ASSERT_TRUE (dispatchUntil ([]
                                    { return findDialog ("Check for a new version?") == nullptr; }));
    }
}

// Looks for the question after it was due, in three situations where it must not appear.
TEST_F (UpdateDialogsTest, NoQuestionWithoutAMainWindow)
{
    DialogLookup::ParentWindow main{ "Main" };
    ASSERT_TRUE (ScreenTest::waitUntilShown (main.window));

    // None at start-up; one at start-up that is gone when the question is due.
    for (const auto goneLater : { false, true })
    {
        SCOPED_TRACE (goneLater ? "gone before the question" : "none at start-up");
        // Captured by reference, so what mainComponent returns changes as soon as this does.
        auto present = goneLater;
        UpdateDialogs dialogs (applicationVersion);
        dialogs.mainComponent = [&]() -> juce::Component*
        { return present ? &main.content : nullptr; };

        dialogs.startUp();
        // Changes nothing in the first round. In the second it takes the main component away
        // between start-up and the moment the question is due.
        present = false;
        ASSERT_TRUE (runTimersDueWithin (UpdateDialogs::questionDelayMs + 100));
        ASSERT_TRUE (deliverPosted());
        EXPECT_EQ (findDialog ("Check for a new version?"), nullptr);
        EXPECT_FALSE (dialogs.checker.isRunning());
    }

    // And a shut-down before the question is due leaves nothing to run.
    {
        UpdateDialogs dialogs (applicationVersion);
        dialogs.mainComponent = [&]
        { return &main.content; };
        dialogs.startUp();
        dialogs.shutdown();
        // dialogs is still alive while the timers run, so it is shutdown, not the destructor, that
        // holds the question back.
        ASSERT_TRUE (runTimersDueWithin (UpdateDialogs::questionDelayMs + 100));
        EXPECT_EQ (findDialog ("Check for a new version?"), nullptr);
    }
}
