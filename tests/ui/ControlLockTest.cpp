/*
 * Checks the control lock, a single shared object reached through ControlLock::get(), and the
 * overlay that shows while it is on. A change goes from setLocked to the listeners before the call
 * returns, so the checks can follow it directly. The lock's state carries over from test to test,
 * so Unlocked is declared ahead of the listeners and overlays: it is destroyed after them and
 * leaves the lock open.
 */
#include "ui/ControlLock.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/LockOverlay.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    // Registered for exactly its own lifetime, so the lock is not left calling a listener that has
    // gone. It notes the lock's state from inside the call, which shows that listeners already
    // find the new value.
    struct Listener : juce::ChangeListener
    {
        explicit Listener (std::function<void()> whenCalled = {})
            : onCall (std::move (whenCalled))
        {
            ControlLock::get().addChangeListener (this);
        }

        ~Listener() override { ControlLock::get().removeChangeListener (this); }

        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            ++calls;
            seen.push_back (ControlLock::get().locked);

            if (onCall)
                onCall();
        }

        std::function<void()> onCall;
        int calls = 0;
        std::vector<bool> seen;
    };

    /** Leaves the lock as every test finds it. */
    struct Unlocked
    {
        Unlocked() { ControlLock::get().setLocked (false); }
        ~Unlocked() { ControlLock::get().setLocked (false); }
    };
} // namespace

TEST (ControlLock, EachChangeCallsEveryListenerOnceBeforeSetLockedReturns)
{
    Unlocked unlocked;
    Listener first, second;

    // A change message still waiting is dropped: the listeners hear of the change once.
    ControlLock::get().sendChangeMessage();

    // Steps 1 and 3 repeat the value already set and must call nobody: the count stays at 1, then
    // at 2. The four real changes bring it to 4.
    const std::vector<bool> sequence{ true, true, false, false, true, false };
    const std::vector<int> callsAfter{ 1, 1, 2, 2, 3, 4 };

    for (size_t i = 0; i < sequence.size(); ++i)
    {
        ControlLock::get().setLocked (sequence[i]);
        EXPECT_EQ (ControlLock::get().locked, sequence[i]);
        EXPECT_EQ (first.calls, callsAfter[i]) << "after step " << i;
        EXPECT_EQ (second.calls, callsAfter[i]) << "after step " << i;
    }

    // Runs what is still queued; a change message left over would come as a fifth call.
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (first.calls, 4);
    EXPECT_EQ (first.seen, (std::vector<bool>{ true, false, true, false }));
}

TEST (ControlLock, LockingClosesAnOpenPopupMenuBeforeTheListenersRun)
{
    auto& display = VirtualDisplay::forWindows();
    ASSERT_TRUE (display.isRunning()) << display.getError();
    Unlocked unlocked;

    juce::DocumentWindow window ("Locking", juce::Colours::black, 0);
    juce::Component content;
    content.setSize (400, 300);
    window.setContentNonOwned (&content, true);
    window.setTopLeftPosition (50, 50);
    window.setVisible (true);

    // -1 means the menu has not answered yet. JUCE gives 0 for a menu dismissed without a choice,
    // and the items are 1 and 2.
    int menuResult = -1;
    juce::PopupMenu menu;
    menu.addItem (1, "Open Session...");
    menu.addItem (2, "Save Session");
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&content),
                        [&] (int result)
                        { menuResult = result; });

    auto* modal = juce::ModalComponentManager::getInstance();
    // The menu opens asynchronously, so its window can be taken as the current modal component
    // only once it is on the screen.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return modal->getNumModalComponents() == 1 && juce::Component::getCurrentlyModalComponent()->isShowing(); }));
    auto* menuWindow = juce::Component::getCurrentlyModalComponent();

    // Both start at values that fail the checks below, so a listener that never ran cannot pass
    // for a closed menu.
    int modalWhenCalled = -1;
    bool menuShowingWhenCalled = true;
    Listener listener ([&]
                       {
        modalWhenCalled = modal->getNumModalComponents();
        auto& desktop = juce::Desktop::getInstance();
        menuShowingWhenCalled = false;

        // The menu's window may already be deleted here, so its address is first looked for among
        // the desktop's components and followed only when found.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent (i) == menuWindow && menuWindow->isVisible())
                menuShowingWhenCalled = true; });

    ControlLock::get().setLocked (true);

    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (modalWhenCalled, 0);
    EXPECT_FALSE (menuShowingWhenCalled);

    // The menu ends without a choice.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return menuResult != -1; }));
    EXPECT_EQ (menuResult, 0);
}

TEST (LockOverlay, ShowsWhileLockedAndOnlyCtrlAltLUnlocks)
{
    Unlocked unlocked;
    juce::Component owner;
    owner.setSize (300, 200);
    LockOverlay overlay ("Controls locked");
    // Added without being shown, so what makes it visible is the lock. The owner is on no desktop,
    // where isShowing would stay false, so the checks use isVisible.
    owner.addChildComponent (overlay);
    overlay.setBounds (owner.getLocalBounds());

    EXPECT_FALSE (overlay.isVisible());
    ControlLock::get().setLocked (true);
    EXPECT_TRUE (overlay.isVisible());

    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;

    struct Case
    {
        const char* name;
        int modifiers;
        int keyCode;
        bool unlocks;
    };

    // L unlocks with Ctrl and at least one of Alt and Shift, in either case of the letter. Ctrl
    // alone, Alt with Shift, or K with the right modifiers leave the lock on.
    const Case cases[] = {
        { "L", 0, 'L', false },
        { "Ctrl+L", ctrl, 'L', false },
        { "Alt+L", alt, 'L', false },
        { "Ctrl+Alt+K", ctrl | alt, 'K', false },
        { "Escape", 0, juce::KeyPress::escapeKey, false },
        { "Ctrl+Alt+L", ctrl | alt, 'L', true },
        { "Ctrl+Alt+l", ctrl | alt, 'l', true },
        { "Ctrl+Alt+Shift+L", ctrl | alt | shift, 'L', true },
        { "Shift+L", shift, 'L', false },
        { "Alt+Shift+L", alt | shift, 'L', false },
        { "Ctrl+Shift+K", ctrl | shift, 'K', false },
        { "Ctrl+Shift+L", ctrl | shift, 'L', true },
        { "Ctrl+Shift+l", ctrl | shift, 'l', true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Locked anew each time, as the case before may have unlocked.
        ControlLock::get().setLocked (true);
        ASSERT_TRUE (overlay.isVisible());

        // Every key is consumed, whether it unlocks or not.
        EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (c.keyCode, juce::ModifierKeys (c.modifiers), 0)));
        EXPECT_EQ (ControlLock::get().locked, ! c.unlocks);
        EXPECT_EQ (overlay.isVisible(), ! c.unlocks);
    }
}

TEST (LockOverlay, PaintsATranslucentCoverWithItsText)
{
    Unlocked unlocked;
    LockOverlay overlay ("Controls locked");
    overlay.setSize (400, 300);
    ControlLock::get().setLocked (true);

    juce::Image image (juce::Image::ARGB, 400, 300, true);
    {
        juce::Graphics g (image);
        overlay.paintEntireComponent (g, false);
    }

    // Black at alpha 0x73 over nothing, and the white text in the middle.
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0x73);
    EXPECT_EQ (image.getPixelAt (5, 5).getRed(), 0);

    int textPixels = 0;

    // Only the text can count: the cover is black, with red at 0, while white glyphs pass 0x80.
    for (int y = 100; y < 200; ++y)
        for (int x = 16; x < 384; ++x)
            textPixels += image.getPixelAt (x, y).getRed() > 0x80 ? 1 : 0;

    EXPECT_GT (textPixels, 50);
}
