/*
 * Tests the plugin picker in two ways: the first two tests build pickers directly and compare
 * their rows as text, and the fixture's tests open the picker over a real window and work it with
 * mouse and keyboard input. Both go through the shared PluginCatalog: installed descriptions or a
 * scan fill it, its change broadcasts make the picker rebuild its rows, and a pick comes back
 * through the callback given to the picker. Broadcasts, text changes and scans finish later than
 * the call that starts them, so the tests dispatch messages before they read the result. The
 * static lastFormat outlives a picker and decides the format of the next one on an empty slot, so
 * it is set before such a picker is built.
 */
#include "ui/PluginPicker.h"

#include "controller/HostController.h"
#include "plugins/PluginCatalog.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/ScannerChildren.h"
#include "tests/support/ScopedAudioUnit.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/ChannelStripComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

using Plugin = TestPlugins::Plugin;

namespace
{
    // The dash is given as UTF-8 bytes through CharPointer_UTF8, because a juce::String made from
    // a plain char pointer takes ASCII only.
    const auto pickerDash = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));

    /** The rows as "kind:text" lines. */
    juce::String rowsOf (const PluginPickerComponent& picker)
    {
        // The number in front is the row's kind: 0 is the no-plugin row, 1 a message, 2 a maker's
        // heading and 3 a plugin. One string compare thus checks the kinds, the texts and the
        // order together.
        juce::StringArray lines;
        for (auto& row : picker.rows)
            lines.add (juce::String (row.kind) + ":" + row.text);
        return lines.joinIntoString ("\n");
    }

    // The id goes into both the file path and the unique id, so two descriptions with the same
    // name and maker still differ.
    juce::PluginDescription described (const juce::String& name, const juce::String& maker, int id)
    {
        juce::PluginDescription d;
        d.name = name;
        d.manufacturerName = maker;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/plugins/" + juce::String (id) + ".vst3";
        d.uniqueId = id;
        return d;
    }

    // Searches depth first, starting with the component itself, and returns null when no picker is
    // below it.
    PluginPickerComponent* findPicker (juce::Component& c)
    {
        if (auto* p = dynamic_cast<PluginPickerComponent*> (&c))
            return p;
        for (auto* child : c.getChildren())
            if (auto* p = findPicker (*child))
                return p;
        return nullptr;
    }

    /** The picker's sheet, once it shows. */
    PluginPickerComponent* shownPicker()
    {
        // Hidden windows are skipped, so null means that no picker is on screen. The tests wait
        // for a non-null result after opening and for null after closing.
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing())
                if (auto* p = findPicker (*window))
                    return p;
        return nullptr;
    }

    /** The screen point of a row of the picker's list. */
    juce::Point<int> rowPoint (PluginPickerComponent& picker, int row, int x = 60)
    {
        // The true argument gives the row's place relative to the list as it is scrolled now.
        // Nothing scrolls here, so the row has to be in view for a click on the point to reach it.
        auto bounds = picker.list.getRowPosition (row, true);
        return ScreenTest::onScreen (picker.list, juce::Point<int> (x, bounds.getCentreY()));
    }

    /** Notes the picker's message rows after each catalog broadcast (listeners are called in
        the order they were added, so the picker has rebuilt its rows by then). */
    class RowWatcher : private juce::ChangeListener
    {
    public:
        // Make the watcher after the picker. Registered first, it would read the rows left from
        // the broadcast before.
        RowWatcher (PluginPickerComponent& p, juce::StringArray& m)
            : picker (&p)
            , messages (m)
        {
            PluginCatalog::shared().addChangeListener (this);
        }
        // The catalog is shared and lives on after the test, so a watcher left registered would be
        // called through a dangling pointer.
        ~RowWatcher() override { PluginCatalog::shared().removeChangeListener (this); }

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            // The picker may have closed (and gone) before the watcher.
            if (picker == nullptr)
                return;

            // A text seen before is not added again, so the list holds the distinct messages in
            // the order they first appeared, however many broadcasts the scan sends.
            for (auto& row : picker->rows)
                if (row.kind == PluginPickerComponent::Row::messageRow)
                    messages.addIfNotAlreadyThere (row.text);
        }

        juce::Component::SafePointer<PluginPickerComponent> picker;
        // Belongs to the test and has to outlive the watcher, which the test ensures by declaring
        // the list first.
        juce::StringArray& messages;
    };

    // The window the picker is opened over. Its content of 700 by 700 is larger than the picker's
    // 480 by 560, which leaves a margin for the click outside the picker.
    class ParentWindow : public juce::DocumentWindow
    {
    public:
        // The 0 asks for no title bar buttons.
        ParentWindow()
            : juce::DocumentWindow ("Picker parent", Theme::background, 0)
        {
            setUsingNativeTitleBar (true);
            content.setSize (700, 700);
            setContentNonOwned (&content, true);
            setTopLeftPosition (20, 20);
            setVisible (true);
        }
        // The content is a member of this class and is destroyed before the DocumentWindow base,
        // so the window has to let go of it first.
        ~ParentWindow() override { clearContentComponent(); }

        juce::Component content;
    };
} // namespace

//==============================================================================
TEST (PluginPickerRows, RowsForListsSearchesAndFormats)
{
    TempHome home;
    auto& catalog = PluginCatalog::shared();
    PluginPickerComponent::lastFormat = (int) PluginFormat::vst3;
    // The outer optional tells whether the callback ran, the inner one is the choice itself, which
    // is empty for the no-plugin row.
    std::optional<std::optional<PluginComponent>> picked;
    PluginPickerComponent picker (std::nullopt, [&picked] (std::optional<PluginComponent> c)
                                  { picked = c; });

    // Nothing listed and no scan.
    EXPECT_EQ (picker.format, (int) PluginFormat::vst3);
    // An empty VST3 list is not a loading state: without a scan the picker shows a hint to press
    // Rescan instead.
    EXPECT_FALSE (picker.loading);
    EXPECT_EQ (rowsOf (picker), "0:No Plugin (direct passthrough)\n1:No VST3 plugins listed yet" + pickerDash + "press Rescan");

    // Grouped by maker (an empty one under "Unknown Manufacturer"), both in natural order ignoring case.
    catalog.installVst3Descriptions ({ described ("Delay 10", "Zeta", 1), described ("Delay 2", "Zeta", 2), described ("alpha", "Zeta", 3), described ("Comp", "", 4), described ("Echo", "acme", 5) });
    // The picker has two rows until the list arrives, the no-plugin row and the message, so more
    // than two means that it has rebuilt them.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return picker.rows.size() > 2; }));
    // Five plugins of three makers give nine rows: one for no plugin, three headings and five
    // plugins. A plain character compare would put Delay 10 before Delay 2 and alpha behind both.
    EXPECT_EQ (rowsOf (picker), "0:No Plugin (direct passthrough)\n2:acme\n3:Echo\n2:Unknown Manufacturer\n3:Comp\n2:Zeta\n3:alpha\n3:Delay 2\n3:Delay 10");

    struct Case
    {
        juce::String query, rows;
    };
    // A query is trimmed, ignores case and matches the plugin's name or its maker: zet brings all
    // three plugins of Zeta although none has it in its name. A heading without a matching plugin
    // goes, while the no-plugin row stays even when nothing matches.
    const Case cases[]{
        { "  dELAY ", "0:No Plugin (direct passthrough)\n2:Zeta\n3:Delay 2\n3:Delay 10" },
        { "ACM", "0:No Plugin (direct passthrough)\n2:acme\n3:Echo" },
        { "zet", "0:No Plugin (direct passthrough)\n2:Zeta\n3:alpha\n3:Delay 2\n3:Delay 10" },
        { "nothing like it", "0:No Plugin (direct passthrough)" },
    };
    for (auto& c : cases)
    {
        picker.search.setText (c.query, true);
        deliverPosted(); // the text change is announced asynchronously
        EXPECT_EQ (rowsOf (picker), c.rows) << c.query;
    }

    // Return without a plugin row does nothing; headers and messages are not picked.
    picker.search.onReturnKey();
    // The search still holds the query that matches nothing, so the Return above found no plugin
    // row. These two rows are built by hand to reach pick without a click.
    picker.pick (PluginPickerComponent::Row{ PluginPickerComponent::Row::headerRow, "Zeta", std::nullopt });
    picker.pick (PluginPickerComponent::Row{ PluginPickerComponent::Row::messageRow, "x", std::nullopt });
    // The outer optional is still empty, so the callback did not run at all, not even with an
    // empty choice.
    EXPECT_FALSE (picked.has_value());

    // Return picks the first plugin.
    picker.search.setText ("delay", true);
    deliverPosted(); // the text change is announced asynchronously
    picker.search.onReturnKey();
    ASSERT_TRUE (picked.has_value() && picked->has_value());
    // The rows are now the no-plugin row, the heading Zeta, Delay 2 and Delay 10; Return passes
    // over the first two.
    EXPECT_EQ ((*picked)->name, "Delay 2");

    // Audio Units: none on this system; the list shows the no-plugin row alone once it has come.
    picker.search.setText ({}, true);
    deliverPosted(); // the text change is announced asynchronously
    // Calls the switch's handler directly. False is its left side, Audio Units, and true its right
    // side, VST3.
    picker.formatSwitch.onChange (false);
    EXPECT_EQ (PluginPickerComponent::lastFormat, (int) PluginFormat::audioUnit);
    EXPECT_FALSE (picker.rescanButton.isVisible());
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! picker.loading; }));
    EXPECT_EQ (rowsOf (picker), "0:No Plugin (direct passthrough)");

    // A picker on a slot that holds a VST3 plugin starts on VST3 whatever lastFormat says.
    PluginPickerComponent onSlot (catalog.vst3Effects.front(), {});
    EXPECT_EQ (onSlot.format, (int) PluginFormat::vst3);
    EXPECT_TRUE (onSlot.formatSwitch.rightSelected);
    // Without a current plugin lastFormat decides. It is still Audio Units here, so opening the
    // picker on the VST3 slot did not overwrite it.
    PluginPickerComponent onEmpty (std::nullopt, {});
    EXPECT_EQ (onEmpty.format, (int) PluginFormat::audioUnit);
}

// Holds the Audio Unit list back long enough to open a picker and leave the format, then lets the
// list arrive and checks that the VST3 rows on show are not replaced by it.
TEST (PluginPickerRows, ListArrivingLateIsDropped)
{
    TempHome home;
    // With a component registered the Audio Unit list comes from a scan thread, a moment later.
    ScopedAudioUnit unit (fourCC ("aufx"), fourCC ("tst1"), fourCC ("Qnrt"), juce::String ("Maker: Late Effect"));
    auto& catalog = PluginCatalog::shared();
    // With the list already there the picker below would take it at once and nothing would arrive
    // late, so the test stops here if that is so.
    ASSERT_FALSE (catalog.auReady);
    PluginPickerComponent::lastFormat = (int) PluginFormat::audioUnit;

    // Switched away before the Audio Unit list came: the late list is not taken.
    catalog.installVst3Descriptions ({ described ("Only", "Maker", 7) });
    PluginPickerComponent switched (std::nullopt, {});
    EXPECT_TRUE (switched.loading);
    EXPECT_EQ (rowsOf (switched), "0:No Plugin (direct passthrough)\n1:" + juce::String (juce::CharPointer_UTF8 ("Scanning installed plugins\xe2\x80\xa6")));
    switched.formatSwitch.onChange (true);
    // The one VST3 description is taken at once on the switch, while the Audio Unit scan is still
    // under way.
    EXPECT_EQ (switched.plugins.size(), 1u);

    // Closed before it came: nothing happens when it comes.
    {
        PluginPickerComponent closed (std::nullopt, {});
        PluginPickerComponent::lastFormat = (int) PluginFormat::vst3;
    }
    ASSERT_TRUE (dispatchUntil ([&]
                                { return catalog.auReady; },
                                60000));
    // Runs what is still posted once the list is ready, so that a picker that wrongly took the
    // late list would show it in the checks below.
    deliverPosted();
    EXPECT_EQ (switched.format, (int) PluginFormat::vst3);
    EXPECT_EQ (switched.plugins.size(), 1u);
    EXPECT_EQ (rowsOf (switched), "0:No Plugin (direct passthrough)\n2:Maker\n3:Only");

    // The list did come, and a picker opened now shows it.
    PluginPickerComponent::lastFormat = (int) PluginFormat::audioUnit;
    PluginPickerComponent later (std::nullopt, {});
    // The list is ready by now, so this picker takes it while being built and has no loading
    // state.
    EXPECT_FALSE (later.loading);
    EXPECT_EQ (later.plugins.size(), catalog.auEffects.size());
}

//==============================================================================
class UiPluginPicker : public ::testing::Test
{
protected:
    TempHome home;
    // Filled in SetUp once the screen is ready and released with the fixture, which is after
    // TearDown has stopped a scan that still runs.
    std::optional<ScannerChildren::ScopedExecutable> executable;

    // A failed assertion here makes GoogleTest skip the test's body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        Theme::touchMode = false;
        executable.emplace (QUENORA_EXECUTABLE);
        PluginPickerComponent::lastFormat = (int) PluginFormat::vst3;
    }

    // A test that stopped half way may leave a scan running or a picker open. Cancelled modal
    // components finish through posted messages, so these are delivered last, before the next test
    // starts.
    void TearDown() override
    {
        if (PluginCatalog::shared().vst3Scan != nullptr)
            PluginCatalog::shared().stopScan();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        deliverPosted();
    }
};

// Takes one window through several pickers in a row. The call count runs on across them: one after
// the gain plugin is picked, two after the no-plugin row, and still two after each way of closing.
TEST_F (UiPluginPicker, ScanSearchPickAndClose)
{
    for (auto p : { Plugin::gain, Plugin::controls, Plugin::longName, Plugin::state })
        TestPlugins::install (p);

    ParentWindow parent;
    ASSERT_TRUE (ScreenTest::waitUntilShown (parent));
    // The count is needed beside the choice, because an empty choice and no call at all would look
    // the same.
    int calls = 0;
    std::optional<PluginComponent> chosen;
    PluginPickerComponent::show (parent.content, std::nullopt, [&] (std::optional<PluginComponent> c)
                                 { ++calls; chosen = c; });
    // Each show makes a new picker, so the pointer is fetched again every time and must not be
    // used once its picker has closed.
    PluginPickerComponent* picker = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (picker = shownPicker()) != nullptr; }));
    ASSERT_TRUE (ScreenTest::waitUntilShown (*picker->getTopLevelComponent()));
    EXPECT_EQ (picker->getWidth(), 480);
    EXPECT_EQ (picker->getHeight(), 560);
    EXPECT_EQ (picker->rescanButton.label, "Rescan");

    // Rescan with a real click: the message row follows the scan's progress and file, then the
    // list. The rows are read right after the picker has rebuilt them for each broadcast.
    juce::StringArray messages;
    RowWatcher watcher (*picker, messages);
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (picker->rescanButton)));
    // The scan pointer is null before the click is handled as well as after the scan, so the wait
    // also asks for a message seen in a broadcast.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return PluginCatalog::shared().vst3Scan == nullptr && ! picker->loading && ! messages.isEmpty(); },
                                120000));
    EXPECT_EQ (picker->rescanButton.label, "Rescan");
    // The prefix, the percent sign and the start of a file name have to stand in one and the same
    // message; a message without a file does not count.
    const auto withFile = [&]
    {
        for (auto& m : messages)
            if (m.startsWith ("Scanning VST3 plugins: ") && m.contains ("%" + pickerDash + "QuenoraTest"))
                return true;
        return false;
    }();
    EXPECT_TRUE (withFile) << messages.joinIntoString (" | ");
    // The plugins come sorted by name, not in the order they were installed. The row numbers used
    // below follow from this list: 1 is the heading, 2 is Controls and 3 is Gain.
    EXPECT_EQ (rowsOf (*picker), "0:No Plugin (direct passthrough)\n2:Quenora Tests\n3:Quenora Test Controls\n3:Quenora Test Gain\n3:Quenora Test Plugin With A Name Far Too Long For Any Cell\n3:Quenora Test State");

    // A header does nothing; typed text with spaces around it filters; Return picks the first plugin.
    ASSERT_TRUE (ScreenTest::click (rowPoint (*picker, 1)));
    // There is no event to wait for when nothing should happen, so messages run for 100 ms to give
    // a wrong pick the time to arrive.
    dispatchFor (100);
    EXPECT_EQ (calls, 0);
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (picker->search)));
    ASSERT_TRUE (ScreenTest::xdotool ({ "type", "--delay", "20", "  gAIN " }));
    // The field keeps the spaces as they were typed; only the filter ignores them.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return picker->search.getText() == "  gAIN "; }));
    EXPECT_EQ (rowsOf (*picker), "0:No Plugin (direct passthrough)\n2:Quenora Tests\n3:Quenora Test Gain");
    ASSERT_TRUE (ScreenTest::pressKeys ("Return"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return calls == 1; }));
    ASSERT_TRUE (chosen.has_value());
    EXPECT_EQ (chosen->name, "Quenora Test Gain");
    ASSERT_TRUE (dispatchUntil ([&]
                                { return shownPicker() == nullptr; }));

    // On the slot that holds it: its row has the check mark; the no-plugin row sends an empty choice.
    const auto gain = *chosen;
    // Set to the other format on purpose, so that the check for VST3 below shows that the slot's
    // plugin decides.
    PluginPickerComponent::lastFormat = (int) PluginFormat::audioUnit;
    PluginPickerComponent::show (parent.content, gain, [&] (std::optional<PluginComponent> c)
                                 { ++calls; chosen = c; });
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (picker = shownPicker()) != nullptr; }));
    ASSERT_TRUE (ScreenTest::waitUntilShown (*picker->getTopLevelComponent()));
    EXPECT_EQ (picker->format, (int) PluginFormat::vst3);
    const auto rowArea = [&] (int row)
    {
        auto r = picker->list.getRowPosition (row, true);
        auto topLeft = ScreenTest::onScreen (picker->list, r.getTopLeft());
        return juce::Rectangle<int> (topLeft.x, topLeft.y, r.getWidth(), r.getHeight());
    };
    // The strip at the row's right end where the mark is drawn: 8 pixels are cut off, then the
    // last 20 are taken. In a row 400 wide that is x from 372 to 392.
    const auto markArea = [&] (int row)
    { return rowArea (row).withTrimmedRight (8).removeFromRight (20); };
    // Row 3 is Gain, the current plugin, and row 2 is its neighbour Controls, which must show none
    // of the accent colour.
    ASSERT_TRUE (ScreenTest::waitUntil ("the check mark on the current plugin only", [&] (auto& shot)
                                        { return shot.count (Theme::accent, 40, markArea (3)) > 5 && shot.count (Theme::accent, 40, markArea (2)) == 0; }));
    ASSERT_TRUE (ScreenTest::click (rowPoint (*picker, 0)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return calls == 2; }));
    // It held the gain plugin until this click, so being empty shows that the callback wrote an
    // empty choice.
    EXPECT_FALSE (chosen.has_value());

    // Escape, Close and a click outside close it without a call.
    for (auto how : { 0, 1, 2 })
    {
        SCOPED_TRACE (how);
        PluginPickerComponent::show (parent.content, std::nullopt, [&] (std::optional<PluginComponent>)
                                     { ++calls; });
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return (picker = shownPicker()) != nullptr; }));
        ASSERT_TRUE (ScreenTest::waitUntilShown (*picker->getTopLevelComponent()));
        if (how == 0)
        {
            // The click puts the keyboard focus into the picker, so that Escape is typed there.
            ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (picker->search)));
            ASSERT_TRUE (ScreenTest::pressKeys ("Escape"));
        }
        else if (how == 1)
        {
            ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (picker->closeButton)));
        }
        else
        {
            ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (parent.content, juce::Point<int> (5, 690))));
        }
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return shownPicker() == nullptr; }));
        EXPECT_EQ (calls, 2);
    }

    // The format switch, clicked: Audio Units, and lastFormat for the next picker on an empty slot.
    PluginPickerComponent::lastFormat = (int) PluginFormat::vst3;
    PluginPickerComponent::show (parent.content, gain, [] (std::optional<PluginComponent>) {});
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (picker = shownPicker()) != nullptr; }));
    ASSERT_TRUE (ScreenTest::waitUntilShown (*picker->getTopLevelComponent()));
    // A point 20 pixels from the left edge lies on the Audio Units side; VST3 is on the right.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (picker->formatSwitch, juce::Point<int> (20, picker->formatSwitch.getHeight() / 2))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return picker->format == (int) PluginFormat::audioUnit && ! picker->loading; },
                                60000));
    EXPECT_EQ (PluginPickerComponent::lastFormat, (int) PluginFormat::audioUnit);
    EXPECT_EQ (rowsOf (*picker), "0:No Plugin (direct passthrough)");
    EXPECT_FALSE (picker->rescanButton.isVisible());
}

// Follows a pick from the strip's add button to the controller: the chosen plugin goes behind the
// one already there, as a single undo step.
TEST_F (UiPluginPicker, AddButtonAppendsTheChosenPlugin)
{
    TestPlugins::install (Plugin::state);
    ControllerOnJack::LogLines log;
    HostController controller;
    // Kept to show at the end that the first plugin is still the same instance and still in front.
    const auto gainId = ControllerOnJack::addPlugin (controller, 0, Plugin::gain).uid;
    PluginCatalog::shared().rescan (PluginFormat::vst3);
    ASSERT_TRUE (dispatchUntil ([]
                                { return PluginCatalog::shared().vst3Scan == nullptr; },
                                120000));
    // Only the state plugin is installed by name above; the second one in the list is the gain
    // plugin that addPlugin brought.
    ASSERT_EQ (PluginCatalog::shared().vst3Effects.size(), 2u);

    ParentWindow parent;
    ChannelStripComponent strip (controller, 0);
    strip.setBounds (0, 0, 700, ChannelStripComponent::rowHeight());
    parent.content.addAndMakeVisible (strip);
    ASSERT_TRUE (ScreenTest::waitUntilShown (parent));
    ASSERT_TRUE (strip.addButton.isShowing());

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (strip.addButton)));
    PluginPickerComponent* picker = nullptr;
    // Four rows are the no-plugin row, one heading, Gain and State, so the list is complete and
    // row 3 can be clicked.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (picker = shownPicker()) != nullptr && picker->rows.size() == 4; }));
    ASSERT_TRUE (ScreenTest::waitUntilShown (*picker->getTopLevelComponent()));
    EXPECT_EQ (picker->rows[3].text, "Quenora Test State");
    ASSERT_TRUE (ScreenTest::click (rowPoint (*picker, 3)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.channels[0].plugins.size() == 2; }));
    EXPECT_EQ (controller.channels[0].plugins[0].uid, gainId);
    EXPECT_EQ (controller.channels[0].plugins[1].component->name, "Quenora Test State");
    EXPECT_EQ (controller.undoSteps.size(), 1u);
    // Its trial load was asked for and ends with its probed figures.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return controller.channels[0].plugins[1].probedInputs == 2; },
                                60000))
        << log.text();
}
