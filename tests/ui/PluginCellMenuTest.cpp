/*
 * Exercises the menu, the clicks and the Quick Control sheet of plugin cells against a real
 * HostController, partly with mouse and key input on a screen. Cells sit in a CellWindow;
 * PluginCellMenu::build turns a cell and the controller's state into a menu, and the id of a
 * choice goes to PluginCellMenu::handle together with the plugin's uid, so that an answer that
 * comes late can be matched with the chain as it is then. Windows, sheets and menus appear and go
 * through posted messages, so the checks on them poll with dispatchUntil or the helpers built on
 * it. Where sound matters, a JACK client plays a constant signal through the running engine and
 * the recorded peak is compared. The sheet's own rows, ticks and callback are tested at the end
 * without a controller.
 */
#include "ui/PluginCellMenu.h"

#include "controller/HostController.h"
#include "controller/SidechainMenu.h"
#include "platform/Native.h"
#include "plugins/PluginCatalog.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackTestClient.h"
#include "tests/support/PopupMenuInput.h"
#include "tests/support/ScopedAudioUnit.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/PluginCell.h"
#include "ui/PluginEditorWindow.h"
#include "ui/PluginPicker.h"
#include "ui/QuickControlSheet.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

using namespace ControllerOnJack;
using Plugin = TestPlugins::Plugin;

namespace
{
    // Built from UTF-8 bytes through CharPointer_UTF8, because juce::String's plain char
    // constructor expects ASCII. Menu texts are compared whole, so three full stops in its place
    // would match no item.
    const juce::String ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    const juce::String dash = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));

    /** A window of cells, one row each, 40 px high; the content is the drag container, as the
        main component is in the program. */
    class CellWindow : public juce::DocumentWindow
    {
    public:
        class Content : public juce::Component, public juce::DragAndDropContainer
        {
        public:
            void paint (juce::Graphics& g) override { g.fillAll (Theme::background); }
        };

        CellWindow()
            : juce::DocumentWindow ("Plugin cells", Theme::background, 0)
        {
            setUsingNativeTitleBar (true);
            // As the program's windows with a title bar do: a menu opened by a click stays.
            Native::keepMenusOpen();
            // The content gets its size first, because setContentNonOwned with true sizes the
            // window to fit the content it is handed.
            content.setSize (600, 420);
            setContentNonOwned (&content, true);
            setTopLeftPosition (40, 200);
            setVisible (true);
        }

        // Detaches the content while it still exists. Members are destroyed before the
        // DocumentWindow base, and the base holds no more than a pointer to the content, which it
        // does not own.
        ~CellWindow() override { clearContentComponent(); }

        // Puts a new cell below the previous one: the first at y 10, the second at 60, the fifth
        // at 210. The content is 420 px high, so eight rows fit (the eighth ends at 400). The cell
        // belongs to the cells array, and the returned reference is good until the cell is removed
        // from there or the window goes.
        PluginCell& add (HostController& controller, int channel, int position, int width = 400)
        {
            auto& cell = *cells.add (std::make_unique<PluginCell> (controller, channel));
            cell.position = position;
            // The uid is copied at this moment, so the entry has to be in the chain before its
            // cell is added. A plugin put there later would leave the cell with the old id.
            cell.pluginId = controller.channels[(size_t) channel].plugins[(size_t) position].uid;
            cell.setBounds (10, nextY, width, 40);
            nextY += 50;
            content.addAndMakeVisible (cell);
            return cell;
        }

        /** What the strip's refresh does for a cell's Quick Controls. */
        static void refreshQuick (PluginCell& cell)
        {
            // There is no strip in these tests, so a test calls this itself once the plugin runs
            // and before it looks at or clicks the cell's slider. With the single parameter
            // "Strength" the count becomes 1, the first label "STRENGTH" and the second label
            // empty.
            auto params = cell.quickParameters();
            cell.quickCount = (int) params.size();
            for (size_t k = 0; k < 2; ++k)
                cell.quick[k].label = k < params.size() ? params[k]->getName (64).trim().toUpperCase() : juce::String();
            cell.refreshQuickControl();
            cell.resized();
            cell.repaint();
        }

        // Declared before the cells, so it is destroyed after them: each cell leaves its parent
        // while that parent still exists.
        Content content;
        juce::OwnedArray<PluginCell> cells;
        int nextY = 10;
    };

    // Depth-first search that tests the component itself before its children and returns the first
    // match, or null. The result is a plain pointer into the window's tree and dangles once that
    // window is deleted.
    template <typename Type>
    Type* findIn (juce::Component& parent)
    {
        if (auto* found = dynamic_cast<Type*> (&parent))
            return found;
        for (auto* child : parent.getChildren())
            if (auto* found = findIn<Type> (*child))
                return found;
        return nullptr;
    }

    /** A component of that type in a window on the screen, or null. */
    template <typename Type>
    Type* shown()
    {
        // Hidden windows are passed over. The showing test is made on the window alone, so a
        // component found inside it may itself be invisible.
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing())
                if (auto* found = findIn<Type> (*window))
                    return found;
        return nullptr;
    }

    // Polls until such a component turns up and leaves it in result. When the time runs out result
    // is null, so callers assert the return value before they use the pointer.
    template <typename Type>
    bool waitShown (Type*& result)
    {
        return dispatchUntil ([&]
                              { return (result = shown<Type>()) != nullptr; });
    }

    // A closed sheet or box disappears only when its messages have been handled. Waiting for that
    // keeps a following waitShown from finding the old component instead of a new one.
    template <typename Type>
    bool waitGone()
    {
        return dispatchUntil ([]
                              { return shown<Type>() == nullptr; });
    }

    /** The item titles and ticks of the pop-up menu on the screen, "title" or "title [x]". */
    juce::StringArray shownMenu()
    {
        juce::StringArray items;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* window = desktop.getComponent (i);
            // Cell windows, plugin windows and alert boxes are TopLevelWindows, while JUCE's
            // pop-up menu windows are plain components on the desktop. Dropping the former leaves
            // the menus, and an empty result means that no menu with titled items is up.
            if (window == nullptr || ! window->isShowing() || dynamic_cast<juce::TopLevelWindow*> (window) != nullptr)
                continue;
            // Rows are read through their accessibility handlers, because JUCE's row component is
            // not a public class. A row without a title adds nothing to the list. Item ids and the
            // disabled state do not show here; itemsOf reads those from the menu itself.
            for (auto* child : window->getChildren())
                if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle().isNotEmpty())
                    items.add (handler->getTitle() + (handler->getCurrentState().isChecked() ? " [x]" : ""));
        }
        return items;
    }

    using PopupMenuInput::menuItem;

    /** Moves onto a shown menu item, waits for its highlight and clicks it. */
    ::testing::AssertionResult clickMenuItem (const juce::String& text)
    {
        // Filled by the lambda on the poll that succeeds. On failure the message lists what the
        // screen does show, so a changed text can be told from a menu that did not open.
        juce::Component* item = nullptr;
        if (! dispatchUntil ([&]
                             { return (item = menuItem (text)) != nullptr; }))
            return ::testing::AssertionFailure() << "no menu item " << text << " among " << shownMenu().joinIntoString ("|");
        // The row exists before its window has settled on the screen. The click goes to a screen
        // position, so the window is waited for first and its failure is handed on to the caller.
        if (auto settled = ScreenTest::waitUntilShown (*item->getTopLevelComponent()); ! settled)
            return settled;

        // Qualified on purpose: the bare name here means this very function, which takes a text
        // and not a component.
        return PopupMenuInput::clickMenuItem (*item);
    }

    /** The menu's items as "id text [x] (off)", submenus as "> text". */
    juce::StringArray itemsOf (const juce::PopupMenu& menu)
    {
        // Example: a disabled item 2 gives "2 Quick Control… (off)" and a ticked item 3 gives "3
        // Bypass plugin [x]". The iterator is not asked to recurse, so a submenu counts as one
        // line and its contents have to be read by a separate call.
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            auto& item = it.getItem();
            if (item.subMenu != nullptr)
                items.add ("> " + item.text);
            else
                items.add (juce::String (item.itemID) + " " + item.text + (item.isTicked ? " [x]" : "") + (item.isEnabled ? "" : " (off)"));
        }
        return items;
    }

    // The list's element type is juce::String, so plain literals and joined texts such as quick +
    // " (off)" can stand side by side in one expected menu.
    juce::StringArray strings (std::initializer_list<juce::String> items)
    {
        juce::StringArray result;
        for (auto& item : items)
            result.add (item);
        return result;
    }

    // Build returns an optional. The text "no menu" stands in for an empty one, so a comparison
    // fails with a readable difference instead of reading a value that is not there.
    juce::StringArray menuOf (const PluginCell& cell)
    {
        auto built = PluginCellMenu::build (cell);
        return built.has_value() ? itemsOf (built->menu) : strings ({ "no menu" });
    }

    /** A release at the press point, as the click handler sees it. */
    juce::MouseEvent clickOn (PluginCell& cell)
    {
        // The position and the press position are the same, the click count is 1 and the dragged
        // flag is false, with no modifiers. That makes it a plain click, neither a drag nor a
        // request for the menu. The point (20, 20) lies inside the 40 px high cell.
        const juce::Point<float> at (20.0f, 20.0f);
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &cell, &cell, now, at, now, 1, false);
    }
} // namespace

//==============================================================================
class UiPluginCellMenu : public ::testing::Test
{
protected:
    // Members are destroyed from the bottom up: the controller goes first, while the server it was
    // connected to, the log and the home are still there. Keep the controller last when adding a
    // member.
    TempHome home;
    LogLines log;
    std::optional<JackServer> server;
    HostController controller;

    // A failed ASSERT in here keeps the test body from running, but TearDown still runs and has to
    // cope with whatever was set up by then.
    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        // Both are static settings that outlive a test, so they are set to known values before a
        // cell is made.
        Theme::stripStep = 1;
        Theme::touchMode = false;
        PluginEditorWindow::install (controller);
        ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));
    }

    // Runs after a failed ASSERT too, so a menu, a sheet or a plugin window may still be open.
    // Menus and modal components go first, then the plugin windows, then the engine, with the
    // posted messages delivered in between.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        Theme::touchMode = false;
        // Delivered twice: handling the first batch may post further messages, which the second
        // call picks up.
        deliverPosted();
        deliverPosted();
        // The predicate gets a plugin's uid and says whether its window is to close. Answering
        // true for each closes them all.
        controller.closeEditors ([] (int)
                                 { return true; });
        controller.stop();
        deliverPosted();
    }

    // The reference points into the channel's list of plugins and does not survive an insertion
    // there, so tests call this again for each look.
    PluginEntry& entryAt (int channel, int position) { return controller.channels[(size_t) channel].plugins[(size_t) position]; }

    // Gives null when the plugin has no window, and also when its window is of another type.
    PluginEditorWindow* editorOf (int uid)
    {
        auto found = controller.editors.find (uid);
        return found != controller.editors.end() ? dynamic_cast<PluginEditorWindow*> (found->second.get()) : nullptr;
    }

    /** Closes a shown picker without a choice. */
    void closeSheets()
    {
        // This cancels whatever is modal, not only a picker. The component is removed by messages,
        // so a pointer to the sheet must not be used after this call, and a test that opens
        // another of the same type waits with waitGone first.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        deliverPosted();
    }
};

// Clicks the same cells while the engine is stopped, running, running in rehearsal and starting.
// What one state opened is closed before the next is tried, since a leftover window or picker
// would satisfy the next wait.
TEST_F (UiPluginCellMenu, ClickByEngineState)
{
    route (controller, 0, 0, 0);
    const auto gainId = addPlugin (controller, 0, Plugin::gain).uid;
    route (controller, 1, 1, 1);
    controller.channels[1].plugins.front() = PluginEntry(); // an empty entry
    addPlugin (controller, 2, Plugin::state);               // not routed: never runs

    CellWindow window;
    auto& gainCell = window.add (controller, 0, 0);
    auto& emptyCell = window.add (controller, 1, 0);
    // Held by pointer, unlike its neighbours, because this cell is deleted halfway through the
    // test and the pointer is set to null then.
    auto* idleCell = &window.add (controller, 2, 0);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    PluginPickerComponent* picker = nullptr;

    // Stopped: the picker, for the cell's plugin.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (gainCell)));
    ASSERT_TRUE (waitShown (picker));
    ASSERT_TRUE (picker->current.has_value());
    EXPECT_EQ (picker->current->name, "Quenora Test Gain");
    closeSheets();
    ASSERT_TRUE (waitGone<PluginPickerComponent>());

    // A press that moved, or that was released outside the cell, is no click.
    const auto at = ScreenTest::onScreen (gainCell, juce::Point<int> (40, 20));
    // The first press moves 2 px sideways and comes up inside the cell. The second starts at y 20
    // of the cell and goes 30 px down in steps of 5, so it is released at y 50, below the 40 px
    // high cell.
    ASSERT_TRUE (ScreenTest::moveMouse (at));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousedown", "1" }));
    ASSERT_TRUE (ScreenTest::moveMouse (at + juce::Point<int> (2, 0)));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (ScreenTest::moveMouse (at));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousedown", "1" }));
    for (int dy = 5; dy <= 30; dy += 5)
        ASSERT_TRUE (ScreenTest::moveMouse (at + juce::Point<int> (0, dy)));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    deliverPosted();
    // Nothing is expected, so there is nothing to wait for: the posted messages are delivered
    // first, and then the screen is looked at once.
    EXPECT_EQ (shown<PluginPickerComponent>(), nullptr);

    // Running outside rehearsal: the plugin's window; a second click brings it to the front.
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (gainCell)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return editorOf (gainId) != nullptr; }));
    auto* editor = editorOf (gainId);
    ASSERT_TRUE (ScreenTest::waitForWindow (*editor, [] (const ScreenTest::WindowInfo& info)
                                            { return info.viewable; }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (*editor); }));
    // The cell window is brought to the front and seen to be active first. Otherwise the wait
    // after the second click would already be true before that click had done anything.
    window.toFront (true);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (window); }));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (gainCell)));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (*editor); }));
    EXPECT_EQ (controller.editors.size(), 1u) << "the same window, not another";
    EXPECT_EQ (shown<PluginPickerComponent>(), nullptr);

    // A plugin that does not run while the engine runs: the box, which goes with its cell.
    window.toFront (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (*idleCell)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return idleCell->messageBox.getWindow() != nullptr && idleCell->messageBox.getWindow()->isShowing(); }));
    EXPECT_EQ (idleCell->messageBox.getOptions().getTitle(), "Nothing Running Here");
    EXPECT_EQ (idleCell->messageBox.getOptions().getMessage(), "This slot has no plugin running, so there is no window to open. Stop the engine, choose a plugin, and start again.");
    // A SafePointer turns null when the box is deleted. The wait below accepts that as well as a
    // box that still exists but is hidden.
    juce::Component::SafePointer<juce::AlertWindow> box (idleCell->messageBox.getWindow());
    window.cells.removeObject (idleCell);
    idleCell = nullptr;
    EXPECT_TRUE (dispatchUntil ([&]
                                { return box == nullptr || ! box->isShowing(); }));

    // Rehearsal while running: an empty cell opens the picker, a plugin its window.
    controller.closeEditors ([] (int)
                             { return true; });
    // The plugin window was closed just above, so the wait for editorOf at the end of this block
    // can only be met by a window that the click opens anew.
    controller.setRehearsal (true);
    ASSERT_TRUE (controller.running && controller.rehearsal);
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (emptyCell)));
    ASSERT_TRUE (waitShown (picker));
    EXPECT_FALSE (picker->current.has_value());
    closeSheets();
    ASSERT_TRUE (waitGone<PluginPickerComponent>());
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (gainCell)));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return editorOf (gainId) != nullptr; }));

    // Starting: the window of a plugin that runs, else the box (no picker, even in rehearsal).
    controller.stop();
    controller.closeEditors ([] (int)
                             { return true; });
    controller.start (false);
    ASSERT_TRUE (controller.starting);
    // The handler is called directly, right after the check that the engine is starting. A click
    // on the screen would need messages to be dispatched, and the start could finish meanwhile.
    gainCell.mouseUp (clickOn (gainCell));
    // The options are readable as soon as the handler returns, so the box's window is not waited
    // for.
    EXPECT_EQ (gainCell.messageBox.getOptions().getTitle(), "Nothing Running Here");
    EXPECT_EQ (shown<PluginPickerComponent>(), nullptr);
    // The start is left to finish before the box is closed and the window with its cells goes out
    // of scope.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.starting; }));
    gainCell.messageBox.close();
}

// Whole lists are compared, ids and order included, so an item that is added, dropped or moved
// shows up as well as one with the wrong tick or state.
TEST_F (UiPluginCellMenu, MenuByState)
{
    route (controller, 0, 0, 0);
    addPlugin (controller, 0, Plugin::controls);
    route (controller, 1, 1, 1);
    // This reference is used again further down to build the sidechain menu. It stays valid
    // because the plugins added in between go to other channels.
    auto& side = addPlugin (controller, 1, Plugin::sidechain);
    side.sidechainCapable = true;
    side.bypass = true;
    controller.channels[1].quickTint = true;
    controller.channels[2].plugins.front() = PluginEntry();
    addPlugin (controller, 3, Plugin::gain).recallSafe = true;
    // Here the mark is on the channel and not on its plugin, while channel 3 has it on the plugin.
    // The menu has to show the same tick for both.
    controller.channels[4].excludedFromSnapshots = true;
    addPlugin (controller, 4, Plugin::gain);

    CellWindow window;
    auto& controlsCell = window.add (controller, 0, 0);
    auto& sideCell = window.add (controller, 1, 0);
    auto& emptyCell = window.add (controller, 2, 0);
    auto& safeCell = window.add (controller, 3, 0);
    auto& wholeCell = window.add (controller, 4, 0);

    const auto quick = juce::String ("2 Quick Control") + ellipsis;
    const auto another = juce::String ("4 Choose another plugin") + ellipsis;
    struct Case
    {
        const char* state;
        PluginCell* cell;
        juce::StringArray items;
    };

    // While stopped, the Quick Control item is off for all five cells. Item 4 is absent, as it
    // comes only in rehearsal with the engine running, and the empty entry keeps its five items
    // with each of them disabled.
    const auto stopped = std::vector<Case>{
        { "stopped", &controlsCell, strings ({ "1 Remove plugin", "3 Bypass plugin", quick + " (off)", "6 Colour the Quick Control like the strip", "7 Recall safe" }) },
        { "stopped, bypassed, tinted, sidechain bus", &sideCell, strings ({ "1 Remove plugin", "3 Bypass plugin [x]", quick + " (off)", "6 Colour the Quick Control like the strip [x]", "7 Recall safe", "> Sidechain input" }) },
        { "stopped, empty entry", &emptyCell, strings ({ "1 Remove plugin (off)", "3 Bypass plugin (off)", quick + " (off)", "6 Colour the Quick Control like the strip (off)", "7 Recall safe (off)" }) },
        { "stopped, recall safe", &safeCell, strings ({ "1 Remove plugin", "3 Bypass plugin", quick + " (off)", "6 Colour the Quick Control like the strip", "7 Recall safe [x]" }) },
        { "stopped, channel recall safe", &wholeCell, strings ({ "1 Remove plugin", "3 Bypass plugin", quick + " (off)", "6 Colour the Quick Control like the strip", "7 Recall safe [x]" }) },
    };
    for (auto& c : stopped)
        EXPECT_EQ (menuOf (*c.cell), c.items) << c.state << ": " << menuOf (*c.cell).joinIntoString ("|");

    // The sidechain submenu is the sidechain menu of the plugin.
    auto built = PluginCellMenu::build (sideCell);
    ASSERT_TRUE (built.has_value());
    for (juce::PopupMenu::MenuItemIterator it (built->menu); it.next();)
    {
        // A menu without a submenu would pass through this loop unchecked. The table above rules
        // that out, as it demands "> Sidechain input" for this cell.
        if (it.getItem().subMenu != nullptr)
        {
            EXPECT_EQ (itemsOf (*it.getItem().subMenu), itemsOf (SidechainMenu::build (controller, 1, side)));
        }
    }
    // The menu carries the uid of the plugin it was built for. Handle gets that id back with the
    // choice and uses it to find the plugin again.
    EXPECT_EQ (PluginCellMenu::build (*window.cells[0]).value().entryId, entryAt (0, 0).uid);

    // Starting: chains locked; live, so the Quick Control item is on.
    controller.start (false);
    ASSERT_TRUE (controller.starting);
    EXPECT_EQ (menuOf (controlsCell), strings ({ "1 Remove plugin (off)", "3 Bypass plugin", quick, "6 Colour the Quick Control like the strip", "7 Recall safe" }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! controller.starting; },
                                60000));
    ASSERT_TRUE (controller.running) << log.text();
    EXPECT_EQ (menuOf (controlsCell), strings ({ "1 Remove plugin (off)", "3 Bypass plugin", quick, "6 Colour the Quick Control like the strip", "7 Recall safe" }));
    EXPECT_EQ (menuOf (emptyCell), strings ({ "1 Remove plugin (off)", "3 Bypass plugin (off)", quick + " (off)", "6 Colour the Quick Control like the strip (off)", "7 Recall safe (off)" }));

    // Rehearsal while running: another plugin may be chosen, also for an empty entry.
    controller.setRehearsal (true);
    EXPECT_EQ (menuOf (controlsCell), strings ({ "1 Remove plugin", "3 Bypass plugin", quick, "6 Colour the Quick Control like the strip", "7 Recall safe", another }));
    EXPECT_EQ (menuOf (emptyCell), strings ({ "1 Remove plugin (off)", "3 Bypass plugin (off)", quick + " (off)", "6 Colour the Quick Control like the strip (off)", "7 Recall safe (off)", another }));

    // Opened by a right-click and a Ctrl-click on the cell and on its Quick Control: the menu on
    // the screen shows those items.
    CellWindow::refreshQuick (controlsCell);
    // One slider has to be visible here, because it is the target of two of the four openings
    // below.
    ASSERT_EQ (controlsCell.quickCount, 1);
    ASSERT_TRUE (controlsCell.quick[0].slider->isVisible());
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    // The same items as in the rehearsal list above but without ids, since the screen gives only
    // their titles.
    const auto expected = strings ({ "Remove plugin", "Bypass plugin", "Quick Control" + ellipsis, "Colour the Quick Control like the strip", "Recall safe", "Choose another plugin" + ellipsis });
    struct Opening
    {
        const char* how;
        juce::Component* target;
        bool ctrl;
    };
    for (auto& o : { Opening{ "right-click on the cell", &controlsCell, false }, Opening{ "Ctrl-click on the cell", &controlsCell, true }, Opening{ "right-click on the Quick Control", controlsCell.quick[0].slider.get(), false }, Opening{ "Ctrl-click on the Quick Control", controlsCell.quick[0].slider.get(), true } })
    {
        SCOPED_TRACE (o.how);
        const auto at = o.target == &controlsCell ? ScreenTest::onScreen (controlsCell, juce::Point<int> (30, 20)) : ScreenTest::onScreen (*o.target);
        if (o.ctrl)
        {
            ASSERT_TRUE (ScreenTest::moveMouse (at));
            // Key down, click and key up go out in one xdotool call. No assertion can end the test
            // between them and leave Ctrl pressed for whatever runs next.
            ASSERT_TRUE (ScreenTest::xdotool ({ "keydown", "ctrl", "click", "1", "keyup", "ctrl" }));
        }
        else
        {
            ASSERT_TRUE (ScreenTest::click (at, 3));
        }
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return shownMenu() == expected; }))
            << shownMenu().joinIntoString ("|");
        // All four openings expect the same list, so a menu left on the screen would satisfy the
        // next round at once. It is dismissed and seen to be gone first.
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return shownMenu().isEmpty(); }));
    }
    // The engine runs in rehearsal here, where a plain click on this cell would open the plugin's
    // window. Neither that nor the picker may come from a click that opened the menu.
    EXPECT_EQ (shown<PluginPickerComponent>(), nullptr) << "a pop-up click is no click";
    EXPECT_TRUE (controller.editors.empty());
}

// One built menu is kept and its counterpart is handed to handle in three situations: while the
// engine runs (refused), while it is stopped (applied) and after the plugin has left the chain
// (ignored).
TEST_F (UiPluginCellMenu, CounterpartSwitchIsOneUndoStep)
{
    // The Audio Unit registry with the same effect under its maker's name: a counterpart.
    ScopedAudioUnit unit (fourCC ("aufx"), fourCC ("QGan"), fourCC ("Qnrt"), juce::String ("Quenora Tests: Quenora Test Gain"));
    auto& catalog = PluginCatalog::shared();
    catalog.rescan (PluginFormat::audioUnit);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return catalog.auReady && ! catalog.auEffects.empty(); },
                                60000));
    // With a single effect in the list, the counterpart found below can be no other than the unit
    // registered above.
    ASSERT_EQ (catalog.auEffects.size(), 1u);

    auto& gain = addPlugin (controller, 0, Plugin::gain);
    const auto gainId = gain.uid;
    // Prepares both kinds of values: the state and the probed numbers belong to the old format and
    // must go, while bypass, the Quick Control's name and the recall mark must come through the
    // switch.
    gain.state.append ("state", 5);
    gain.probedLatency = 12;
    gain.probedInputs = 2;
    gain.probedOutputs = 2;
    gain.bypass = true;
    gain.quickControl = "Strength";
    gain.recallSafe = true;
    addPlugin (controller, 1, Plugin::state); // no counterpart

    CellWindow window;
    auto& gainCell = window.add (controller, 0, 0);
    auto& stateCell = window.add (controller, 1, 0);
    auto built = PluginCellMenu::build (gainCell);
    ASSERT_TRUE (built.has_value() && built->counterpart.has_value());
    EXPECT_TRUE (itemsOf (built->menu).contains ("5 Switch to the Audio Unit version")) << itemsOf (built->menu).joinIntoString ("|");
    EXPECT_FALSE (itemsOf (PluginCellMenu::build (stateCell)->menu).joinIntoString ("|").contains ("Switch"));

    // Running outside rehearsal: shown off, and a late answer does nothing.
    route (controller, 0, 0, 0);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    EXPECT_TRUE (itemsOf (PluginCellMenu::build (gainCell)->menu).contains ("5 Switch to the Audio Unit version (off)"));
    // The item is disabled in this state, but a menu may have been opened before the engine
    // started. So handle has to check for itself, and the entry stays VST3.
    PluginCellMenu::handle (&gainCell, gainId, built->counterpart, PluginCellMenu::switchFormatId);
    EXPECT_EQ (entryAt (0, 0).component->format, PluginFormat::vst3);
    controller.stop();

    PluginCellMenu::handle (&gainCell, gainId, built->counterpart, PluginCellMenu::switchFormatId);
    // The same entry with another component: the uid is kept, so things that refer to the plugin
    // by id still find it. The five bytes of state are gone, and the probed values are back at -1
    // until a trial load fills them again.
    const auto& switched = entryAt (0, 0);
    ASSERT_TRUE (switched.component.has_value());
    EXPECT_EQ (switched.component->format, PluginFormat::audioUnit);
    EXPECT_EQ (switched.component->name, "Quenora Test Gain");
    EXPECT_EQ (switched.uid, gainId);
    EXPECT_EQ (switched.state.getSize(), 0u);
    EXPECT_EQ (switched.probedLatency, -1);
    EXPECT_EQ (switched.probedInputs, -1);
    EXPECT_EQ (switched.probedOutputs, -1);
    EXPECT_TRUE (switched.bypass);
    EXPECT_EQ (switched.quickControl, "Strength");
    EXPECT_TRUE (switched.recallSafe);
    // One step for the whole switch, so a single undo brings the old plugin back. The preparation
    // above left no steps of its own in the count.
    EXPECT_EQ (controller.undoSteps.size(), 1u);
    // The trial load may still be queued or already be under way, so either sign of it counts.
    EXPECT_TRUE (controller.probeIds.count (gainId) > 0 || controller.probing) << "a trial load asked";
    // The other way round: an Audio Unit offers its VST3 version, from the VST3 list.
    auto descriptions = TestPlugins::describe (TestPlugins::install (Plugin::gain));
    // The file must describe exactly one plugin, as the first description is then installed as the
    // whole VST3 list. The entry is an Audio Unit by now, so the offer is the other way round.
    ASSERT_EQ (descriptions.size(), 1);
    catalog.installVst3Descriptions ({ *descriptions[0] });
    EXPECT_TRUE (itemsOf (PluginCellMenu::build (gainCell)->menu).contains ("5 Switch to the VST3 version"));

    // Undo brings the VST3 plugin back; an answer for a plugin that left does nothing.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.probeIds.empty() && ! controller.probing; },
                                60000));
    // Reached only when no trial load is queued or running, so undo does not act on an entry that
    // is being probed.
    controller.undo();
    EXPECT_EQ (entryAt (0, 0).component->format, PluginFormat::vst3);
    // Empties the entry but leaves it in its place, so entryAt can still be asked. The late answer
    // carries the old uid and must not put the counterpart into the empty entry.
    controller.setPlugin (0, 0, std::nullopt);
    PluginCellMenu::handle (&gainCell, gainId, built->counterpart, PluginCellMenu::switchFormatId);
    EXPECT_FALSE (entryAt (0, 0).component.has_value());
}

TEST_F (UiPluginCellMenu, RemoveBypassTintAndTheSheet)
{
    route (controller, 0, 0, 0);
    route (controller, 1, 1, 1);
    const auto gainId = addPlugin (controller, 0, Plugin::gain).uid;
    const auto otherId = addPlugin (controller, 1, Plugin::gain).uid;
    addPlugin (controller, 2, Plugin::controls); // not routed
    controller.channels[1].colour = 3;

    CellWindow window;
    auto& gainCell = window.add (controller, 0, 0);
    auto& otherCell = window.add (controller, 1, 0);
    auto& idleCell = window.add (controller, 2, 0);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));

    // The sheet only for a running plugin; before the start a box says why there is none.
    PluginCellMenu::handle (&gainCell, gainId, {}, PluginCellMenu::quickControlId);
    deliverPosted();
    EXPECT_EQ (shown<QuickControlComponent>(), nullptr);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return gainCell.messageBox.getWindow() != nullptr && gainCell.messageBox.getWindow()->isShowing(); }));
    EXPECT_EQ (gainCell.messageBox.getOptions().getTitle(), "No Quick Control Here");
    EXPECT_EQ (gainCell.messageBox.getOptions().getMessage(),
               "Quenora Test Gain is not running, so its parameters cannot be listed. A plugin runs while the engine runs and its channel has an input and an output.");
    gainCell.messageBox.close();

    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    // At strength 0 the gain plugin lets nothing through, so silence means that it works on the
    // signal and 0.5 means that it is bypassed.
    ASSERT_TRUE (setParameter (controller, gainId, "Strength", 0.0f));
    JackTestClient client (2, 2);
    ASSERT_TRUE (client.isOpen()) << client.getError();
    ASSERT_TRUE (client.connectToProgram());
    // Plays 9600 frames of a constant 0.5 into the first input and returns the peak of the first
    // output over the last 4800 recorded frames, so a ramp or delay at the beginning does not
    // count. A failure gives -1, which matches no expected level.
    const auto heard = [&]
    {
        constexpr int frames = 9600;
        juce::AudioBuffer<float> signal (2, frames);
        signal.clear();
        for (int i = 0; i < frames; ++i)
            signal.setSample (0, i, 0.5f);
        if (! client.start (signal, frames) || ! client.waitUntilFinished (30000))
            return -1.0f;
        return client.getRecording().getMagnitude (0, frames / 2, frames / 2);
    };
    ASSERT_EQ (heard(), 0.0f);

    // Bypass chosen with the mouse: heard at once; again, silent.
    for (auto bypassed : { true, false })
    {
        // The same item is chosen twice, so it acts as a toggle: the first round gives bypass and
        // 0.5, the second gives the plugin back and 0.
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (gainCell, juce::Point<int> (30, 20)), 3));
        ASSERT_TRUE (clickMenuItem ("Bypass plugin"));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return entryAt (0, 0).bypass == bypassed; }));
        EXPECT_FLOAT_EQ (heard(), bypassed ? 0.5f : 0.0f);
    }

    // Remove is refused while the chains are locked.
    PluginCellMenu::handle (&gainCell, gainId, {}, PluginCellMenu::removeId);
    // The engine runs outside rehearsal, so handle itself refuses and the entry keeps both its uid
    // and its plugin.
    EXPECT_EQ (entryAt (0, 0).uid, gainId);
    EXPECT_TRUE (entryAt (0, 0).component.has_value());

    // The tint: the strip's hue, and back to the accent.
    CellWindow::refreshQuick (otherCell);
    // The slider's colour is compared next, so the cell must have its one Quick Control by now.
    // The tint is applied by handle itself; refreshQuick is not called again after it.
    ASSERT_EQ (otherCell.quickCount, 1);
    EXPECT_EQ (otherCell.quickColour, Theme::accent);
    PluginCellMenu::handle (&otherCell, otherId, {}, PluginCellMenu::tintId);
    EXPECT_TRUE (controller.channels[1].quickTint);
    EXPECT_EQ (otherCell.quick[0].slider->findColour (juce::Slider::thumbColourId), ChannelStripComponent::hueOf (3));
    // The slider's colour id alone does not prove that it was repainted. The slider's two corners
    // are turned into screen points, and the shot must hold more than 10 pixels close to the hue
    // between them.
    EXPECT_TRUE (ScreenTest::waitUntil ("the slider in the strip's hue", [&] (auto& shot)
                                        { return shot.count (ChannelStripComponent::hueOf (3), 6, juce::Rectangle<int> (ScreenTest::onScreen (*otherCell.quick[0].slider, juce::Point<int> (0, 0)), ScreenTest::onScreen (*otherCell.quick[0].slider, juce::Point<int> (otherCell.quick[0].slider->getWidth(), otherCell.quick[0].slider->getHeight())))) > 10; }));
    PluginCellMenu::handle (&otherCell, otherId, {}, PluginCellMenu::tintId);
    EXPECT_FALSE (controller.channels[1].quickTint);
    EXPECT_EQ (otherCell.quickColour, Theme::accent);

    // The sheet: not for a plugin that does not run (its channel has no output while the
    // engine runs: a box says why); at its size, and larger in touch mode.
    PluginCellMenu::handle (&idleCell, idleCell.pluginId, {}, PluginCellMenu::quickControlId);
    deliverPosted();
    EXPECT_EQ (shown<QuickControlComponent>(), nullptr);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return idleCell.messageBox.getWindow() != nullptr && idleCell.messageBox.getWindow()->isShowing(); }));
    EXPECT_EQ (idleCell.messageBox.getOptions().getTitle(), "No Quick Control Here");
    EXPECT_TRUE (idleCell.messageBox.getOptions().getMessage().startsWith ("Quenora Test Controls is not running"));
    idleCell.messageBox.close();
    // Opens the sheet through the real menu in both modes. The mode is set before the menu opens;
    // touch mode makes the sheet 540 by 660 instead of 460 by 520, with rows of 42 instead of 30.
    for (auto touch : { false, true })
    {
        Theme::touchMode = touch;
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (gainCell, juce::Point<int> (30, 20)), 3));
        ASSERT_TRUE (clickMenuItem ("Quick Control" + ellipsis));
        QuickControlComponent* sheet = nullptr;
        ASSERT_TRUE (waitShown (sheet));
        EXPECT_EQ (sheet->getWidth(), touch ? 540 : 460);
        EXPECT_EQ (sheet->getHeight(), touch ? 660 : 520);
        EXPECT_EQ (sheet->list.getRowHeight(), touch ? 42 : 30);
        EXPECT_EQ (sheet->pluginName, "Quenora Test Gain");
        EXPECT_EQ (sheet->findParentComponentOfClass<juce::DialogWindow>()->getName(), "Quick Control");
        closeSheets();
        ASSERT_TRUE (waitGone<QuickControlComponent>());
    }
    // The loop ends with touch mode on, and the setting is static, so it is put back here for the
    // rest of the test.
    Theme::touchMode = false;

    // Stopped, remove takes the plugin out of the chain; an answer for a cell that has gone does nothing.
    controller.stop();
    // The same call that was refused while the engine ran now goes through.
    PluginCellMenu::handle (&gainCell, gainId, {}, PluginCellMenu::removeId);
    EXPECT_FALSE (entryAt (0, 0).component.has_value());
    // Handle takes the cell as a SafePointer, which becomes null when the cell is deleted. The
    // plugin is still in the chain at that point, so the two calls below show that the absent cell
    // alone is enough to stop them.
    juce::Component::SafePointer<PluginCell> gone (&otherCell);
    window.cells.removeObject (&otherCell);
    PluginCellMenu::handle (gone, otherId, {}, PluginCellMenu::removeId);
    PluginCellMenu::handle (gone, otherId, {}, PluginCellMenu::bypassId);
    EXPECT_TRUE (entryAt (1, 0).component.has_value());
    EXPECT_FALSE (entryAt (1, 0).bypass);
}

TEST_F (UiPluginCellMenu, RecallSafeAcrossALinkedPairAndAnotherPluginInRehearsal)
{
    // Channels 1 and 2 are a linked pair (2 takes its input from 1); 3 stands alone.
    route (controller, 1, 0, 0);
    const auto a = addPlugin (controller, 1, Plugin::gain).uid;
    const auto b = addPlugin (controller, 1, Plugin::state).uid;
    const auto c = addPlugin (controller, 2, Plugin::gain).uid;
    // This flag joins channels 1 and 2 into one run of three plugins, a, b and c. For recall marks
    // they then count together, so neither channel is marked until all three plugins are.
    controller.channels[2].inputFromAbove = true;
    const auto alone = addPlugin (controller, 3, Plugin::gain).uid;

    CellWindow window;
    auto& cellA = window.add (controller, 1, 0);
    auto& cellB = window.add (controller, 1, 1);
    auto& cellC = window.add (controller, 2, 0);
    auto& cellAlone = window.add (controller, 3, 0);
    // Writes the marked channels, a bar and then the marked plugins. "1 2 3 | a b c alone" means
    // that everything is marked, and "3 | a c alone" means that channel 3 and three plugins are.
    const auto marks = [&]
    {
        auto& s = controller.channels;
        return juce::String (s[1].excludedFromSnapshots ? "1 " : "") + (s[2].excludedFromSnapshots ? "2 " : "") + (s[3].excludedFromSnapshots ? "3 " : "")
               + "| " + (s[1].plugins[0].recallSafe ? "a " : "") + (s[1].plugins[1].recallSafe ? "b " : "") + (s[2].plugins[0].recallSafe ? "c " : "")
               + (s[3].plugins[0].recallSafe ? "alone" : "");
    };

    // The only plugin of a channel: the channel itself is marked.
    PluginCellMenu::handle (&cellAlone, alone, {}, PluginCellMenu::recallSafeId);
    // With one plugin in the channel, marking it completes the channel, so both marks are set in
    // one go.
    EXPECT_EQ (marks(), "3 | alone");

    // A run of three plugins: marked one by one, the channels once all are.
    PluginCellMenu::handle (&cellA, a, {}, PluginCellMenu::recallSafeId);
    EXPECT_EQ (marks(), "3 | a alone");
    PluginCellMenu::handle (&cellC, c, {}, PluginCellMenu::recallSafeId);
    EXPECT_EQ (marks(), "3 | a c alone");
    // The third mark completes the run, and both channels are marked at once, although b itself
    // sits in channel 1.
    PluginCellMenu::handle (&cellB, b, {}, PluginCellMenu::recallSafeId);
    EXPECT_EQ (marks(), "1 2 3 | a b c alone");
    EXPECT_TRUE (itemsOf (PluginCellMenu::build (cellB)->menu).contains ("7 Recall safe [x]"));

    // Unticked on one plugin of the marked run: the mark goes down to the others, one by one.
    PluginCellMenu::handle (&cellB, b, {}, PluginCellMenu::recallSafeId);
    // Unticking b takes the mark off both channels, while a and c keep their own marks, so only b
    // changes for the next recall.
    EXPECT_EQ (marks(), "3 | a c alone");

    // A channel marked as a whole (say from its strip's menu) hands the mark to its plugins.
    controller.channels[1].plugins[0].recallSafe = false;
    controller.channels[2].plugins[0].recallSafe = false;
    controller.channels[1].excludedFromSnapshots = true;
    // Before this call the marks are "1 3 | alone". The menu shows a as ticked because its channel
    // is, so choosing the item unticks it: channel 1 loses its mark and b, its other plugin, gets
    // one. c gets none, as channel 2 was not marked.
    PluginCellMenu::handle (&cellA, a, {}, PluginCellMenu::recallSafeId);
    EXPECT_EQ (marks(), "3 | b alone");

    // An answer for a plugin that has left the chain does nothing.
    controller.setPlugin (3, 0, std::nullopt);
    // Read after the removal, so that the comparison shows what handle does and not what taking
    // the plugin out did.
    const auto before = marks();
    PluginCellMenu::handle (&cellAlone, alone, {}, PluginCellMenu::recallSafeId);
    EXPECT_EQ (marks(), before);

    // Rehearsal while running: "Choose another plugin…" opens the picker; its choice replaces
    // the plugin of that entry, found again by id.
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    controller.setRehearsal (true);
    ASSERT_TRUE (controller.rehearsal);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (cellB, juce::Point<int> (30, 20)), 3));
    ASSERT_TRUE (clickMenuItem ("Choose another plugin" + ellipsis));
    PluginPickerComponent* picker = nullptr;
    ASSERT_TRUE (waitShown (picker));
    EXPECT_EQ (picker->current->name, "Quenora Test State");
    // The callback is copied because the picker is gone once the sheet is closed. It can then be
    // called late, after the chain has changed.
    auto onPick = picker->onPick;
    // Inserted in front, this entry moves b from position 1 to position 2. A choice applied by
    // position would hit the wrong plugin.
    controller.channels[1].plugins.insert (controller.channels[1].plugins.begin(), PluginEntry (componentOf (Plugin::gain)));
    closeSheets();
    onPick (componentOf (Plugin::gain));
    // The entry keeps its uid and gets the new component, so the choice replaced the plugin inside
    // the entry and not the entry itself.
    EXPECT_EQ (controller.channels[1].plugins[2].uid, b);
    EXPECT_EQ (controller.channels[1].plugins[2].component->name, "Quenora Test Gain");
}

TEST_F (UiPluginCellMenu, SidechainChoices)
{
    // The sidechain plugin adds its sidechain to its main input: input 1 carries 0.5, input 2 0.25.
    route (controller, 0, 0, 0);
    auto& side = addPlugin (controller, 0, Plugin::sidechain);
    const auto sideId = side.uid;
    side.sidechainCapable = true;
    // Counted from 0, so this is the second input. With 0.5 on the main input and 0.25 on the
    // sidechain, the plugin puts out 0.75.
    side.sidechainInput = 1;
    route (controller, 1, 1, 1);
    const auto otherId = addPlugin (controller, 1, Plugin::gain).uid;

    CellWindow window;
    auto& cell = window.add (controller, 0, 0);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    JackTestClient client (2, 2);
    ASSERT_TRUE (client.isOpen()) << client.getError();
    ASSERT_TRUE (client.connectToProgram());
    // Each input has its own level, so the peak tells which one feeds the sidechain: 0.5 for none,
    // 1.0 for the first and 0.75 for the second. As before, the first half of the recording is
    // skipped and a failure gives -1.
    const auto heard = [&]
    {
        constexpr int frames = 9600;
        juce::AudioBuffer<float> signal (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            signal.setSample (0, i, 0.5f);
            signal.setSample (1, i, 0.25f);
        }
        if (! client.start (signal, frames) || ! client.waitUntilFinished (30000))
            return -1.0f;
        return client.getRecording().getMagnitude (0, frames / 2, frames / 2);
    };
    // The first blocks after a start fade in: wait for the full level.
    auto level = heard();
    // Tries up to ten more times. The exact comparison works because 0.5, 0.25 and their sum have
    // exact float values.
    for (int attempt = 0; attempt < 10 && level != 0.75f; ++attempt)
        level = heard();
    ASSERT_FLOAT_EQ (level, 0.75f);

    // Live choices of the same width are heard at once.
    struct Case
    {
        int id;
        float heard;
        int input;
    };
    // Handle passes the ids of the sidechain submenu on as well. The last case goes back to the
    // second input, which is the running connection that the next step compares with.
    for (auto& c : { Case{ SidechainMenu::noneId, 0.5f, -1 }, Case{ SidechainMenu::monoBase + 0, 1.0f, 0 }, Case{ SidechainMenu::monoBase + 1, 0.75f, 1 } })
    {
        SCOPED_TRACE (c.id);
        PluginCellMenu::handle (&cell, sideId, {}, c.id);
        EXPECT_EQ (entryAt (0, 0).sidechainInput, c.input);
        EXPECT_TRUE (controller.deviceNotice.isEmpty()) << controller.deviceNotice;
        EXPECT_FLOAT_EQ (heard(), c.heard);
    }

    // Another width waits for the next start, and says so.
    PluginCellMenu::handle (&cell, sideId, {}, SidechainMenu::stereoBase + 0);
    // The entry takes the new choice at once, but the engine keeps the old mono connection. The
    // level shows it: 0.75 is still 0.5 plus the second input, while the first input would give
    // 1.0.
    EXPECT_EQ (entryAt (0, 0).sidechainInput, 0);
    EXPECT_TRUE (entryAt (0, 0).sidechainStereo);
    EXPECT_EQ (controller.deviceNotice, "The sidechain takes effect at the next Start.");
    EXPECT_FLOAT_EQ (heard(), 0.75f) << "still the running connection";
    // Cleared, so that the notice expected at the end cannot be this one.
    controller.deviceNotice = {};

    // Another plugin's output as source; an id naming a position the other strip does not have does nothing.
    PluginCellMenu::handle (&cell, sideId, {}, SidechainMenu::pluginBase + SidechainMenu::positionsPerStrip * 1 + 3);
    // The id is pluginBase plus positionsPerStrip times the strip plus the position, here strip 1
    // and position 3. That strip has no such position, so the entry keeps its input and gets no
    // source plugin.
    EXPECT_EQ (entryAt (0, 0).sidechainSourceUid, 0);
    EXPECT_EQ (entryAt (0, 0).sidechainInput, 0);
    PluginCellMenu::handle (&cell, sideId, {}, SidechainMenu::pluginBase + SidechainMenu::positionsPerStrip * 1 + 0);
    EXPECT_EQ (entryAt (0, 0).sidechainSourceUid, otherId);
    // A plugin is stored as the source by its uid, and the input goes back to -1, so an entry has
    // one kind of source at a time.
    EXPECT_EQ (entryAt (0, 0).sidechainInput, -1);
    EXPECT_EQ (controller.deviceNotice, "The sidechain takes effect at the next Start.");
}

TEST_F (UiPluginCellMenu, QuickControlChooserAndTheReplaceQuestion)
{
    route (controller, 0, 0, 0);
    const auto controlsId = addPlugin (controller, 0, Plugin::controls).uid;
    const auto gainId = addPlugin (controller, 0, Plugin::gain).uid;
    CellWindow window;
    auto& controlsCell = window.add (controller, 0, 0);
    auto& gainCell = window.add (controller, 0, 1);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    // Reads the names of the Quick Controls the cell would show now, trimmed and in order. An
    // empty text means that the plugin has none.
    const auto names = [&] (PluginCell& cell)
    {
        juce::StringArray result;
        for (auto* p : cell.quickParameters())
            result.add (p->getName (64).trim());
        return result.joinIntoString ("|");
    };
    // Picks the cell that belongs to the id, since the two must name the same plugin. The result
    // is what the sheet's callback would get: true for a choice that was taken, false when the
    // sheet is to close.
    const auto choose = [&] (int id, const juce::String& name, bool on)
    { return PluginCellMenu::chooseQuickControl (id == controlsId ? &controlsCell : &gainCell, id, name, on); };

    // None takes the default "Strength" away, Default brings it back.
    EXPECT_EQ (names (controlsCell), "STRENGTH");
    // An empty name with true means None, and an empty name with false means Default. With None,
    // the plugin gives up its claim to the default, and the gain plugin's own "Strength" comes up
    // instead.
    EXPECT_TRUE (choose (controlsId, {}, true));
    EXPECT_TRUE (entryAt (0, 0).noQuickControl);
    EXPECT_EQ (names (controlsCell), "");
    EXPECT_EQ (names (gainCell), "Strength") << "the default moves on to the next plugin";
    EXPECT_TRUE (choose (controlsId, {}, false));
    EXPECT_FALSE (entryAt (0, 0).noQuickControl);
    EXPECT_EQ (names (controlsCell), "STRENGTH");

    // Names added and removed.
    EXPECT_TRUE (choose (controlsId, "Drive", true));
    EXPECT_TRUE (choose (controlsId, "Drive", true)) << "already chosen: nothing to ask";
    // A chosen name replaces the default, so "STRENGTH" is gone and Drive takes the first of the
    // channel's two places. The gain plugin's Strength takes the second, still without a question.
    EXPECT_TRUE (choose (gainId, "Strength", true));
    EXPECT_EQ (names (controlsCell), "Drive");
    EXPECT_EQ (names (gainCell), "Strength");
    // The name is matched without regard to case. Removing it frees a place, so Tone can be added
    // next without a question.
    EXPECT_TRUE (choose (gainId, "strength", false));
    EXPECT_EQ (names (gainCell), "");
    EXPECT_TRUE (choose (controlsId, "Tone", true));
    EXPECT_EQ (names (controlsCell), "Drive|Tone");

    // A third name from the sheet: it closes at once and the question names both.
    struct Answer
    {
        bool first;
        const char* result;
    };
    // Replacing 2 drops Tone and gives "Drive|Mix". Replacing 1 drops Drive, and Tone moves up to
    // the first place, which gives "Tone|Mix".
    for (auto& answer : { Answer{ false, "Drive|Mix" }, Answer{ true, "Tone|Mix" } })
    {
        SCOPED_TRACE (answer.first ? "Replace 1" : "Replace 2");
        // Both names are written directly into the entry, so each round starts from the same full
        // channel whatever the round before left.
        controller.channels[0].plugins[0].quickControl = "Drive";
        controller.channels[0].plugins[0].quickControl2 = "Tone";
        controlsCell.showQuickControlChooser();
        QuickControlComponent* sheet = nullptr;
        ASSERT_TRUE (waitShown (sheet));
        ASSERT_TRUE (ScreenTest::waitUntilShown (*sheet->getTopLevelComponent()));
        // Looked up by name, as the rows for Default and None come before the parameters. The
        // position found is then relative to the list component, which is what onScreen is given.
        int mixRow = -1;
        for (size_t i = 0; i < sheet->rows.size(); ++i)
            if (sheet->rows[i].name == "Mix")
                mixRow = (int) i;
        ASSERT_GE (mixRow, 0);
        const auto rowBounds = sheet->list.getRowPosition (mixRow, true);
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (sheet->list, rowBounds.getCentre())));
        ConfirmComponent* question = nullptr;
        ASSERT_TRUE (waitShown (question));
        EXPECT_TRUE (waitGone<QuickControlComponent>());
        EXPECT_EQ (question->options.title, "Replace a Quick Control?");
        EXPECT_EQ (question->options.message, "A channel has two Quick Controls: 1, Drive on Quenora Test Controls, and 2, Tone on Quenora Test Controls. Which one does Mix take the place of?");
        EXPECT_EQ (question->options.confirmText, "Replace 2");
        EXPECT_EQ (question->options.secondText, "Replace 1");
        EXPECT_FALSE (question->options.danger);
        ASSERT_TRUE (ScreenTest::waitUntilShown (*question->getTopLevelComponent()));
        // The dialog's main button stands for "Replace 2" and its second button for "Replace 1".
        ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (answer.first ? question->secondButton : question->confirmButton)));
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return names (controlsCell) == answer.result; }))
            << names (controlsCell);
        // The next round waits for a question again and must not find this one.
        ASSERT_TRUE (waitGone<ConfirmComponent>());
    }

    // Cancel changes nothing; a quick control of a plugin no longer in the channel is named alone.
    EXPECT_FALSE (choose (gainId, "Strength", true));
    // The last round left Tone and Mix, both places are taken, and so the call returned false and
    // put the question on the screen.
    ConfirmComponent* question = nullptr;
    ASSERT_TRUE (waitShown (question));
    EXPECT_TRUE (question->options.message.startsWith ("A channel has two Quick Controls: 1, Tone on Quenora Test Controls, and 2, Mix on Quenora Test Controls."));
    ASSERT_TRUE (ScreenTest::waitUntilShown (*question->getTopLevelComponent()));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (question->cancelButton)));
    ASSERT_TRUE (waitGone<ConfirmComponent>());
    EXPECT_EQ (names (controlsCell), "Tone|Mix");
    EXPECT_EQ (names (gainCell), "");

    // An answer for a cell that has gone does nothing and closes the sheet.
    juce::Component::SafePointer<PluginCell> gone (&gainCell);
    // Both lambdas above refer to gainCell, so they must not be used for it from here on. The last
    // call goes to chooseQuickControl directly, with the pointer that has become null.
    window.cells.removeObject (&gainCell);
    EXPECT_FALSE (PluginCellMenu::chooseQuickControl (gone, gainId, "Strength", true));
    EXPECT_EQ (controller.channels[0].plugins[1].quickControl, "");
}

//==============================================================================
class UiQuickControlSheet : public ::testing::Test
{
protected:
    // No controller, engine or JACK server is needed here: the sheet is given a plugin and a
    // callback, and these tests play the part of the menu code.
    TempHome home;

    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        Theme::touchMode = false;
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        deliverPosted();
    }
};

TEST_F (UiQuickControlSheet, RowsTicksCallbackAndEscape)
{
    auto plugin = TestPlugins::create (Plugin::controls);
    ASSERT_NE (plugin, nullptr);
    // Set before the sheet is made, because the sheet reads the values when it builds its rows.
    TestPlugins::findParameter (*plugin, "Drive")->setValueNotifyingHost (0.5f);

    struct Call
    {
        juce::String name;
        bool on;
    };
    std::vector<Call> calls;
    bool answer = true;
    // The lower-case "drive" has to tick the row named Drive. The lambda reads answer by
    // reference, so the test can make the callback refuse later on.
    auto sheetOwner = std::make_unique<QuickControlComponent> (*plugin, juce::StringArray{ "drive" }, false, [&] (const juce::String& name, bool on)
                                                               {
                                                                   calls.push_back ({ name, on });
                                                                   return answer; });
    // Ownership moves to showAsSheet further down, but the object stays the same. This reference
    // is good until the sheet closes.
    auto& sheet = *sheetOwner;

    // Default, None, then the automatable parameters with a name, trimmed, with their values then
    // (the blank-named and the not automatable ones left out; the host adds the plugin's bypass).
    juce::StringArray rows;
    // One line per row, such as "Drive=value [x]". The first two rows have neither name nor value:
    // Default is known by its flag, and None is the other one.
    for (auto& row : sheet.rows)
        rows.add (row.name + "=" + row.value + (row.isDefault ? " default" : "") + (sheet.isTicked (row) ? " [x]" : ""));
    EXPECT_EQ (rows, strings ({ "= default", "=", "STRENGTH=" + TestPlugins::findParameter (*plugin, " STRENGTH ")->getCurrentValueAsText(), "Drive=" + TestPlugins::findParameter (*plugin, "Drive")->getCurrentValueAsText() + " [x]", "Tone=" + TestPlugins::findParameter (*plugin, "Tone")->getCurrentValueAsText(), "Mix=" + TestPlugins::findParameter (*plugin, "Mix")->getCurrentValueAsText(), "Bypass=Off" }))
        << rows.joinIntoString ("|");
    const auto driveText = sheet.rows[3].value;
    TestPlugins::findParameter (*plugin, "Drive")->setValueNotifyingHost (0.9f);
    EXPECT_EQ (sheet.rows[3].value, driveText) << "values are read once";

    // Shown over a window; the Drive row's tick box and value text on the screen.
    juce::DocumentWindow parent ("Quick Control parent", Theme::background, 0);
    parent.setUsingNativeTitleBar (true);
    Native::keepMenusOpen();
    parent.setSize (700, 700);
    parent.setTopLeftPosition (20, 20);
    parent.setVisible (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (parent));
    showAsSheet (parent, std::move (sheetOwner), QuickControlComponent::sheetSize(), "Quick Control", true, false);
    ASSERT_TRUE (ScreenTest::waitUntilShown (*sheet.getTopLevelComponent()));
    // The list gives a row's place relative to itself, and the two corners are turned into screen
    // points separately, because the shots and the clicks work in screen coordinates.
    const auto rowArea = [&] (int row)
    {
        const auto b = sheet.list.getRowPosition (row, true);
        return juce::Rectangle<int> (ScreenTest::onScreen (sheet.list, b.getPosition()), ScreenTest::onScreen (sheet.list, b.getBottomRight()));
    };
    // The first 34 px of the row lose 13 on the left, which leaves x 13 to 34. The 10 by 10 square
    // in the middle of that lies inside the tick box.
    const auto tickBox = [&] (int row)
    { return rowArea (row).withWidth (8 + 26).withTrimmedLeft (8 + 5).withSizeKeepingCentre (10, 10); };
    // The colour as it appears on the screen: the accent at alpha 0x29, which is 41 of 255 or
    // about 16 percent, laid over the background.
    const auto band = Theme::background.overlaidWith (Theme::accent.withAlpha ((juce::uint8) 0x29));
    // At least 36 of the 100 pixels in the square must have the accent colour for Drive and none
    // for the unticked row below it. The value text is looked for in the last 60 px of the row.
    EXPECT_TRUE (ScreenTest::waitUntil ("Drive ticked: a filled box in a tinted band, its value on the right", [&] (auto& shot)
                                        { return shot.count (Theme::accent, 3, tickBox (3)) >= 36
                                                 && shot.count (band, 2, rowArea (3)) > 1000
                                                 && shot.count (Theme::accent, 3, tickBox (4)) == 0
                                                 && shot.count (band.overlaidWith (Theme::textTertiary), 40, rowArea (3).withLeft (rowArea (3).getRight() - 60)) > 5; }));

    // None: the callback first; the ticks follow what it accepted.
    const auto click = [&] (int row)
    { return ScreenTest::click (rowArea (row).getCentre()); };
    ASSERT_TRUE (click (1));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return calls.size() == 1; }));
    EXPECT_EQ (calls[0].name, "");
    EXPECT_TRUE (calls[0].on);
    EXPECT_TRUE (sheet.none);
    EXPECT_TRUE (sheet.chosen.isEmpty());
    // None does not toggle: a second click reports true again. Default, clicked next, sends the
    // same empty name with false, which is how the callback tells the two apart.
    ASSERT_TRUE (click (1));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return calls.size() == 2; }));
    EXPECT_TRUE (calls[1].on) << "None again still says None";
    ASSERT_TRUE (click (0));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return calls.size() == 3; }));
    EXPECT_FALSE (calls[2].on);
    EXPECT_FALSE (sheet.none);

    // Three names: the sheet itself sets no limit; a name in another case unticks.
    for (int row : { 2, 3, 4 })
        ASSERT_TRUE (click (row));
    // None had emptied the chosen names, so these three clicks tick three rows. The count is the
    // three earlier calls plus these.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return calls.size() == 6; }));
    EXPECT_EQ (sheet.chosen, strings ({ "STRENGTH", "Drive", "Tone" }));
    // The stored name is changed in case only. The row still counts as ticked, the click reports
    // the row's own spelling with false, and the stored "DRIVE" is the one removed.
    sheet.chosen.set (1, "DRIVE");
    EXPECT_TRUE (sheet.isTicked (sheet.rows[3]));
    ASSERT_TRUE (click (3));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return calls.size() == 7; }));
    EXPECT_EQ (calls[6].name, "Drive");
    EXPECT_FALSE (calls[6].on);
    EXPECT_EQ (sheet.chosen, strings ({ "STRENGTH", "Tone" }));

    // A callback answering false closes the sheet unchanged.
    answer = false;
    // The refused click on Mix deletes the sheet, so the reference and the lambdas that use it are
    // dead after this. The SafePointer is what can still be asked.
    juce::Component::SafePointer<QuickControlComponent> safe (&sheet);
    ASSERT_TRUE (click (5));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return safe == nullptr; }));
    EXPECT_EQ (calls.size(), 8u);
    EXPECT_TRUE (calls[7].on);

    // Escape closes another one.
    showAsSheet (parent, std::make_unique<QuickControlComponent> (*plugin, juce::StringArray(), true, nullptr), QuickControlComponent::sheetSize(), "Quick Control", true, false);
    QuickControlComponent* second = nullptr;
    ASSERT_TRUE (waitShown (second));
    // The third argument was true, so the sheet opens with None ticked and Default not, although
    // no names were chosen in either case.
    EXPECT_TRUE (second->isTicked (second->rows[1]));
    EXPECT_FALSE (second->isTicked (second->rows[0]));
    ASSERT_TRUE (ScreenTest::waitUntilShown (*second->getTopLevelComponent()));
    // Key presses go to the active window, so Escape is sent only once the sheet has become that
    // window.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (*second); }));
    ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
    EXPECT_TRUE (waitGone<QuickControlComponent>());
}

// The sheet is not put on the screen here: its methods are called directly, so no messages, clicks
// or waits are involved.
TEST (QuickControlSheetRows, WithoutACallbackAClickCountsAsAccepted)
{
    TempHome home;
    auto plugin = TestPlugins::create (Plugin::monoOnly);
    ASSERT_NE (plugin, nullptr);
    QuickControlComponent sheet (*plugin, {}, false, nullptr);
    // No parameters of its own: Default, None and the bypass the host adds.
    ASSERT_EQ (sheet.rows.size(), 3u);
    EXPECT_TRUE (sheet.rows[0].isDefault);
    EXPECT_FALSE (sheet.rows[1].isDefault);
    EXPECT_EQ (sheet.rows[2].name, "Bypass");
    EXPECT_TRUE (sheet.isTicked (sheet.rows[0]));
    EXPECT_FALSE (sheet.isTicked (sheet.rows[1]));
    // Without a callback the ticks change straight away. Choosing None unticks Default, and
    // choosing a named row after that clears None again, so a name and None do not hold together.
    sheet.choose (sheet.rows[1]);
    EXPECT_TRUE (sheet.none);
    EXPECT_TRUE (sheet.isTicked (sheet.rows[1]));
    EXPECT_FALSE (sheet.isTicked (sheet.rows[0]));
    sheet.choose (sheet.rows[2]);
    EXPECT_EQ (sheet.chosen, juce::StringArray ("Bypass"));
    EXPECT_FALSE (sheet.none);

    // Escape alone is the sheet's key; with a modifier, or any other key, it is not.
    EXPECT_TRUE (sheet.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (sheet.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (sheet.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (sheet.keyPressed (juce::KeyPress ('a')));

    // A callback that refuses leaves the ticks as they were (the sheet would close).
    sheet.onChoose = [] (const juce::String&, bool)
    { return false; };
    // Each of the three kinds of row is tried with a callback that refuses. Bypass is ticked at
    // this point, so its row also shows that a refused untick leaves the name in the list.
    for (size_t row = 0; row < sheet.rows.size(); ++row)
    {
        sheet.choose (sheet.rows[row]);
        EXPECT_EQ (sheet.chosen, juce::StringArray ("Bypass")) << row;
        EXPECT_FALSE (sheet.none) << row;
    }
}
