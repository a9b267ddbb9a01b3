/*
 * Drives the plugin editor window, its control strip and the sidechain, MIDI and tempo menus of a
 * HostController, and checks both the controller's state and the pixels on the screen. The two
 * menu tests at the top start no engine: they build a menu, flatten it into a list to compare, or
 * call an item's action. The other tests share a fixture that starts a JACK server and the engine
 * with one test plugin on each of four strips. Plugins are found by uid, because entries,
 * instances and windows can be replaced during a test. Mouse, keyboard and window manager answer
 * asynchronously, so most inputs are followed by dispatching messages until the expected state
 * shows.
 */
#include "ui/PluginEditorWindow.h"
#include "controller/HostController.h"
#include "controller/MidiMenu.h"
#include "controller/SidechainMenu.h"
#include "platform/MidiDevices.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/JackServer.h"
#include "tests/support/PopupMenuInput.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/TextOnScreen.h"
#include "ui/ControlLock.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

using namespace ControllerOnJack;
using Plugin = TestPlugins::Plugin;

namespace
{
    // The fill of the test plugin's own editor. Screenshots are searched for it to find where the
    // editor lies and whether it has been painted.
    const juce::Colour editorColour (0xff12c4a0);

    /** One item of a menu as the user sees it. */
    struct EditorMenuItem
    {
        // Headings and items that open a submenu show up with id 0 in the expected lists, so for
        // those the text and the flags tell them apart.
        int id = 0;
        juce::String text;
        bool ticked = false, enabled = true, submenu = false;

        // Compares each field, so a whole menu can be checked with one comparison of two vectors,
        // order included.
        bool operator== (const EditorMenuItem&) const = default;
    };

    // GoogleTest prints a mismatch through this. The three digits are ticked, enabled and submenu:
    // a ticked, enabled "None" with id 10 prints as {10 'None' 110}.
    std::ostream& operator<< (std::ostream& out, const EditorMenuItem& item)
    {
        return out << "{" << item.id << " '" << item.text << "' " << item.ticked << item.enabled << item.submenu << "}";
    }

    /** The items of a menu and, indented by " / ", of its submenus, without separators. */
    std::vector<EditorMenuItem> editorMenuItemsOf (const juce::PopupMenu& menu, const juce::String& prefix = {})
    {
        // Depth first: an item comes before the contents of its submenu, so the order of the list
        // is the order on the screen with each submenu unfolded in place.
        std::vector<EditorMenuItem> items;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            auto& item = it.getItem();

            if (item.isSeparator)
                continue;

            // The submenu flag tells only that a submenu is attached, not that it holds anything:
            // a disabled "Mono" without inputs is still listed with submenu true and simply has no
            // lines after it.
            items.push_back ({ item.itemID, prefix + item.text, item.isTicked, item.isEnabled, item.subMenu != nullptr });

            if (item.subMenu != nullptr)
                for (auto& inner : editorMenuItemsOf (*item.subMenu, prefix + item.text + " / "))
                    items.push_back (inner);
        }

        return items;
    }

    // Searches submenus too and returns the first match in menu order. A text that occurs in
    // several submenus, such as "Remove", has to be looked up in the submenu that is meant. The
    // pointer refers to the item inside the menu, so it holds only while that menu lives and is
    // not assigned again.
    const juce::PopupMenu::Item* findItem (const juce::PopupMenu& menu, const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().text == text)
                return &it.getItem();

        return nullptr;
    }

    // Looks through every strip, so the caller needs only the uid. The reference points into the
    // strip's chain; tests that change the chain look the entry up again or keep just the uid. An
    // unknown uid throws, which ends the test as a failure instead of going on with a null entry.
    PluginEntry& entryOf (HostController& controller, int uid)
    {
        for (auto& slot : controller.channels)
            for (auto& e : slot.plugins)
                if (e.uid == uid)
                    return e;

        throw std::runtime_error ("no such entry");
    }

    // Null both when no editor is open for the uid and when the open one is of another type, so
    // callers check the result before using it.
    PluginEditorWindow* windowOf (HostController& controller, int uid)
    {
        auto found = controller.editors.find (uid);
        return found != controller.editors.end() ? dynamic_cast<PluginEditorWindow*> (found->second.get()) : nullptr;
    }

    using PopupMenuInput::chooseFromMenu;
    using PopupMenuInput::clickMenuItem;
    using PopupMenuInput::menuItem;
    using PopupMenuInput::screenArea;

} // namespace

//==============================================================================
TEST (SidechainMenu, ItemsOverDevicesPositionsAndStrips)
{
    TempHome home;
    HostController controller;
    // These two make up the delay in the item texts: 256 samples at 48000 Hz last 5.33 ms, shown
    // as "5.3 ms late". No engine runs here, so the requested values are what the menu can go by.
    controller.requestedBufferSize = 256;
    controller.requestedSampleRate = 48000.0;

    // Strip 1 gets three plugins with the sidechain one in the middle, so that its menu has one
    // source before it and one after it. Only uids are kept, as the chain still grows.
    const auto firstId = addPlugin (controller, 0, Plugin::gain).uid;
    const auto ownId = addPlugin (controller, 0, Plugin::sidechain).uid;
    const auto thirdId = addPlugin (controller, 0, Plugin::state).uid;
    const auto otherId = addPlugin (controller, 2, Plugin::filter).uid;
    controller.channels[2].label = "Keys";

    const auto delay = juce::String ("  (5.3 ms late)");
    // The part of the menu that the input devices do not change. Source ids are 3000 + 8 * strip +
    // position, both from zero: 3000 and 3002 are the first and third plugin of strip 1, 3016 the
    // first of strip 3. 3001 is missing because that is the plugin itself. Only the plugin ahead
    // of it in its own chain has no delay; the one after it and the one on another strip are a
    // block late.
    const auto fromPlugin = [&] (const juce::String& ownStrip)
    {
        return std::vector<EditorMenuItem>{
            { 0, "From a plugin", false, true, true },
            { 0, "From a plugin / This strip", false, true, false },
            { 0, "From a plugin / " + ownStrip, false, true, true },
            { 3000, "From a plugin / Strip 1 / " + entryOf (controller, firstId).component->name, false, true, false },
            { 3002, "From a plugin / Strip 1 / " + entryOf (controller, thirdId).component->name + delay, false, true, false },
            { 0, "From a plugin / Other strips", false, true, false },
            { 0, "From a plugin / Strip 3 Keys", false, true, true },
            { 3016, "From a plugin / Strip 3 Keys / " + entryOf (controller, otherId).component->name + delay, false, true, false },
        };
    };

    struct Case
    {
        const char* name;
        // No value means that no device is selected; 0 means a selected device without inputs.
        // Both are expected to give empty, disabled Mono and Stereo submenus.
        std::optional<int> inputs;
        int sidechainInput;
        bool stereo;
        int source;
        std::vector<EditorMenuItem> expected;
    };

    // Takes the first list by value and appends to that copy, so the lists passed in stay as they
    // are.
    const auto join = [] (std::vector<EditorMenuItem> a, const std::vector<EditorMenuItem>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    // Mono ids are 100 + input and stereo ids 1000 + the pair's first input, counted from zero:
    // input 2 with stereo on ticks 1002, "3-4". Five inputs give the pairs 1-2 and 3-4 only, as
    // the fifth has no partner, and a single input gives no pair at all, which disables Stereo.
    const std::vector<Case> cases{
        { "no device: mono and stereo disabled and empty", std::nullopt, -1, false, 0, join ({ { 10, "None", true, true, false }, { 0, "Mono", false, false, true }, { 0, "Stereo", false, false, true } }, fromPlugin ("Strip 1")) },
        { "five inputs, stereo 3-4 chosen", 5, 2, true, 0, join ({ { 10, "None", false, true, false }, { 0, "Mono", false, true, true }, { 100, "Mono / 1", false, true, false }, { 101, "Mono / 2", false, true, false }, { 102, "Mono / 3", false, true, false }, { 103, "Mono / 4", false, true, false }, { 104, "Mono / 5", false, true, false }, { 0, "Stereo", false, true, true }, { 1000, "Stereo / 1-2", false, true, false }, { 1002, "Stereo / 3-4", true, true, false } }, fromPlugin ("Strip 1")) },
        { "one input: stereo disabled, mono 1 ticked", 1, 0, false, 0, join ({ { 10, "None", false, true, false }, { 0, "Mono", false, true, true }, { 100, "Mono / 1", true, true, false }, { 0, "Stereo", false, false, true } }, fromPlugin ("Strip 1")) },
        { "a source that no longer exists ticks None", 0, -1, false, 987654, join ({ { 10, "None", true, true, false }, { 0, "Mono", false, false, true }, { 0, "Stereo", false, false, true } }, fromPlugin ("Strip 1")) },
    };

    for (auto& c : cases)
    {
        // Cleared for each case, so that a case without a device does not inherit the one before
        // it.
        controller.selectedDevice.reset();

        if (c.inputs.has_value())
            controller.selectedDevice = AudioDeviceInfo{ "JACK:x", "x", *c.inputs, 2 };

        // Input, stereo flag and source are set together, since what gets ticked depends on the
        // three of them and the previous case left its own values behind.
        auto& entry = entryOf (controller, ownId);
        entry.sidechainInput = c.sidechainInput;
        entry.sidechainStereo = c.stereo;
        entry.sidechainSourceUid = c.source;
        EXPECT_EQ (editorMenuItemsOf (SidechainMenu::build (controller, 0, entry)), c.expected) << c.name;
    }

    // A plugin source ticks its item; describe names it, and device inputs.
    auto& entry = entryOf (controller, ownId);
    // A uid other than 0 makes another plugin the source. The next checks expect the tick on item
    // 3016 and a description made of the strip's name and the plugin's name.
    entry.sidechainSourceUid = otherId;
    const auto items = editorMenuItemsOf (SidechainMenu::build (controller, 0, entry));
    EXPECT_TRUE (std::find_if (items.begin(), items.end(), [] (auto& i)
                               { return i.id == 3016 && i.ticked; })
                 != items.end());
    EXPECT_EQ (SidechainMenu::describe (controller, entry), "Strip 3 Keys, " + entryOf (controller, otherId).component->name);

    struct Described
    {
        int input;
        bool stereo;
        juce::String text;
    };

    // The stored input counts from zero and the text from one: 2 with stereo reads "Inputs 3-4", 4
    // without it "Input 5", and -1 stands for no input.
    for (auto& d : std::vector<Described>{ { -1, false, "None" }, { 2, true, "Inputs 3-4" }, { 4, false, "Input 5" } })
    {
        // The source is set back to 0 first, so the text comes from the device input and not from
        // the plugin chosen above.
        entry.sidechainSourceUid = 0;
        entry.sidechainInput = d.input;
        entry.sidechainStereo = d.stereo;
        EXPECT_EQ (SidechainMenu::describe (controller, entry), d.text);
    }

    // A strip's label follows its number and does not replace it; a strip without a label shows
    // the number alone.
    EXPECT_EQ (SidechainMenu::channelName (controller, 2), "Strip 3 Keys");
    EXPECT_EQ (SidechainMenu::channelName (controller, 1), "Strip 2");

    // Only the entry itself in its chain and no other plugins anywhere: nothing to choose from.
    HostController alone;
    auto& lonely = addPlugin (alone, 5, Plugin::sidechain);
    const auto lonelyItems = editorMenuItemsOf (SidechainMenu::build (alone, 5, lonely));
    // "From a plugin" is the last line of the flattened menu here, which also proves that its
    // submenu is empty: any item inside would have been listed after it.
    EXPECT_EQ (lonelyItems.back(), (EditorMenuItem{ 0, "From a plugin", false, false, true }));

    // Choices resolve against the chains as they are when chosen.
    entry.sidechainSourceUid = 0;
    // 3016 is 3000 + 2 * 8 + 0, the first plugin of strip 3. The entry ends up holding that
    // plugin's uid and not its position, so a later change of the chain does not turn the choice
    // into another plugin.
    SidechainMenu::apply (controller, 0, ownId, 3016);
    EXPECT_EQ (entry.sidechainSourceUid, otherId);
    // 3000 + 2 * 8 + 3 is 3019, the fourth place of strip 3, which holds one plugin. An id that
    // finds nothing leaves the earlier choice alone instead of clearing it.
    SidechainMenu::apply (controller, 0, ownId, 3000 + 2 * 8 + 3); // no plugin at that position
    EXPECT_EQ (entry.sidechainSourceUid, otherId);
    SidechainMenu::apply (controller, 0, ownId, 3001); // that position now holds the plugin itself
    EXPECT_EQ (entry.sidechainSourceUid, otherId);
    // 1002 is the pair that starts at input 2. Choosing a device input also drops the plugin
    // source, so the two kinds of source are not set at the same time.
    SidechainMenu::apply (controller, 0, ownId, 1002);
    EXPECT_EQ (std::tuple (entry.sidechainInput, entry.sidechainStereo, entry.sidechainSourceUid), std::tuple (2, true, 0));
    SidechainMenu::apply (controller, 0, ownId, 10);
    EXPECT_EQ (entry.sidechainInput, -1);
    // 101 would set input 1 if it were applied. The plugin is in strip 0 and the call names strip
    // 1, so the entry keeps its -1.
    SidechainMenu::apply (controller, 1, ownId, 101); // not in that channel
    EXPECT_EQ (entry.sidechainInput, -1);
}

// Builds the MIDI menu for one plugin and calls the items' actions directly, without showing the
// menu. Each action is checked against the entry as it has become since the menu was built: MIDI
// switched on, mappings shifted, the plugin gone.
TEST (MidiMenu, ItemsOverMidiStatesAndMappingsAndStaleActions)
{
    TempHome home;
    HostController controller;
    auto& gain = addPlugin (controller, 3, Plugin::gain);
    const auto id = gain.uid;

    const auto noMapping = std::vector<EditorMenuItem>{
        { 0, "Press Learn, touch a parameter in the plugin, then move the control", false, false, false },
    };

    // MIDI control off: None ticked, feedback and output disabled; no mappings: the hint alone.
    auto items = editorMenuItemsOf (MidiMenu::build (controller, id));
    // Makes sure the fixed positions read below exist. Position 1 is the "Input" item itself, so
    // its submenu's first two lines are 2 and 3.
    ASSERT_GE (items.size(), 6u);
    EXPECT_EQ (items[0].text, "MIDI control");
    EXPECT_FALSE (items[0].ticked);
    // The id is copied from the item itself, so the comparison covers text and flags and leaves
    // the id open.
    EXPECT_EQ (items[2], (EditorMenuItem{ items[2].id, "Input / None", true, true, false }));
    EXPECT_EQ (items[3], (EditorMenuItem{ items[3].id, "Input / All inputs", false, true, false }));
    const auto feedback = std::find_if (items.begin(), items.end(), [] (auto& i)
                                        { return i.text == "Send parameter changes back to the controller"; });
    ASSERT_NE (feedback, items.end());
    EXPECT_FALSE (feedback->enabled);
    const auto output = std::find_if (items.begin(), items.end(), [] (auto& i)
                                      { return i.text == "Output"; });
    ASSERT_NE (output, items.end());
    EXPECT_FALSE (output->enabled);
    EXPECT_EQ (items.back().text, noMapping.back().text);
    EXPECT_FALSE (items.back().enabled);

    // Choosing an input while off switches MIDI control on with it.
    auto menu = MidiMenu::build (controller, id);
    // "All inputs" is found in the Input submenu because that comes first in the menu. An empty
    // device name is how the entry stores the choice of all inputs.
    findItem (menu, "All inputs")->action();
    EXPECT_TRUE (gain.midiEnabled);
    EXPECT_EQ (gain.midiDevice, "");

    // Mappings: a note offers toggle and while held, a controller or the wheel the three others.
    MidiMapping note, cc, wheel;
    // The three mappings have different sources and a different mode each, so the one tick
    // expected in each submenu falls on a different item.
    note.source = "note:1:60", note.name = "Strength", note.mode = MidiMapping::Mode::toggle;
    cc.source = "cc:2:7", cc.name = "Invalid", cc.mode = MidiMapping::Mode::pickup;
    wheel.source = "pitch:1", wheel.name = "Editor size", wheel.mode = MidiMapping::Mode::relative;
    // Positions when the menu is built: note 0, cc 1, wheel 2. The steps after the erase further
    // down depend on them.
    gain.midiMappings = { note, cc, wheel };

    menu = MidiMenu::build (controller, id);
    items = editorMenuItemsOf (menu);
    std::vector<EditorMenuItem> mappingItems;

    // The arrow (U+2190) is part of a mapping's title. Titles are also the prefix of the items in
    // their submenus, so this one test keeps a title together with its modes and its "Remove",
    // while the input and output items drop out.
    for (auto& item : items)
        if (item.text.contains (juce::CharPointer_UTF8 ("\xe2\x86\x90")) || item.text == "Remove all")
            mappingItems.push_back (item);

    // Rebuilds a title as the menu writes it: the parameter's name, the arrow, then the source in
    // words as MidiTrigger gives it.
    const auto title = [] (const MidiMapping& m)
    { return m.name + juce::String (juce::CharPointer_UTF8 ("  \xe2\x86\x90  ")) + MidiTrigger::fromString (m.source).describe(); };

    std::vector<std::pair<juce::String, bool>> seen;

    // Cuts the prefix off again, so "title / Jump" becomes "Jump". A title has no " / " in it and
    // is kept whole.
    for (auto& item : mappingItems)
        seen.emplace_back (item.text.fromLastOccurrenceOf (" / ", false, false), item.ticked);

    const std::vector<std::pair<juce::String, bool>> expected{
        { title (note), false },
        { "Toggle", true },
        { "While held", false },
        { "Remove", false },
        { title (cc), false },
        { "Jump", false },
        { "Pickup", true },
        { "Endless encoder", false },
        { "Remove", false },
        { title (wheel), false },
        { "Jump", false },
        { "Pickup", false },
        { "Endless encoder", true },
        { "Remove", false },
        { "Remove all", false },
    };
    EXPECT_EQ (seen, expected);

    // A learn completing while the menu is open shifts the mappings: the menu's items act only on
    // the mapping they showed.
    const juce::PopupMenu* ccModes = nullptr;

    // Goes through the top level only, as the titles are there. The pointer refers into the menu
    // and is good until the menu is built again below.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == title (cc))
            ccModes = it.getItem().subMenu.get();

    ASSERT_NE (ccModes, nullptr);
    // The submenu was built for cc at position 1, where the wheel is now. Acting by position
    // alone, "Jump" would change the wheel from relative and "Remove" would delete it; the checks
    // expect the mode unchanged and both mappings still there.
    gain.midiMappings.erase (gain.midiMappings.begin()); // cc now at position 0, the wheel at 1
    // Looked up in cc's own submenu: in the whole menu the first "Remove" belongs to the note.
    findItem (*ccModes, "Jump")->action();
    EXPECT_EQ (gain.midiMappings[1].mode, MidiMapping::Mode::relative);
    findItem (*ccModes, "Remove")->action();
    ASSERT_EQ (gain.midiMappings.size(), 2u);

    // Fresh menu: mode set starts unpicked; removing works on its own position.
    menu = MidiMenu::build (controller, id);
    // Set after the menu is built, so the false expected below has to come from choosing the mode.
    // A mapping that counted as picked up under its old mode would otherwise carry that over into
    // the new one.
    gain.midiMappings[0].pickedUp = true;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == title (cc))
            findItem (*it.getItem().subMenu, "Jump")->action();
    EXPECT_EQ (gain.midiMappings[0].mode, MidiMapping::Mode::jump);
    EXPECT_FALSE (gain.midiMappings[0].pickedUp);

    // Feedback off and on resends everything.
    gain.midiMappings[0].lastSent = 99;
    gain.midiMappings[0].lastSentText = "x";
    controller.setPluginMidiFeedback (id, true);
    EXPECT_EQ (gain.midiMappings[0].lastSent, -1);
    EXPECT_EQ (gain.midiMappings[0].lastSentText, "");
    EXPECT_TRUE (gain.midiFeedback);

    // The plugin removed after the menu was built: every action does nothing.
    menu = MidiMenu::build (controller, id);
    auto kept = gain;
    controller.channels[3].plugins.front().component.reset();
    // With a new uid in the same place the strip still has an entry, but not the one the menu was
    // built for. The actions look for the old uid and find nothing, and a menu built for it comes
    // out empty.
    controller.channels[3].plugins.front().uid = PluginEntry::nextUid();
    findItem (menu, "Remove all")->action();
    findItem (menu, "MIDI control")->action();
    EXPECT_TRUE (kept.midiEnabled);
    EXPECT_TRUE (editorMenuItemsOf (MidiMenu::build (controller, id)).empty());
}

//==============================================================================
class PluginEditorWindowTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: the controller first, then the JACK server it is
    // connected to, then the temporary home. Moving the controller further up would let it outlive
    // the server.
    TempHome home;
    LogLines log;
    std::optional<JackServer> server;
    HostController controller;
    // One plugin on each of the strips 0 to 3, in this order. 0 until SetUp has added them.
    int gainId = 0, recorderId = 0, sidechainId = 0, stateId = 0;

    void SetUp() override
    {
        // Comes first, as the windows need a display and a window manager before anything is
        // opened. If one of the assertions here fails, GoogleTest skips the test's body but still
        // calls TearDown.
        ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
        // These are static and would carry over from an earlier test in the same process, so they
        // are set before the windows are installed and again in TearDown.
        Theme::touchMode = false;
        PluginEditorWindow::midiControlVisible = true;
        PluginEditorWindow::install (controller);

        ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));
        route (controller, 0, 0, 0);
        route (controller, 1, 1, 1);
        route (controller, 2, 0, 1);
        gainId = addPlugin (controller, 0, Plugin::gain).uid;
        recorderId = addPlugin (controller, 1, Plugin::recorder).uid;
        sidechainId = addPlugin (controller, 2, Plugin::sidechain).uid;
        route (controller, 3, 1, 0);
        stateId = addPlugin (controller, 3, Plugin::state).uid;
        // The engine is started last, when routes and plugins are in place. The log is added to
        // the message because a failed start says little by itself.
        ASSERT_TRUE (startAndSettle (controller)) << log.text();
    }

    void TearDown() override
    {
        // The lock is one object for the whole process, so a test that stopped while it was set
        // would leave the next one with covered editors.
        ControlLock::get().setLocked (false);
        // An open popup menu is modal and belongs to a button in a window; it is ended before the
        // windows are closed.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        closeAll();
        Theme::touchMode = false;
        PluginEditorWindow::midiControlVisible = true;
        // Delivered while the fixture's members still exist, so that what the closing posted does
        // not run after they are gone.
        deliverPosted();
    }

    /** Closes the windows once the framework has delivered what their embedded editors posted:
        its embedding posts callbacks that would outlive a window closed at once. */
    void closeAll (std::function<bool (int)> which = [] (int)
                   { return true; })
    {
        deliverPosted();
        deliverPosted();
        // Asks the function for each uid whether its window is to be closed. References that
        // open() returned for those windows are dead afterwards.
        controller.closeEditors (which);
    }

    // Opens the editor, or shows the hidden one again, and returns its window. It throws where
    // there is none, so a test about refused editors calls openEditor itself.
    PluginEditorWindow& open (int channel, int uid)
    {
        controller.openEditor (channel, uid);
        auto* window = windowOf (controller, uid);

        if (window == nullptr)
            throw std::runtime_error ("no window");

        return *window;
    }
};

// Follows one window from opening to hiding: position and colours on the screen, a mouse click on
// Bypass, the sizes the plugin asks for, then closing, opening again and hiding the strip. Each
// step starts from the state the one before it left, so their order matters.
TEST_F (PluginEditorWindowTest, ShowsTheEditorUnderItsStripAndFollowsItsResizes)
{
    auto& window = open (0, gainId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    EXPECT_EQ (window.getName(), "Quenora Test Gain");
    EXPECT_FALSE (window.showsGenericEditor);
    auto& frame = *window.frame;
    EXPECT_EQ (frame.headerHeight, 34);

    // The plugin's own editor, 300 x 200, right under the 34 px strip at the frame's left edge.
    const auto frameArea = screenArea (frame);
    // The bounds of the editor's colour have to equal this rectangle exactly, so an editor that is
    // shifted, clipped or covered at an edge fails. The slider in the middle does not touch the
    // bounds.
    const auto editorArea = juce::Rectangle<int> (frameArea.getX(), frameArea.getY() + 34, 300, 200);
    ASSERT_TRUE (ScreenTest::waitUntil ("the editor painted under the strip", [&] (auto& shot)
                                        { return shot.boundsOf (editorColour, 2, frameArea) == editorArea; }));

    // Waits for the strip before the single screenshot below is taken, which is read several times
    // and would not be repeated if it came too early.
    ASSERT_TRUE (ScreenTest::waitUntil ("the strip painted", [&] (auto& shot)
                                        { return shot.hasColourAt (frameArea.getTopLeft() + juce::Point<int> (2, 2), Theme::panel); }));
    {
        const auto shot = ScreenTest::Screenshot::take();
        // The strip: panel colour down to its last row, which is the line.
        EXPECT_TRUE (shot.hasColourAt (frameArea.getTopLeft() + juce::Point<int> (2, 2), Theme::panel));
        // The strip covers rows 0 to 33. Row 32 is still panel colour and row 33 is the line; the
        // tolerance of 0 there catches a line that differs only slightly from the panel.
        EXPECT_TRUE (shot.hasColourAt (frameArea.getTopLeft() + juce::Point<int> (2, 32), Theme::panel));
        EXPECT_FALSE (shot.hasColourAt (frameArea.getTopLeft() + juce::Point<int> (2, 33), Theme::panel, 0));
        // Buttons 22 px high with their top at 6.
        const auto bypass = screenArea (frame.bypassButton);
        // A button covers rows 6 to 27 of the strip, which leaves the same 6 px below it: 6 + 22 +
        // 6 = 34.
        EXPECT_EQ (bypass.getY() - frameArea.getY(), 6);
        EXPECT_EQ (bypass.getHeight(), 22);
    }

    // Bypass pressed with the mouse: the entry follows and the button takes the warning colour.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (frame.bypassButton, juce::Point<int> (4, 11))));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return entryOf (controller, gainId).bypass; }));
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (frame.bypassButton, juce::Point<int> (5, 11)), Theme::warning, 12));

    // The plugin asks for another size: frame and window follow.
    struct Size
    {
        float value;
        int width, height;
    };

    // The parameter picks the size: 1/3 gives 420 x 260, 2/3 gives 0 x 0, 1 gives 9000 x 7000 and
    // 0 gives 300 x 200. The frame is 34 px higher than the editor, so 294, 34, 7034 and 234, and
    // not narrower than the strip's minimum. 300 x 200 comes last because the steps below count on
    // it.
    for (auto& s : std::vector<Size>{ { 1.0f / 3.0f, 420, 260 }, { 2.0f / 3.0f, 0, 0 }, { 1.0f, 9000, 7000 }, { 0.0f, 300, 200 } })
    {
        ASSERT_TRUE (setParameter (controller, gainId, "Editor size", s.value));
        // An editor narrower than the strip does not narrow the frame: for the 0 x 0 editor the
        // strip's minimum width decides alone.
        const auto width = juce::jmax (s.width, frame.minimumWidth());
        EXPECT_TRUE (dispatchUntil ([&]
                                    { return frame.getWidth() == width && frame.getHeight() == 34 + s.height
                                             && window.getHeight() == frame.getHeight() + window.getContentComponentBorder().getTopAndBottom(); }))
            << s.width << " x " << s.height << ": frame " << frame.getWidth() << " x " << frame.getHeight() << ", window " << window.getHeight();
    }

    ASSERT_TRUE (ScreenTest::waitUntil ("the editor back at 300 x 200", [&] (auto& shot)
                                        { return shot.boundsOf (editorColour, 2, screenArea (frame)).getWidth() == 300
                                                 && shot.boundsOf (editorColour, 2, screenArea (frame)).getHeight() == 200; }));

    // Closed, it is only hidden; opened again, the same window comes back.
    auto* same = &window;
    window.closeButtonPressed();
    // closeButtonPressed hides the window without destroying it, which keeps the references to
    // window and frame good for the rest of the test.
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (&open (0, gainId), same);
    EXPECT_TRUE (same->isVisible());

    // The strip hidden: no header, the frame is the editor.
    controller.setPluginMidiShown (false);
    // Without the strip the frame is exactly the editor, 300 x 200: neither the 34 px nor the
    // strip's minimum width is added.
    EXPECT_EQ (frame.headerHeight, 0);
    EXPECT_EQ (frame.getHeight(), 200);
    EXPECT_EQ (frame.getWidth(), 300);
    controller.setPluginMidiShown (true);
    EXPECT_EQ (frame.headerHeight, 34);
}

TEST_F (PluginEditorWindowTest, AnEditorFirstOpenedAfterTheEngineStartsAgainIsDrawnWhole)
{
    // The test plugin's views register with the host's run loop once a process, as a toolkit
    // with one display connection does, and draw their colour only on the expose that comes
    // through it: the run loop they registered with has to be the one that serves every later
    // view, whatever came and went in between.
    const auto drawnWhole = [] (const PluginEditorWindow& window)
    {
        // The returned check keeps a reference to the window and reads its position again for each
        // screenshot, so it also holds while the window is still being placed. It has to be used
        // up before that window is closed.
        return [&window] (const ScreenTest::Screenshot& shot)
        {
            const auto frameArea = screenArea (*window.frame);
            const auto editorArea = juce::Rectangle<int> (frameArea.getX(), frameArea.getY() + window.frame->headerHeight, 300, 200);
            // Above and below the slider (260 x 30 in the middle), nothing but the colour.
            const auto above = editorArea.withHeight (85), below = editorArea.withTrimmedTop (115);
            // The bounds alone would pass for an editor painted only at its edges. So the pixels
            // are counted as well, 300 * 85 = 25500 in each band: rows 0 to 84 above the slider
            // and rows 115 to 199 below it.
            return shot.boundsOf (editorColour, 2, frameArea) == editorArea
                   && shot.count (editorColour, 2, above) == above.getWidth() * above.getHeight()
                   && shot.count (editorColour, 2, below) == below.getWidth() * below.getHeight();
        };
    };

    {
        auto& window = open (0, gainId);
        ASSERT_TRUE (ScreenTest::waitUntilShown (window));
        ASSERT_TRUE (ScreenTest::waitUntil ("the first editor drawn whole", drawnWhole (window)));
    }

    // Stopped, with every instance and every view gone (a stopped engine's graph is released
    // some seconds after the stop), then started again in the same process; twice.
    for (const auto round : { 1, 2 })
    {
        // The views go first, while their plugin instances still exist; then the engine stops, and
        // the wait of up to 30 s ends when the last retired graph is released. Starting earlier
        // would leave old instances alive and the case described above would not arise.
        closeAll();
        controller.stop();
        ASSERT_TRUE (dispatchUntil ([this]
                                    { return controller.retiredGraphs.empty(); },
                                    30000));
        ASSERT_TRUE (startAndSettle (controller)) << log.text();

        // The same uid opens the new instance's editor: a stop and a start make new instances but
        // keep the entries. SetUp made the first start, so round 1 is reported as start 2.
        auto& window = open (0, gainId);
        ASSERT_TRUE (ScreenTest::waitUntilShown (window));
        EXPECT_TRUE (ScreenTest::waitUntil ("the editor drawn whole after start " + juce::String (round + 1), drawnWhole (window)));
    }
}

// Covers which title and which kind of editor a window gets, then a rebuild that replaces the
// plugin while its window is open. The gain and state windows are closed on the way, so that at
// the end the recorder's is the only one left to count.
TEST_F (PluginEditorWindowTest, TitleStaleWindowsAndTheGenericEditor)
{
    controller.channels[1].label = "Drums";
    auto& recorder = open (1, recorderId);
    // A strip's label takes the place of the plugin's name in the title; the gain window below has
    // no label and shows the plugin's name.
    EXPECT_EQ (recorder.getName(), "Drums");

    // A plugin that already has an active editor elsewhere gets the generic editor.
    auto* instance = dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (gainId));
    ASSERT_NE (instance, nullptr);
    // JUCE allows a processor one active editor at a time. This one takes that place, so the
    // window cannot have the plugin's own editor and falls back to the generic one.
    std::unique_ptr<juce::AudioProcessorEditor> elsewhere (instance->createEditorIfNeeded());
    auto& gain = open (0, gainId);
    EXPECT_TRUE (gain.showsGenericEditor);
    EXPECT_EQ (gain.getName(), "Quenora Test Gain");
    // The window with the generic editor is closed before the other editor is deleted; the
    // reference gain is not used after this.
    closeAll ([this] (int id)
              { return id == gainId; });
    elsewhere.reset();

    // A plugin that makes no editor of its own gets the generic one.
    auto& state = open (3, stateId);
    EXPECT_TRUE (state.showsGenericEditor);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (state.editor.get()), nullptr);
    closeAll ([this] (int id)
              { return id == stateId; });

    // A live rebuild that makes the plugin again (its channel turns stereo) opens a new window
    // where the old one was.
    ASSERT_TRUE (ScreenTest::waitUntilShown (recorder));
    auto* old = &recorder;
    // A position that a new window would hardly get by itself, so finding it again below shows
    // that it was carried over.
    old->setTopLeftPosition (140, 120);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return old->getPosition() == juce::Point<int> (140, 120); }));
    // Kept only to compare addresses. The rebuild replaces this instance, so the pointer is not to
    // be followed afterwards; the same goes for the old window, which is why it is looked up again
    // by uid.
    auto* before = controller.runningInstance (recorderId);
    controller.setRehearsal (true);
    ASSERT_TRUE (controller.rehearsal);
    controller.setInputRoute (1, 0, true, 1);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return controller.runningInstance (recorderId) != nullptr && controller.runningInstance (recorderId) != before; }))
        << log.text();
    auto* remade = windowOf (controller, recorderId);
    ASSERT_NE (remade, nullptr);
    // The new window has to show the instance that runs now. A window that was merely kept open
    // would still hold the old one.
    EXPECT_EQ (remade->editorInstance(), controller.runningInstance (recorderId));
    EXPECT_NE (static_cast<juce::AudioProcessor*> (remade->editorInstance()), before);
    // One window in the list means that the old one was removed and not just hidden behind the new
    // one.
    EXPECT_EQ (PluginEditorWindow::allWindows.size(), 1u);
    EXPECT_TRUE (remade->isVisible());
    EXPECT_EQ (remade->getPosition(), juce::Point<int> (140, 120));
    EXPECT_EQ (remade->getName(), "Drums");
}

// Two ways of acting on windows from outside their strip: closing one with Alt held hides them
// all, and the lock takes the editor off the screen and brings it back.
TEST_F (PluginEditorWindowTest, AltCloseHidesEveryWindowAndTheLockCoversTheEditor)
{
    auto& gain = open (0, gainId);
    auto& recorder = open (1, recorderId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (gain));
    ASSERT_TRUE (ScreenTest::waitUntilShown (recorder));

    // Alt+F4 goes to the active window, so the test waits until the window manager has really made
    // this one active before it presses the keys.
    gain.toFront (true);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ScreenTest::activeWindow() == ScreenTest::windowIdOf (gain); }));

    // Alt held, as a hand holds it, until the windows have gone: the close reads the modifier
    // keys as they are when it arrives.
    // Under heavy load the window manager now and then acts on no first Alt+F4 (no window
    // hides at all; cause not yet found): pressed again once, as a user would.
    ASSERT_TRUE (ScreenTest::xdotool ({ "keydown", "alt", "key", "F4" }));
    // True while both windows still show. The key is pressed again only in that case: once one
    // window has gone, a second Alt+F4 would close the other one by itself and hide a failure.
    const auto noneHidden = [&]
    { return gain.isVisible() && recorder.isVisible(); };

    if (! dispatchUntil ([&]
                         { return ! noneHidden(); },
                         5000))
    {
        // Only F4, since Alt is still down from the first press.
        ASSERT_TRUE (ScreenTest::xdotool ({ "key", "F4" }));
    }

    // The result is kept and checked after the key is released. An assertion here would leave the
    // test with Alt held down for everything that follows.
    const auto allHidden = dispatchUntil ([&]
                                          { return ! gain.isVisible() && ! recorder.isVisible(); });
    ASSERT_TRUE (ScreenTest::xdotool ({ "keyup", "alt" }));
    EXPECT_TRUE (allHidden) << "gain shown " << gain.isVisible() << ", recorder shown " << recorder.isVisible() << "; active window 0x"
                            << juce::String::toHexString ((juce::int64) ScreenTest::activeWindow()) << " (gain 0x"
                            << juce::String::toHexString ((juce::int64) ScreenTest::windowIdOf (gain)) << ", recorder 0x"
                            << juce::String::toHexString ((juce::int64) ScreenTest::windowIdOf (recorder)) << ")";

    // The lock hides the editor under its cover; unlocking shows it again.
    open (0, gainId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (gain));
    // (10, 10) lies above and left of the slider, which starts at (20, 85), so the pixel there is
    // plain editor colour.
    const auto editorPoint = ScreenTest::onScreen (*gain.editor, juce::Point<int> (10, 10));
    ASSERT_TRUE (ScreenTest::waitForColourAt (editorPoint, editorColour));
    ControlLock::get().setLocked (true);
    // Both changes are expected as soon as setLocked returns, without dispatching. Only the pixels
    // are waited for, as those depend on repainting.
    EXPECT_FALSE (gain.editor->isVisible());
    EXPECT_TRUE (gain.frame->lockOverlay.isVisible());
    EXPECT_TRUE (ScreenTest::waitForColourGone (editorPoint, editorColour));
    ControlLock::get().setLocked (false);
    EXPECT_TRUE (ScreenTest::waitForColourAt (editorPoint, editorColour));
}

// First a plain click, which may hide only the window it belongs to, then the same button with
// Shift held, which hides both. Without the first part, a button that hid every window each time
// would pass too.
TEST_F (PluginEditorWindowTest, ShiftOnTheCloseButtonHidesEveryWindowAsAltDoes)
{
    // In touch mode the windows have their own close button, which openbox (as many window
    // managers) never lets an Alt-click reach.
    auto& gain = open (0, gainId);
    auto& recorder = open (1, recorderId);
    // Switched while the windows are open, so it also has to reach strips that were laid out
    // without a close button.
    controller.setTouchMode (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (gain));
    ASSERT_TRUE (ScreenTest::waitUntilShown (recorder));
    ASSERT_TRUE (gain.frame->closeButton.isShowing());

    // A plain click closes its own window only.
    recorder.toFront (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (recorder));
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (recorder.frame->closeButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return ! recorder.isVisible(); }));
    EXPECT_TRUE (gain.isVisible());

    open (1, recorderId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (recorder));
    // The windows can overlap, and the click goes to whatever is on top at that point, so the gain
    // window is raised first.
    gain.toFront (true);
    ASSERT_TRUE (ScreenTest::waitUntilShown (gain));
    const auto close = ScreenTest::onScreen (gain.frame->closeButton);
    // The mouse is put on the button before Shift goes down, so only the click itself happens with
    // the key held.
    ASSERT_TRUE (ScreenTest::moveMouse (close));
    ASSERT_TRUE (ScreenTest::xdotool ({ "keydown", "shift" }));
    // Kept in a variable so that Shift is released before the assertion can leave the test.
    const auto clicked = ScreenTest::click (close);
    ScreenTest::xdotool ({ "keyup", "shift" });
    ASSERT_TRUE (clicked);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ! gain.isVisible() && ! recorder.isVisible(); }))
        << "gain shown " << gain.isVisible() << ", recorder shown " << recorder.isVisible();
}

// Goes through a whole learn by mouse and MIDI. The button's text follows the steps: "Learn",
// "Touch a parameter...", "Now move the control..." and back to "Learn" when the mapping exists.
// After that the learnt controller moves the parameter and the slider in the plugin's editor.
TEST_F (PluginEditorWindowTest, LearnThroughThePluginsOwnEditor)
{
    JackMidiPeer peer (1, 0, "fader-box");
    ASSERT_TRUE (peer.isOpen()) << peer.getError();
    // The Learn button shows only while MIDI control is on for the plugin, so this comes before
    // the button is looked for.
    controller.setPluginMidiEnabled (gainId, true);

    auto& window = open (0, gainId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    auto& frame = *window.frame;
    ASSERT_TRUE (frame.learnButton.isVisible());
    EXPECT_EQ (frame.learnButton.getButtonText(), "Learn");

    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (frame.learnButton)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return frame.learnButton.getButtonText() == "Touch a parameter..."; }));
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (frame.learnButton, juce::Point<int> (4, 11)), Theme::accent, 12));

    // Drag the editor's own slider: the plugin reports the gesture.
    const auto editorArea = screenArea (*window.editor);
    // Waits until the editor is painted at its corner; a drag before that could miss the slider.
    ASSERT_TRUE (ScreenTest::waitForColourAt (editorArea.getTopLeft() + juce::Point<int> (5, 5), editorColour));
    // The slider is in the middle of the editor, so the drag starts on it and moves it 60 px to
    // the left. That also puts the parameter below the middle, which the check of the thumb
    // further down builds on.
    ASSERT_TRUE (ScreenTest::drag (editorArea.getCentre(), editorArea.getCentre() + juce::Point<int> (-60, 0)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return frame.learnButton.getButtonText() == "Now move the control..."; }));
    EXPECT_TRUE (ScreenTest::waitForColourAt (ScreenTest::onScreen (frame.learnButton, juce::Point<int> (4, 11)), Theme::accent, 12));

    // 0xb0 is a controller change on MIDI channel 1, here controller 21 with value 64; hence the
    // source "cc:1:21".
    ASSERT_GE (peer.send (0, { 0xb0, 21, 64 }), 0);
    ASSERT_TRUE (dispatchUntil ([&]
                                { return entryOf (controller, gainId).midiMappings.size() == 1; }));
    EXPECT_EQ (entryOf (controller, gainId).midiMappings[0].source, "cc:1:21");
    EXPECT_EQ (entryOf (controller, gainId).midiMappings[0].name, "Strength");
    EXPECT_TRUE (dispatchUntil ([&]
                                { return frame.learnButton.getButtonText() == "Learn"; }));

    // The next message moves the parameter, and the slider's thumb in the editor with it: from
    // left of the middle (where the drag left it) to the right end.
    const auto thumb = juce::Colour (0xff42a2c8);
    // 64 of 127 is about 0.50, the middle of the range. A thumb still more than 20 px left of the
    // centre shows that the message which made the mapping did not move the parameter as well.
    ASSERT_TRUE (ScreenTest::waitUntil ("the thumb left of the middle", [&] (auto& shot)
                                        { const auto b = shot.boundsOf (thumb, 12, editorArea); return ! b.isEmpty() && b.getCentreX() < editorArea.getCentreX() - 20; }));
    auto* strength = TestPlugins::findParameter (*controller.runningInstance (gainId), "Strength");
    ASSERT_NE (strength, nullptr);
    // 127 is the highest controller value and stands for the full range, so the parameter has to
    // come out at 1.0. The slider is 260 px wide, 130 on each side of the centre, so its thumb
    // ends more than 100 px to the right.
    ASSERT_GE (peer.send (0, { 0xb0, 21, 127 }), 0);
    EXPECT_TRUE (dispatchUntil ([&]
                                { return strength->getValue() > 0.999f; }));
    EXPECT_TRUE (ScreenTest::waitUntil ("the thumb at the right end", [&] (auto& shot)
                                        { const auto b = shot.boundsOf (thumb, 12, editorArea); return ! b.isEmpty() && b.getCentreX() > editorArea.getCentreX() + 100; }));
}

// Follows one choice all the way: a click in the menu, the ratio in the entry, the button's
// caption and the tempo the running plugin reads from its play head.
TEST_F (PluginEditorWindowTest, TempoMenuChosenByMouseReachesThePlayHead)
{
    auto& window = open (1, recorderId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    auto& frame = *window.frame;
    ASSERT_TRUE (frame.tempoButton.isVisible());
    // The caption ends in a down arrow (U+25BC). Later checks compare only the start of the text
    // and so do not depend on it.
    EXPECT_EQ (frame.tempoButton.getButtonText(), juce::String ("1:1 the same") + juce::String (juce::CharPointer_UTF8 (" \xe2\x96\xbc")));

    ASSERT_TRUE (chooseFromMenu (frame.tempoButton, "2:1 double"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return HostController::sameRatio (entryOf (controller, recorderId).tempoRatio, 2.0); }))
        << entryOf (controller, recorderId).tempoRatio;
    EXPECT_TRUE (dispatchUntil ([&]
                                { return frame.tempoButton.getButtonText().startsWith ("2:1 double"); }));

    // The running plugin plays at twice the app tempo from the next block on.
    auto* instance = dynamic_cast<juce::AudioPluginInstance*> (controller.runningInstance (recorderId));
    ASSERT_NE (instance, nullptr);
    // For an app tempo of 120 the plugin would have to see 240.
    const auto wanted = HostController::appTempo() * 2.0;
    EXPECT_TRUE (dispatchUntil ([&]
                                {
                                    // Read again at each try, since the plugin goes on recording
                                    // while the test waits. The newest block counts; a report
                                    // without blocks, or a block without a tempo, means not yet.
                                    auto report = TestPlugins::RecorderReport::read (*instance);
                                    return report.has_value() && ! report->recent.empty() && report->recent.back().bpm.has_value()
                                           && std::abs (*report->recent.back().bpm - wanted) < 1.0e-9; }));
}

// The plugin has to be in the strip that is named, and it has to be running. Calls openEditor
// directly and checks that no editor was stored, as the helper open() would throw here.
TEST_F (PluginEditorWindowTest, OpenEditorRefusesWhatDoesNotRun)
{
    struct Case
    {
        const char* name;
        int channel, pluginId;
    };

    // The first, third and fourth case use a plugin that does run, so only the strip can be the
    // reason for the refusal; 48 and -1 must not be used as an index into the strips.
    for (auto& c : std::vector<Case>{ { "wrong channel", 1, gainId }, { "no such plugin", 0, 987654 }, { "channel out of range", 48, gainId }, { "negative channel", -1, gainId } })
    {
        controller.openEditor (c.channel, c.pluginId);
        EXPECT_TRUE (controller.editors.empty()) << c.name;
    }

    // Stopped: no live instance, no window.
    controller.stop();
    controller.openEditor (0, gainId);
    EXPECT_TRUE (controller.editors.empty());
    EXPECT_TRUE (PluginEditorWindow::allWindows.empty());
}

// Checks the strip's layout at its minimum width and with room to spare, then in touch mode, then
// with the controls hidden in touch mode, and at last back in the normal mode.
TEST_F (PluginEditorWindowTest, NarrowAndWideStripsAndTouchMode)
{
    // MIDI on brings up the Learn button, so all four buttons compete for the width. Bypass on
    // paints its button in the warning colour, which the screenshots below look for.
    controller.setPluginMidiEnabled (gainId, true);
    controller.setPluginBypass (0, gainId, true);
    auto& window = open (0, gainId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    auto& frame = *window.frame;

    struct Case
    {
        const char* name;
        float size;     // "Editor size"
        bool labels;    // the labels show
        int frameWidth; // 0: the minimum width
    };

    // The first two editors, 300 and 0 px wide, are narrower than the strip needs, so the frame
    // stops at its minimum width. The third is 9000 px wide and leaves room for everything.
    for (auto& c : std::vector<Case>{ { "narrow editor", 0.0f, false, 0 }, { "0 x 0 editor", 2.0f / 3.0f, false, 0 }, { "huge editor", 1.0f, true, 9000 } })
    {
        ASSERT_TRUE (setParameter (controller, gainId, "Editor size", c.size));
        const auto width = c.frameWidth > 0 ? c.frameWidth : frame.minimumWidth();
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return frame.getWidth() == width; }))
            << c.name << ": " << frame.getWidth();

        EXPECT_EQ (frame.tempoLabel.isVisible(), c.labels) << c.name;

        // Buttons are their wanted width, or narrowed to no less than 70 % of it.
        for (auto* button : { &frame.bypassButton, &frame.tempoButton, &frame.midiButton, &frame.learnButton })
        {
            ASSERT_TRUE (button->isVisible()) << c.name;
            const auto wanted = PluginEditorWindow::TouchFrame::wantedWidth (*button);
            EXPECT_LE (button->getWidth(), wanted) << c.name;
            // The bound is cut to a whole number as a width is: for a wanted width of 75, 70 % is
            // 52.5 and 52 px is enough.
            EXPECT_GE (button->getWidth(), (int) (0.7 * wanted)) << c.name;
            // In these three cases narrowed buttons and hidden labels go together: at the minimum
            // width each button is below its wanted width, in the wide frame each one has it in
            // full.
            EXPECT_EQ (button->getWidth() == wanted, c.labels) << c.name;
        }

        // Measured on the screen: the bypassed button in the warning colour, at its width.
        if (c.frameWidth == 0)
        {
            // Searches only the strip's 34 rows, where the Bypass button is what has the warning
            // colour. A difference of 2 px is allowed between the painted width and the
            // component's.
            const auto strip = screenArea (frame).withHeight (34);
            EXPECT_TRUE (ScreenTest::waitUntil (juce::String (c.name) + ": Bypass drawn at its width", [&] (auto& shot)
                                                { return std::abs (shot.boundsOf (Theme::warning, 10, strip).getWidth() - frame.bypassButton.getWidth()) <= 2; }));
            EXPECT_LT (frame.learnButton.getRight(), frame.getWidth());
        }
    }

    // Back to the 300 x 200 editor, 34 + 200 = 234 px high, before the mode changes; the touch
    // mode checks work out their heights from it.
    ASSERT_TRUE (setParameter (controller, gainId, "Editor size", 0.0f));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return frame.getWidth() == juce::jmax (300, frame.minimumWidth()) && frame.getHeight() == 234; }));

    // Touch mode: a 56 px strip with the title and the window's own buttons, no title bar.
    controller.setTouchMode (true);
    EXPECT_EQ (frame.headerHeight, 56);
    EXPECT_TRUE (frame.closeButton.isVisible());
    EXPECT_TRUE (frame.minimiseButton.isVisible());
    EXPECT_FALSE (frame.tempoLabel.isVisible());
    // Both window buttons are placed from the right edge: the close button ends 8 px from it and
    // is 44 px wide, and the minimise button ends another 8 px to its left, 60 px from the edge.
    // Vertically 6 + 44 + 6 fill the 56 px.
    EXPECT_EQ (frame.closeButton.getBounds(), juce::Rectangle<int> (frame.getWidth() - 8 - 44, 6, 44, 44));
    EXPECT_EQ (frame.minimiseButton.getRight(), frame.getWidth() - 8 - 44 - 8);
    EXPECT_EQ (frame.learnButton.getHeight(), 38);
    // The tempo button takes over the word from the label, which does not show in touch mode.
    EXPECT_TRUE (frame.tempoButton.getButtonText().startsWith ("Tempo: "));
    // The strip's 56 px and the editor's 200. With no title bar around it, the window itself has
    // that height too, which the next check reads from the window manager.
    EXPECT_EQ (frame.getHeight(), 256);
    EXPECT_TRUE (ScreenTest::waitForWindow (window, [&] (auto& info)
                                            { return info.frameTop() <= 0 && info.bounds.getHeight() == 256; }));

    // The editor keeps its size; right of it the frame shows its background.
    ASSERT_GT (frame.getWidth(), 320);
    EXPECT_TRUE (ScreenTest::waitUntil ("the background right of the editor", [&] (auto& shot)
                                        { return shot.hasColourAt (ScreenTest::onScreen (frame, juce::Point<int> (310, 150)), Theme::background)
                                                 && shot.hasColourAt (ScreenTest::onScreen (frame, juce::Point<int> (290, 150)), editorColour); }));
    EXPECT_TRUE (ScreenTest::waitUntil ("the 56 px strip in the panel colour", [&] (auto& shot)
                                        { return shot.hasColourAt (ScreenTest::onScreen (frame, juce::Point<int> (2, 54)), Theme::panel)
                                                 && ! shot.hasColourAt (ScreenTest::onScreen (frame, juce::Point<int> (2, 56)), Theme::panel, 0); }));

    // The strip's context menu offers to show the strip only when it is hidden.
    PluginEditorWindow::showMidiRequest = [this]
    { controller.setPluginMidiShown (true); };
    controller.setPluginMidiShown (false);
    // Hiding the strip takes away only the controls here. The header keeps its 56 px, because in
    // touch mode it also carries the title and the window's own buttons; in the normal mode it
    // goes to 0.
    EXPECT_FALSE (frame.tempoButton.isVisible());
    EXPECT_EQ (frame.headerHeight, 56);
    // A click with the right button (3) at the end of the title and at half the strip's height,
    // where none of the buttons is.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (frame, juce::Point<int> (frame.titleRight - 4, 28)), 3));
    juce::Component* item = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (item = menuItem ("Show Plugin Control Strip")) != nullptr; }));
    // The item exists before its menu is on the screen, so the menu's window is waited for; a
    // click sent earlier would go to whatever lies below.
    ASSERT_TRUE (ScreenTest::waitUntilShown (*item->getTopLevelComponent()));
    ASSERT_TRUE (clickMenuItem (*item));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return frame.tempoButton.isVisible(); }));
    // The function refers to this test object, and the member it is stored in is static, so it is
    // taken out before the test ends.
    PluginEditorWindow::showMidiRequest = nullptr;

    controller.setTouchMode (false);
    EXPECT_EQ (frame.headerHeight, 34);
    EXPECT_TRUE (ScreenTest::waitForWindow (window, [&] (auto& info)
                                            { return info.frameTop() > 0 && info.bounds.getHeight() == 234; }));
}

// A press on a free part of the strip moves the window as a title bar does, and a context click
// there opens the menu that hides the strip.
TEST_F (PluginEditorWindowTest, TheStripDragsTheWindowAndItsMenuHidesTheStrip)
{
    auto& window = open (0, gainId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    auto& frame = *window.frame;

    // A press between the buttons drags the window.
    const auto gapX = (frame.bypassButton.getRight() + frame.tempoButton.getX()) / 2;
    // With the labels showing, the "Tempo" label fills the space between Bypass and the tempo
    // button, so the press goes on the label; otherwise it goes in the middle of the gap. 17 is
    // half of the strip's 34 px.
    const auto from = ScreenTest::onScreen (frame, juce::Point<int> (frame.tempoLabel.isVisible() ? frame.tempoLabel.getX() + 2 : gapX, 17));
    const auto before = window.getScreenPosition();
    ASSERT_TRUE (ScreenTest::drag (from, from + juce::Point<int> (60, 40)));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return window.getScreenPosition() == before + juce::Point<int> (60, 40); }))
        << window.getScreenPosition().toString();
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));

    // A context click in the strip: "Hide Plugin Control Strip".
    auto hides = 0;
    PluginEditorWindow::hideMidiRequest = [&]
    { ++hides; controller.setPluginMidiShown (false); };
    // Row 30 is below the buttons, which end at 28, and still inside the strip, so the click is
    // free of them at any width.
    ASSERT_TRUE (ScreenTest::click (ScreenTest::onScreen (frame, juce::Point<int> (frame.getWidth() / 2, 30)), 3));
    juce::Component* item = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (item = menuItem ("Hide Plugin Control Strip")) != nullptr; }));
    ASSERT_TRUE (ScreenTest::waitUntilShown (*item->getTopLevelComponent()));
    ASSERT_TRUE (clickMenuItem (*item));
    // Exactly one call is expected for one choice. The header at 0 shows that hiding the strip
    // took effect in the window that is open.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return hides == 1 && frame.headerHeight == 0; }));
    EXPECT_EQ (frame.getHeight(), 200);
    // The function refers to the local counter, so it must not stay in the static member after
    // this test.
    PluginEditorWindow::hideMidiRequest = nullptr;
}

// Uses the menus as a user does, through submenus as well, and checks the entry first and then the
// button's caption. In between, an input disappears while a menu built with it is still at hand.
TEST_F (PluginEditorWindowTest, SidechainAndMidiMenusChosenByMouse)
{
    ASSERT_TRUE (entryOf (controller, sidechainId).sidechainCapable);
    auto& window = open (2, sidechainId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    auto& frame = *window.frame;
    ASSERT_TRUE (frame.sidechainButton.isVisible());
    EXPECT_TRUE (frame.sidechainButton.getButtonText().startsWith ("None"));

    // Sidechain: Mono, then input 2.
    ASSERT_TRUE (chooseFromMenu (frame.sidechainButton, "Mono"));
    juce::Component* item = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (item = menuItem ("2")) != nullptr; }));
    ASSERT_TRUE (clickMenuItem (*item));
    // The item "2" is stored as input 1, since the entry counts from zero while the menu and the
    // button count from one.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return entryOf (controller, sidechainId).sidechainInput == 1; }));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return frame.sidechainButton.getButtonText().startsWith ("Input 2"); }));

    // A MIDI input that goes between the menu and the choice: the choice is kept, and the
    // button says the input is not connected.
    {
        auto peer = std::make_unique<JackMidiPeer> (1, 0, "gone-box");
        ASSERT_TRUE (peer->isOpen()) << peer->getError();
        const auto identifier = peer->outputIdentifier (0);
        // The menu lists devices by name, the entry stores the identifier. The name is looked up
        // while the device still exists, because it cannot be found once the peer is gone.
        const auto name = [&]
        {
            for (auto& device : MidiDevices::getAvailableInputs())
                if (device.identifier == identifier)
                    return device.name;
            return juce::String();
        }();
        ASSERT_TRUE (name.isNotEmpty());
        // Built before the device goes, so the menu still has an item for it. The wait after that
        // makes sure the device is really missing from the list when the item's action runs.
        auto menu = MidiMenu::build (controller, sidechainId);
        peer.reset();
        ASSERT_TRUE (dispatchUntil ([&]
                                    { for (auto& d : MidiDevices::getAvailableInputs()) if (d.identifier == identifier) return false; return true; }));
        auto* chosen = findItem (menu, name);
        ASSERT_NE (chosen, nullptr);
        chosen->action();
        // The identifier is stored although nothing answers to it at the moment. The button tells
        // the user so instead of falling back to another input.
        EXPECT_EQ (entryOf (controller, sidechainId).midiDevice, identifier);
        EXPECT_TRUE (frame.midiButton.getButtonText().startsWith ("MIDI: input not connected"));
        // Choosing an input also switched MIDI control on. Both are put back so that the next part
        // starts from "MIDI off".
        controller.setPluginMidiDevice (sidechainId, {});
        controller.setPluginMidiEnabled (sidechainId, false);
    }

    // MIDI: switched on from the menu; the Learn button appears.
    EXPECT_TRUE (frame.midiButton.getButtonText().startsWith ("MIDI off"));
    EXPECT_FALSE (frame.learnButton.isVisible());
    ASSERT_TRUE (chooseFromMenu (frame.midiButton, "MIDI control"));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return entryOf (controller, sidechainId).midiEnabled; }));
    EXPECT_TRUE (dispatchUntil ([&]
                                { return frame.learnButton.isVisible() && frame.midiButton.getButtonText().startsWith ("MIDI: all inputs"); }));
}

// The records that makeEditorControls returns are made once and then asked again and again, while
// the test changes the entry behind them. Each answer has to come from the entry at that moment,
// also after the entry is gone.
TEST_F (PluginEditorWindowTest, RecordsAnswerFromTheEntryAsItIsAtEachCall)
{
    JackMidiPeer peer (1, 0, "clock-box");
    ASSERT_TRUE (peer.isOpen()) << peer.getError();
    const auto input = peer.outputIdentifier (0);
    juce::String inputName;
    // A new JACK port takes a while to be listed, so the name is polled for. The texts and menu
    // items below are made from it.
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    for (auto& device : MidiDevices::getAvailableInputs())
                                        if (device.identifier == input)
                                            inputName = device.name;
                                    return inputName.isNotEmpty(); }));

    auto gain = controller.makeEditorControls (0, gainId);
    auto recorder = controller.makeEditorControls (1, recorderId);
    auto sidechain = controller.makeEditorControls (2, sidechainId);

    // Tempo: the source, then the ratio's first word unless 1:1; the app tempo shows the label.
    struct Tempo
    {
        juce::String source;
        double ratio;
        juce::String text;
    };

    // A ratio is shown by the first word of its menu item: 1.5 is "3:2 triplets" in the menu and
    // "ProLink 3:2" here. At 1:1 the source stands alone, and with the app's tempo, the empty
    // source, the whole item text is shown.
    for (auto& t : std::vector<Tempo>{ { "", 2.0, "2:1 double" }, { "", 1.0, "1:1 the same" }, { "prolink", 1.5, "ProLink 3:2" }, { "prolink", 1.0, "ProLink" }, { "jack:nobody:out", 1.0, "MIDI input not found" }, { input, 0.5, inputName + " 1:2" }, { "", 1.0 + 1.0e-17, "1:1 the same" } })
    {
        entryOf (controller, gainId).tempoSource = t.source;
        entryOf (controller, gainId).tempoRatio = t.ratio;
        EXPECT_EQ (gain.tempo.text(), t.text) << t.source << " " << t.ratio;
    }

    entryOf (controller, gainId).tempoSource = "prolink";
    entryOf (controller, gainId).tempoRatio = 1.5;
    auto items = editorMenuItemsOf (controller.tempoMenu (0, gainId));
    const auto clock = "MIDI clock: " + inputName;
    std::vector<std::pair<juce::String, bool>> seen;

    // The machine may have other MIDI inputs with clock items of their own. Those are left out, so
    // the expected list does not depend on where the test runs.
    for (auto& item : items)
        if (! item.text.startsWith ("MIDI clock: ") || item.text == clock)
            seen.emplace_back (item.text, item.ticked);

    // Two groups in one menu, each under its heading and with one tick of its own: where the tempo
    // comes from, and the ratio to it.
    const std::vector<std::pair<juce::String, bool>> expected{
        { "Tempo from", false },
        { "App tempo", false },
        { "ProLink", true },
        { clock, false },
        { "Against that", false },
        { "1:1 the same", false },
        { "3:2 triplets", true },
        { "2:1 double", false },
        { "1:2 half", false },
    };
    EXPECT_EQ (seen, expected);

    // MIDI status.
    struct Status
    {
        bool enabled;
        juce::String device, text;
    };

    // While MIDI is off the chosen device is not mentioned, though it stays in the entry. The last
    // row leaves MIDI switched on, which the check after the plugin is gone builds on.
    for (auto& m : std::vector<Status>{ { false, input, "MIDI off" }, { true, "", "MIDI: all inputs" }, { true, input, "MIDI: " + inputName }, { true, "jack:nobody:out", "MIDI: input not connected" } })
    {
        entryOf (controller, gainId).midiEnabled = m.enabled;
        entryOf (controller, gainId).midiDevice = m.device;
        EXPECT_EQ (gain.midi.status(), m.text);
        EXPECT_EQ (gain.midi.enabled(), m.enabled);
    }

    // Learn moves from one plugin to another, and stops on a second press.
    struct Learn
    {
        const char* press;
        juce::String gainText, recorderText;
    };

    // Only one plugin learns at a time: the second press starts the recorder and stops the gain,
    // the third, on the recorder again, stops learning altogether.
    for (auto& l : std::vector<Learn>{ { "gain", "Touch a parameter...", "Learn" }, { "recorder", "Learn", "Touch a parameter..." }, { "recorder", "Learn", "Learn" } })
    {
        (juce::String (l.press) == "gain" ? gain : recorder).midi.toggleLearn();
        EXPECT_EQ (gain.midi.learnText(), l.gainText) << l.press;
        EXPECT_EQ (recorder.midi.learnText(), l.recorderText) << l.press;
        EXPECT_EQ (gain.midi.learning(), l.gainText != "Learn");
        EXPECT_EQ (recorder.midi.learning(), l.recorderText != "Learn");
    }

    // Sidechain and bypass.
    EXPECT_FALSE (gain.sidechain.available());
    EXPECT_TRUE (sidechain.sidechain.available());
    EXPECT_EQ (sidechain.sidechain.text(), "None");
    gain.bypass.toggle();
    EXPECT_TRUE (gain.bypass.isBypassed());
    EXPECT_TRUE (entryOf (controller, gainId).bypass);

    // The plugin gone from its place: every answer is false or empty, every action nothing.
    controller.channels[0].plugins.front() = PluginEntry();
    EXPECT_EQ (gain.tempo.text(), "");
    EXPECT_EQ (gain.midi.status(), "");
    EXPECT_EQ (gain.midi.learnText(), "");
    EXPECT_FALSE (gain.midi.enabled());
    EXPECT_FALSE (gain.midi.learning());
    EXPECT_FALSE (gain.bypass.isBypassed());
    EXPECT_FALSE (gain.sidechain.available());
    gain.bypass.toggle();
    gain.midi.toggleLearn();
    // Learning was already off, so a toggle that did not notice the missing plugin would have
    // started it.
    EXPECT_EQ (controller.midiLearn.state, HostController::MidiLearn::State::off);
    EXPECT_TRUE (editorMenuItemsOf (controller.tempoMenu (0, gainId)).empty());
}

// A MIDI input chosen in the strip names itself on the MIDI button, which grows: the "Tempo" label
// and the tempo button's caption stay, the buttons narrowing first. Chosen by mouse from the
// strip's own menu, over an input of the JACK server.
TEST_F (PluginEditorWindowTest, TheTempoCaptionStaysWhenAMidiInputIsChosen)
{
    JackMidiPeer keys (1, 0, "stage-keys");
    ASSERT_TRUE (keys.isOpen()) << keys.getError();
    const auto identifier = keys.outputIdentifier (0);
    juce::String input;
    ASSERT_TRUE (dispatchUntil ([&]
                                {
                                    for (auto& device : MidiDevices::getAvailableInputs())
                                        if (device.identifier == identifier)
                                            input = device.name;
                                    return input.isNotEmpty(); }));

    // A 420 px editor: wide enough for the strip with its labels while MIDI is off.
    ASSERT_TRUE (setParameter (controller, gainId, "Editor size", 1.0f / 3.0f));
    auto& window = open (0, gainId);
    ASSERT_TRUE (ScreenTest::waitUntilShown (window));
    auto& frame = *window.frame;
    // Waits for the exact width, because the checks below depend on how much room there is: at 420
    // px the labels fit, which the next assertion confirms.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return frame.getWidth() == 420; }))
        << frame.getWidth();
    ASSERT_TRUE (frame.tempoLabel.isVisible());
    // Remembered before MIDI is switched on, and compared after each step, so a caption that was
    // shortened to make room is noticed.
    const auto tempoCaption = frame.tempoButton.getButtonText();

    const auto tempoShows = [&] (const juce::String& when)
    {
        EXPECT_TRUE (frame.tempoLabel.isVisible()) << when;
        // Visible is not enough for a label that could be squeezed to a few pixels, so it also has
        // to keep a width in which its word can be read.
        EXPECT_GE (frame.tempoLabel.getWidth(), 50) << when;
        EXPECT_EQ (frame.tempoButton.getButtonText(), tempoCaption) << when;
        EXPECT_TRUE (frame.tempoButton.isVisible()) << when;
        // The caption's button at no less than 70 % of its width, left of the MIDI button.
        EXPECT_GE (frame.tempoButton.getWidth(), (int) (0.7 * PluginEditorWindow::TouchFrame::wantedWidth (frame.tempoButton))) << when;
        // With the next line this gives the order from left to right without overlaps: Bypass, the
        // label, the tempo button, MIDI.
        EXPECT_LE (frame.tempoButton.getRight(), frame.midiButton.getX()) << when;
        EXPECT_GE (frame.tempoLabel.getX(), frame.bypassButton.getRight()) << when;
    };

    ASSERT_TRUE (chooseFromMenu (frame.midiButton, "MIDI control"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return frame.learnButton.isVisible() && frame.midiButton.getButtonText().startsWith ("MIDI: all inputs"); }));
    tempoShows ("MIDI on, from all inputs");

    ASSERT_TRUE (chooseFromMenu (frame.midiButton, "Input"));
    juce::Component* item = nullptr;
    ASSERT_TRUE (dispatchUntil ([&]
                                { return (item = menuItem (input)) != nullptr; }));
    ASSERT_TRUE (clickMenuItem (*item));
    // The entry is checked first and the caption after it, so a failure shows whether the choice
    // was not stored or only not displayed.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return entryOf (controller, gainId).midiDevice == identifier; }));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return frame.midiButton.getButtonText().startsWith ("MIDI: " + input); }));
    tempoShows ("MIDI from " + input);

    // On the screen: the label's text in its place.
    const auto label = screenArea (frame.tempoLabel);
    // Looks for the word as the label draws it, with its font and colours and through the same
    // translation, so a label that is laid out but covered or cut off is not found. The 2 px
    // around the area allow for glyphs that reach the edge.
    EXPECT_TRUE (ScreenTest::waitUntil ("the Tempo label drawn", [&] (const ScreenTest::Screenshot& shot)
                                        { return TextOnScreen::find (shot.getImage(), label.expanded (2), juce::translate ("Tempo"), { { frame.tempoLabel.getFont(), Theme::textSecondary, Theme::panel } }).has_value(); }));
}
