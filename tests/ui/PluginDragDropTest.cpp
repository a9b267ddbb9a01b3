/*
 * Checks how plugins are dragged along a channel strip and between strips, at three levels. The
 * plain tests read and write the drag description text, and call the static functions of
 * PluginCell on a controller with no window. The fixture tests drive a real mouse through xdotool
 * over a window of four strips: show() builds it, cell() waits for the layout to settle, dragTo()
 * makes the gesture and answer() clicks a question. Results are read back from the controller's
 * chains through namesOf() and from the undo steps. The static
 * ChannelStripComponent::draggedPluginUid tells whether a drag is running, so a gesture must see
 * it return to 0 before the next one starts.
 */
#include "ui/PluginCell.h"

#include "controller/HostController.h"
#include "tests/support/ControllerOnJack.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/JackServer.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TempHome.h"
#include "ui/ChannelStripComponent.h"
#include "ui/ConfirmComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

using namespace ControllerOnJack;
using Plugin = TestPlugins::Plugin;

namespace
{
    // Gives a chain as the last words of its plugin names, so "Quenora Test Gain" followed by an
    // entry without a component reads "Gain,-". An empty entry thus stays visible in comparisons,
    // where a chain with no entries would give an empty string.
    juce::String namesOf (const HostController& controller, int channel)
    {
        juce::StringArray names;
        for (auto& e : controller.channels[(size_t) channel].plugins)
            names.add (e.component.has_value() ? e.component->name.fromLastOccurrenceOf (" ", false, false) : juce::String ("-"));
        return names.joinIntoString (",");
    }

    // Searches the component tree of each showing desktop window, depth first, and returns the
    // first question found or nullptr. The pointer is not owned and is of no use once the dialog
    // closes, so callers search again after dispatching messages.
    ConfirmComponent* shownQuestion()
    {
        // A std::function and not a plain auto lambda, because the body calls itself by name for
        // the children.
        std::function<ConfirmComponent*(juce::Component&)> find = [&find] (juce::Component& c) -> ConfirmComponent*
        {
            if (auto* q = dynamic_cast<ConfirmComponent*> (&c))
                return q;
            for (auto* child : c.getChildren())
                if (auto* q = find (*child))
                    return q;
            return nullptr;
        };
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing())
                if (auto* q = find (*window))
                    return q;
        return nullptr;
    }

    /** Presses at from, holds still for 300 ms, moves to to in steps (holding a modifier key,
        "alt" or "shift", at the end when one is given), releases, and waits until the drag has
        ended. */
    ::testing::AssertionResult dragTo (juce::Point<int> from, juce::Point<int> to, const char* modifier = nullptr, int steps = 12)
    {
        // Each input step returns its own failure, so a test reports the xdotool call that failed
        // and not a later symptom.
        if (auto r = ScreenTest::moveMouse (from); ! r)
            return r;
        if (auto r = ScreenTest::xdotool ({ "mousedown", "1" }); ! r)
            return r;
        // Held still a moment first, so that a mostly vertical move drags the plugin too.
        const auto pressed = juce::Time::getMillisecondCounterHiRes();
        // The condition is only about elapsed time, so the result is not looked at. Messages keep
        // running meanwhile, which lets the pressed cell see that the pointer rests.
        dispatchUntil ([pressed]
                       { return juce::Time::getMillisecondCounterHiRes() - pressed > 300.0; });
        // Multiplying before dividing keeps the integer steps even and makes the last one land
        // exactly on to: for a distance of 100 px in 12 steps, step 1 is 8 px along and step 12 is
        // 100.
        for (int step = 1; step <= steps; ++step)
            if (auto r = ScreenTest::moveMouse (from + (to - from) * step / steps); ! r)
                return r;
        // The key goes down only after the travel, so the drag starts and moves as a plain one and
        // only the drop sees the modifier.
        if (modifier != nullptr)
            if (auto r = ScreenTest::xdotool ({ "keydown", modifier }); ! r)
                return r;
        // One more motion, so that the program sees the modifier before the release.
        if (modifier != nullptr)
            if (auto r = ScreenTest::moveMouse (to + juce::Point<int> (1, 0)); ! r)
                return r;
        // The button is released while the modifier is still held, since the drop is what reads
        // it. The result is kept until the key is up again, so that a failed release does not
        // leave alt or shift pressed for the following gestures.
        auto released = ScreenTest::xdotool ({ "mouseup", "1" });
        if (modifier != nullptr)
            ScreenTest::xdotool ({ "keyup", modifier });
        if (! released)
            return released;
        // The framework keeps an ended drag until its next check (up to 200 ms), and a drag
        // pressed before that would not start: wait for the end, as a user's next press would.
        if (! dispatchUntil ([]
                             { return ChannelStripComponent::draggedPluginUid == 0; }))
            return ::testing::AssertionFailure() << "the drag did not end";
        return ::testing::AssertionSuccess();
    }

    /** Real strips of the first channels in a window whose content is the drag container and
        follows the controller's change messages, as the main component does. */
    class StripsWindow : public juce::DocumentWindow
    {
    public:
        // JUCE finds the drag container by walking up the parents of the dragged component, so the
        // strips have to be children of this one.
        class Content : public juce::Component, public juce::DragAndDropContainer, private juce::ChangeListener
        {
        public:
            explicit Content (HostController& c)
                : controller (c)
            {
                // The strips are added in channel order, so an index into strips is also the
                // channel number; the fixture's strip() relies on this.
                for (int channel = 0; channel < 4; ++channel)
                {
                    auto* strip = strips.add (std::make_unique<ChannelStripComponent> (controller, channel));
                    addAndMakeVisible (strip);
                }
                controller.addChangeListener (this);
                // Setting the size calls resized(), so the strips have to exist by now. They end
                // at 10 + 4 rows + 3 gaps of 6, which is 28 px more than four rows; the 40 leaves
                // 12 px below the last one.
                setSize (1000, 4 * ChannelStripComponent::rowHeight() + 40);
            }

            // Runs before the strips are destroyed, so no change message can reach refresh() on a
            // strip that is already gone.
            ~Content() override { controller.removeChangeListener (this); }

            void resized() override
            {
                for (int i = 0; i < strips.size(); ++i)
                    strips[i]->setBounds (0, 10 + i * (ChannelStripComponent::rowHeight() + 6), getWidth(), ChannelStripComponent::rowHeight());
            }

            void paint (juce::Graphics& g) override { g.fillAll (Theme::background); }

            // The framework calls this when a drag ends, whether or not a target took it. Clearing
            // the uid here is what dragTo() and the tests wait for.
            void dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&) override
            {
                ChannelStripComponent::draggedPluginUid = 0;
                repaint();
            }

            HostController& controller;
            juce::OwnedArray<ChannelStripComponent> strips;

        private:
            void changeListenerCallback (juce::ChangeBroadcaster*) override
            {
                // The change message does not say which channel changed, so each strip is
                // refreshed.
                for (auto* strip : strips)
                    strip->refresh();
            }
        };

        explicit StripsWindow (HostController& controller)
            : juce::DocumentWindow ("Strips", Theme::background, 0)
            , content (controller)
        {
            setUsingNativeTitleBar (true);
            // The content is a member, so the window must not delete it. The true makes the window
            // take its size from the content.
            setContentNonOwned (&content, true);
            setTopLeftPosition (10, 60);
            setVisible (true);
        }

        // Members are destroyed before the base class, so the content is detached here while it
        // still exists.
        ~StripsWindow() override { clearContentComponent(); }

        Content content;
    };

    // The members are built in the order written and destroyed in reverse: the temporary home is
    // there before the controller is made and outlasts it, and the window, whose strips hold
    // references to the controller, goes first.
    class UiPluginDragDrop : public ::testing::Test
    {
    protected:
        TempHome home;
        LogLines log;
        HostController controller;
        std::unique_ptr<StripsWindow> window;

        void SetUp() override
        {
            // A fatal failure here makes the framework skip the test body, but TearDown() still
            // runs, with window still null.
            ASSERT_TRUE (ScreenTest::prepare (ScreenTest::WindowManager::yes));
            // This is a global value, so it is set for each test before any strip is built.
            Theme::stripStep = 1;
        }

        void TearDown() override
        {
            // The order matters: open dialogs are cancelled first, and what they post is delivered
            // while the window and controller still exist. Then the strips go, and only then is
            // the controller stopped.
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPosted();
            window.reset();
            controller.stop();
        }

        ChannelStripComponent& strip (int c) { return *window->content.strips[c]; }

        // To be called after the test has filled its chains; strip() and cell() need the window it
        // makes.
        void show()
        {
            window = std::make_unique<StripsWindow> (controller);
            // The plugins were added before these strips existed to listen, so they are refreshed
            // by hand.
            for (auto* s : window->content.strips)
                s->refresh();
            // A failed ASSERT leaves only this helper and not the calling test, though it still
            // marks the test as failed.
            ASSERT_TRUE (ScreenTest::waitUntilShown (*window));
            ASSERT_TRUE (dispatchUntil ([&]
                                        { return strip (0).isShowing() && ! strip (0).shownCells.empty(); }));
        }

        /** The cell showing position p of channel c, once the strip shows the chain. */
        PluginCell& cell (int c, int p)
        {
            auto& s = strip (c);
            // Settled means one cell for each entry of the chain, and the wanted cell resting in
            // its slot and no longer on its way there. The sizes are compared first, so shownCells
            // is not indexed before it has caught up with the chain.
            const auto settled = dispatchUntil ([&]
                                                { return (int) s.shownCells.size() == (int) controller.channels[(size_t) c].plugins.size()
                                                         && s.shownCells[(size_t) p]->getBounds() == s.cellSlots[(size_t) p]; });
            EXPECT_TRUE (settled) << "channel " << c << " place " << p << ": " << (int) s.shownCells.size() << " cells shown";
            return *s.shownCells[(size_t) p];
        }

        // The proportion picks the drop zone at half height: 0.1 lies in the left quarter, 0.5 in
        // the middle half and 0.9 in the right quarter. For a cell 200 px wide, 0.1 gives x = 20.
        juce::Point<int> at (PluginCell& c, float xProportion) { return ScreenTest::onScreen (c, juce::Point<int> (juce::roundToInt (xProportion * (float) c.getWidth()), c.getHeight() / 2)); }

        ::testing::AssertionResult answer (juce::TextButton ConfirmComponent::*button, const juce::String& title)
        {
            // Waits for a question, checks that it is the expected one, clicks the given button
            // and waits until it has gone. The button is a pointer to member, so one helper serves
            // Cancel, the second button and Confirm.
            ConfirmComponent* question = nullptr;
            if (! dispatchUntil ([&]
                                 { return (question = shownQuestion()) != nullptr; }))
                return ::testing::AssertionFailure() << "no question";
            // Compared before the click, so a wrong question is reported by its title and not
            // answered.
            if (question->options.title != title)
                return ::testing::AssertionFailure() << "asked " << question->options.title;
            if (auto shown = ScreenTest::waitUntilShown (*question->getTopLevelComponent()); ! shown)
                return shown;
            if (auto clicked = ScreenTest::click (ScreenTest::onScreen (question->*button)); ! clicked)
                return clicked;
            // Only the closing is waited for. What the answer does to the chain may come later, so
            // callers wait for that themselves.
            if (! dispatchUntil ([&]
                                 { return shownQuestion() == nullptr; }))
                return ::testing::AssertionFailure() << "the question stayed";
            return ::testing::AssertionSuccess();
        }
    };
} // namespace

//==============================================================================
TEST (PluginDragDescription, ReadAsWrittenAndBadInputIgnored)
{
    // The channel comes first and the plugin's id second; both are plain decimal numbers.
    EXPECT_EQ (PluginCell::dragDescription (3, 17), "plugin:3:17");

    struct Case
    {
        juce::var description;
        bool ours;
        int channel, id;
    };
    // The prefix alone decides whether a description is ours, and its case counts. The numbers are
    // read leniently: leading digits count, so "12abc" is 12, and text without them is 0. With an
    // extra field the id is the last one, so "plugin:47:2:99" gives channel 47 and id 99. A var
    // that holds a number or nothing is not ours.
    const Case cases[]{
        { "plugin:3:17", true, 3, 17 },
        { "plugin:47:2:99", true, 47, 99 },
        { "plugin:x:y", true, 0, 0 },
        { "plugin:12abc:7z", true, 12, 7 },
        { "plugin:", true, 0, 0 },
        { "Plugin:3:17", false, 0, 0 },
        { "file:3:17", false, 0, 0 },
        { juce::var (17), false, 0, 0 },
        { juce::var(), false, 0, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.description.toString());
        auto read = PluginCell::readDragDescription (c.description);
        ASSERT_EQ (read.has_value(), c.ours);
        if (read)
        {
            EXPECT_EQ (read->channel, c.channel);
            EXPECT_EQ (read->pluginId, c.id);
        }
    }
}

// Feeds pointer positions straight to followDraggedPlugin(), so the thresholds can be checked to
// the pixel without a window.
TEST (PluginDragDrop, LiveMovesFollowThePointerWithHysteresisInOneUndoStep)
{
    TempHome home;
    HostController controller;
    // Only the id is kept, because the entries change places throughout the test.
    const auto a = addPlugin (controller, 0, Plugin::gain).uid;
    addPlugin (controller, 0, Plugin::state);
    addPlugin (controller, 0, Plugin::filter);
    controller.undoSteps.clear();
    // The middles are at 150, 254 and 358. So 240 is still short of the second slot's middle and
    // 260 is past it. The slots stay fixed while the plugins move through them.
    const std::vector<juce::Rectangle<int>> slots{ { 100, 0, 100, 40 }, { 204, 0, 100, 40 }, { 308, 0, 100, 40 } };
    // Holds the pointer's x at the last move made, carried from call to call. It is empty until
    // the first move, so that one has no distance to keep.
    std::optional<int> last;

    // Over its own slot, or left of the middle of the next one: no move.
    EXPECT_FALSE (PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 150));
    EXPECT_FALSE (PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 240));
    // Past the middle of the next slot: one place on.
    EXPECT_TRUE (PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 260));
    EXPECT_EQ (namesOf (controller, 0), "State,Gain,Filter");
    EXPECT_EQ (last, 260);
    // A move that would be due within 12 px of the last move's x is not made (here the chain
    // went back meanwhile); from 12 px on it is.
    std::swap (controller.channels[0].plugins[0], controller.channels[0].plugins[1]);
    // Both 271 and 272 are past the middle at 254, so only the distance from the last move at 260
    // decides: 11 px is too little and 12 is enough.
    EXPECT_FALSE (PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 271));
    EXPECT_EQ (namesOf (controller, 0), "Gain,State,Filter");
    EXPECT_TRUE (PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 272));
    EXPECT_EQ (namesOf (controller, 0), "State,Gain,Filter");
    EXPECT_TRUE (PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 380));
    EXPECT_EQ (namesOf (controller, 0), "State,Filter,Gain");
    // Beyond every slot: the nearest is the last; back to the far left: the first place.
    EXPECT_FALSE (PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 900));
    // One call can cross several places: from the third slot straight to the first, with the other
    // two keeping their order.
    EXPECT_TRUE (PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 10));
    EXPECT_EQ (namesOf (controller, 0), "Gain,State,Filter");
    // Unknown plugin, no slots: nothing.
    EXPECT_FALSE (PluginCell::followDraggedPlugin (controller, 0, slots, last, 99999, 300));
    EXPECT_FALSE (PluginCell::followDraggedPlugin (controller, 0, {}, last, a, 300));

    // The whole drag is one undo step, holding the chain as it was when the drag began.
    PluginCell::followDraggedPlugin (controller, 0, slots, last, a, 380);
    EXPECT_EQ (namesOf (controller, 0), "State,Filter,Gain");
    // Closes the run of moves, after which the step count is checked. The moves above, back and
    // forth, must have left a single step.
    PluginCell::endLiveMoves();
    ASSERT_EQ (controller.undoSteps.size(), 1u);
    controller.undo();
    EXPECT_EQ (namesOf (controller, 0), "Gain,State,Filter");
}

// Calls what a drop leads to directly. The arguments are the source channel and plugin id, then
// the target channel with a place to insert at or the id to replace, then whether to copy and
// whether MIDI control goes along.
TEST (PluginDragDrop, ContinuationsInsertReplaceCopyAndCarry)
{
    TempHome home;
    HostController controller;
    // This reference points at the entry in channel 0 and is read only until the move further down
    // empties that entry; from then on the id is used.
    auto& source = addPlugin (controller, 0, Plugin::gain);
    const auto sourceId = source.uid;
    source.quickControl = "Strength";
    source.midiEnabled = true;
    source.midiMappings.push_back (MidiMapping{});
    source.bypass = true;
    source.state.append ("state", 5);
    addPlugin (controller, 1, Plugin::state);
    // Four plugins fill a chain, which the refused insert below depends on.
    for (auto p : { Plugin::state, Plugin::filter, Plugin::latency, Plugin::burner })
        addPlugin (controller, 2, p);
    // Two Quick Control names are already taken in this channel, so a third plugin's name finds no
    // room here.
    addPlugin (controller, 3, Plugin::state).quickControl = "Value";
    addPlugin (controller, 3, Plugin::filter).quickControl = "Cutoff";
    controller.undoSteps.clear();

    // A copy without MIDI control: new id, same state, active, no MIDI, its Quick Control (room).
    PluginCell::insertDragged (controller, 0, sourceId, 1, 0, true, false);
    EXPECT_EQ (namesOf (controller, 1), "Gain,State");
    auto& copy = controller.channels[1].plugins[0];
    EXPECT_NE (copy.uid, sourceId);
    EXPECT_EQ (copy.state, source.state);
    // The source was bypassed above, yet its copy starts active.
    EXPECT_FALSE (copy.bypass);
    EXPECT_FALSE (copy.midiEnabled);
    EXPECT_TRUE (copy.midiMappings.empty());
    EXPECT_EQ (copy.quickControl, "Strength");
    EXPECT_EQ (namesOf (controller, 0), "Gain");
    EXPECT_EQ (controller.undoSteps.size(), 1u);

    // A full chain takes no insert; a replace there works, and the mover leaves one empty entry.
    PluginCell::insertDragged (controller, 0, sourceId, 2, 1, false, true);
    EXPECT_EQ (namesOf (controller, 2), "State,Filter,Latency,Burner");
    // A refused insert records no undo step either, so the count is still the one from the copy.
    EXPECT_EQ (controller.undoSteps.size(), 1u);
    // The target of a replace is named by its id and not by its place, so a target that has gone
    // is noticed and no other plugin is hit instead.
    const auto replacedId = controller.channels[2].plugins[1].uid;
    PluginCell::replaceWithDragged (controller, 0, sourceId, 2, replacedId, false, true);
    EXPECT_EQ (namesOf (controller, 2), "State,Gain,Latency,Burner");
    EXPECT_TRUE (controller.channels[2].plugins[1].midiEnabled) << "a move keeps its MIDI control";
    EXPECT_EQ (namesOf (controller, 0), "-");
    EXPECT_EQ (controller.undoSteps.size(), 2u);

    // Quick Control names go along only as far as the target has room for.
    const auto movedId = controller.channels[2].plugins[1].uid;
    // The plugin still goes in, as the chain has room for it; only its Quick Control name is
    // dropped, as the next two checks show.
    PluginCell::insertDragged (controller, 2, movedId, 3, 0, true, true);
    EXPECT_EQ (namesOf (controller, 3), "Gain,State,Filter");
    EXPECT_EQ (controller.channels[3].plugins[0].quickControl, "");

    // An empty entry is filled; gone plugins or targets and the same channel change nothing.
    PluginCell::insertDragged (controller, 3, controller.channels[3].plugins[0].uid, 0, 0, false, true);
    EXPECT_EQ (namesOf (controller, 0), "Gain");
    // The three calls that follow are an unknown source, an unknown target and a drop on the
    // plugin's own channel. An unchanged count shows that none of them recorded a step.
    const auto steps = controller.undoSteps.size();
    PluginCell::insertDragged (controller, 3, 99999, 0, 0, false, true);
    PluginCell::replaceWithDragged (controller, 3, controller.channels[3].plugins[0].uid, 0, 99999, false, true);
    PluginCell::insertDragged (controller, 0, controller.channels[0].plugins[0].uid, 0, 0, false, true);
    EXPECT_EQ (controller.undoSteps.size(), steps);
}

//==============================================================================
TEST_F (UiPluginDragDrop, StartRulesAndLiveReorderAlongTheStrip)
{
    addPlugin (controller, 0, Plugin::gain);
    addPlugin (controller, 0, Plugin::state);
    addPlugin (controller, 0, Plugin::filter);
    show();
    // These references outlive the reorder: a cell travels with its plugin, which is checked below
    // by comparing addresses.
    auto& first = cell (0, 0);
    auto& third = cell (0, 2);

    // 3 px is no drag.
    ASSERT_TRUE (dragTo (at (first, 0.3f), at (first, 0.3f) + juce::Point<int> (3, 0), nullptr, 3));
    deliverPosted();
    EXPECT_EQ (namesOf (controller, 0), "Gain,State,Filter");

    // Along the strip: one place each time the pointer passes the middle of the next cell, the
    // cells going to their new places, and one undo step for the whole drag.
    const auto from = at (first, 0.3f);
    // The gesture is made by hand here and not through dragTo(), so that the order can be read
    // after each motion.
    ASSERT_TRUE (ScreenTest::moveMouse (from));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousedown", "1" }));
    juce::StringArray orders;
    // Worked out before the press, because the cells change places during the drag.
    const auto to = at (third, 0.9f);
    for (int step = 1; step <= 30; ++step)
    {
        ASSERT_TRUE (ScreenTest::moveMouse (from + (to - from) * step / 30));
        deliverPosted();
        // Each order is kept once, when first seen. The expected list therefore shows Gain going
        // through the middle place and not jumping from first to last.
        orders.addIfNotAlreadyThere (namesOf (controller, 0));
    }
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (dispatchUntil ([]
                                { return ChannelStripComponent::draggedPluginUid == 0; }));
    EXPECT_EQ (orders.joinIntoString (" "), "Gain,State,Filter State,Gain,Filter State,Filter,Gain");
    auto& own = strip (0);
    // The cells need time to reach their slots, so the position is waited for. The third cell must
    // also be the very component that was first, moved and not built anew.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return own.shownCells.size() == 3 && own.shownCells[2]->getBounds() == own.cellSlots[2]
                                         && own.shownCells[2] == &first; }));
    EXPECT_EQ (controller.undoSteps.size(), 1u);
    controller.undo();
    EXPECT_EQ (namesOf (controller, 0), "Gain,State,Filter");
    deliverPosted(); // the strip follows the change message

    // A quick vertical move belongs to the scrolling; held still first, it drags the plugin.
    auto& again = cell (0, 0);
    ASSERT_EQ (&again, &first);
    // No waiting between press and motion here, unlike dragTo(), which holds still for 300 ms
    // first.
    ASSERT_TRUE (ScreenTest::drag (at (again, 0.3f), at (again, 0.3f) + juce::Point<int> (0, 40)));
    EXPECT_EQ (ChannelStripComponent::draggedPluginUid, 0) << "no drag started: the framework would keep it a moment after the release";
    deliverPosted();
    const auto press = at (again, 0.3f);
    ASSERT_TRUE (ScreenTest::moveMouse (press));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mousedown", "1" }));
    const auto pressed = juce::Time::getMillisecondCounterHiRes();
    dispatchUntil ([&]
                   { return juce::Time::getMillisecondCounterHiRes() - pressed > 300.0; });
    ASSERT_TRUE (ScreenTest::moveMouse (press + juce::Point<int> (0, 8)));
    ASSERT_TRUE (ScreenTest::moveMouse (press + juce::Point<int> (1, 14)));
    // The uid of the pressed plugin shows that the drag is running, though the motion was 14 px
    // down and only 1 px across.
    EXPECT_TRUE (dispatchUntil ([&]
                                { return ChannelStripComponent::draggedPluginUid == controller.channels[0].plugins[0].uid; }));
    ASSERT_TRUE (ScreenTest::xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (dispatchUntil ([]
                                { return ChannelStripComponent::draggedPluginUid == 0; }));
}

// Each part starts from the chains the part before it left, so the order of the drops matters.
// Channel 2 begins with an empty entry and channel 3 full.
TEST_F (UiPluginDragDrop, DropsOnOtherStrips)
{
    auto& gain = addPlugin (controller, 0, Plugin::gain);
    gain.midiEnabled = true;
    gain.midiMappings.push_back (MidiMapping{});
    addPlugin (controller, 1, Plugin::state);
    for (auto p : { Plugin::state, Plugin::filter, Plugin::latency, Plugin::burner })
        addPlugin (controller, 3, p);
    show();

    // Onto the left quarter of a plugin: put in before it, moved; the source keeps an empty entry.
    ASSERT_TRUE (dragTo (at (cell (0, 0), 0.5f), at (cell (1, 0), 0.1f)));
    // The drop takes effect through messages, so the chain is waited for and not read at once.
    ASSERT_TRUE (dispatchUntil ([&]
                                { return namesOf (controller, 1) == "Gain,State"; }));
    EXPECT_EQ (namesOf (controller, 0), "-");
    EXPECT_TRUE (controller.channels[1].plugins[0].midiEnabled);
    EXPECT_EQ (controller.undoSteps.size(), 1u);

    // Onto an empty entry: filled.
    ASSERT_TRUE (dragTo (at (cell (1, 1), 0.5f), at (cell (2, 0), 0.5f)));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return namesOf (controller, 2) == "State"; }));
    // A chain that still has a plugin closes up; the empty entry "-" is left only when its last
    // plugin goes.
    EXPECT_EQ (namesOf (controller, 1), "Gain");

    // Onto the middle half of a plugin: the replace question, cancelled, then confirmed.
    ASSERT_TRUE (dragTo (at (cell (2, 0), 0.5f), at (cell (1, 0), 0.5f)));
    ASSERT_TRUE (answer (&ConfirmComponent::cancelButton, "Replace Quenora Test Gain?"));
    EXPECT_EQ (namesOf (controller, 1), "Gain");
    ASSERT_TRUE (dragTo (at (cell (2, 0), 0.5f), at (cell (1, 0), 0.5f)));
    {
        // This pointer is used only while the question is open, and its scope ends before answer()
        // closes the dialog.
        ConfirmComponent* question = nullptr;
        ASSERT_TRUE (dispatchUntil ([&]
                                    { return (question = shownQuestion()) != nullptr; }));
        // The text counts channels from 1, so indices 1 and 2 here read as channel 2 and channel
        // 3.
        EXPECT_EQ (question->options.message, "Quenora Test State takes the place of Quenora Test Gain on channel 2, and leaves channel 3. Quenora Test Gain is taken out of the chain.");
    }
    ASSERT_TRUE (answer (&ConfirmComponent::confirmButton, "Replace Quenora Test Gain?"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return namesOf (controller, 1) == "State"; }));
    EXPECT_EQ (namesOf (controller, 2), "-");

    // A full chain takes nothing outside the middle half.
    const auto steps = controller.undoSteps.size();
    // 0.9 is in the right quarter of the last cell, so this would be an insert of a fifth plugin
    // and not a replace.
    ASSERT_TRUE (dragTo (at (cell (1, 0), 0.5f), at (cell (3, 3), 0.9f)));
    deliverPosted();
    EXPECT_EQ (namesOf (controller, 3), "State,Filter,Latency,Burner");
    EXPECT_EQ (controller.undoSteps.size(), steps);

    // Alt at the drop copies; a plugin with MIDI control asks first: Cancel, without, with.
    controller.channels[1].plugins[0].midiEnabled = true;
    // Kept to tell a copy from a move: the copy must get another id while this one stays in
    // channel 1.
    const auto sourceId = controller.channels[1].plugins[0].uid;
    ASSERT_TRUE (dragTo (at (cell (1, 0), 0.5f), at (cell (2, 0), 0.5f), "alt"));
    ASSERT_TRUE (answer (&ConfirmComponent::cancelButton, "Copy the MIDI control too?"));
    EXPECT_EQ (namesOf (controller, 2), "-");
    ASSERT_TRUE (dragTo (at (cell (1, 0), 0.5f), at (cell (2, 0), 0.5f), "alt"));
    // The second button copies without the MIDI control, and Confirm further down copies with it.
    ASSERT_TRUE (answer (&ConfirmComponent::secondButton, "Copy the MIDI control too?"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return namesOf (controller, 2) == "State"; }));
    EXPECT_FALSE (controller.channels[2].plugins[0].midiEnabled);
    EXPECT_NE (controller.channels[2].plugins[0].uid, sourceId);
    EXPECT_EQ (controller.channels[1].plugins[0].uid, sourceId) << "the source stays";
    // Dropped on the left quarter, so the new copy goes before the earlier one; that is why place
    // 0 is checked for MIDI control afterwards.
    ASSERT_TRUE (dragTo (at (cell (1, 0), 0.5f), at (cell (2, 0), 0.1f), "alt"));
    ASSERT_TRUE (answer (&ConfirmComponent::confirmButton, "Copy the MIDI control too?"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return namesOf (controller, 2) == "State,State"; }));
    EXPECT_TRUE (controller.channels[2].plugins[0].midiEnabled);

    // Undo takes a drop back.
    controller.undo();
    EXPECT_EQ (namesOf (controller, 2), "State");
}

// The plugin has no MIDI control set, so the copy is made without a question and the result can be
// waited for directly.
TEST_F (UiPluginDragDrop, ShiftAtTheDropCopiesAsAltDoes)
{
    // openbox, as many window managers, keeps Alt+drag for moving windows: Shift copies too.
    addPlugin (controller, 0, Plugin::gain);
    show();
    const auto sourceId = controller.channels[0].plugins[0].uid;

    ASSERT_TRUE (dragTo (at (cell (0, 0), 0.5f), at (cell (1, 0), 0.5f), "shift"));
    ASSERT_TRUE (dispatchUntil ([&]
                                { return namesOf (controller, 1) == "Gain"; }));
    EXPECT_EQ (namesOf (controller, 0), "Gain") << "the source stays";
    EXPECT_EQ (controller.channels[0].plugins[0].uid, sourceId);
    EXPECT_NE (controller.channels[1].plugins[0].uid, sourceId);
    EXPECT_EQ (controller.undoSteps.size(), 1u);
}

// With the engine running, neither a reorder along the strip nor a drop on another strip may
// change a chain or record an undo step.
TEST_F (UiPluginDragDrop, NothingWhileTheEngineRunsOutsideRehearsal)
{
    // A local of the test body, so it is destroyed before TearDown() runs; the controller is
    // therefore stopped at the end of the body, while the server still exists.
    std::optional<JackServer> server;
    ASSERT_TRUE (ControllerOnJack::useStereoServer (controller, server));
    route (controller, 0, 0, 0);
    addPlugin (controller, 0, Plugin::gain);
    addPlugin (controller, 0, Plugin::state);
    route (controller, 1, 1, 1);
    addPlugin (controller, 1, Plugin::filter);
    ASSERT_TRUE (startAndSettle (controller)) << log.text();
    show();

    // If no drag starts, draggedPluginUid stays 0 and dragTo() still succeeds, so the proof lies
    // in the unchanged chains below.
    ASSERT_TRUE (dragTo (at (cell (0, 0), 0.3f), at (cell (0, 1), 0.9f)));
    ASSERT_TRUE (dragTo (at (cell (0, 0), 0.5f), at (cell (1, 0), 0.1f)));
    // Delivers what the gestures may have posted, so that a late change would show in the checks.
    deliverPosted();
    EXPECT_EQ (namesOf (controller, 0), "Gain,State");
    EXPECT_EQ (namesOf (controller, 1), "Filter");
    EXPECT_TRUE (controller.undoSteps.empty());
    controller.stop();
}
