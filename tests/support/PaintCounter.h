#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

/** Counts, for each component of a window, how often it is painted and how often a repaint is
    asked of it, without changing what it draws.

    It gives every watched component a cached image of its own that counts and then paints the
    component as usual (JUCE paints a child through its cached image when it has one, and asks
    it first on every repaint). A component that keeps a cached image already (buffered to an
    image) is left as it is and not counted. Components added after watch are counted once
    watch is called again. Message thread only.

        PaintCounter counter;
        counter.watch (window);               // JUCE repaints a component given a cached image:
        dispatchUntil (painted once); counter.reset();   // let that pass first
        ...                                   // run the message loop
        EXPECT_EQ (counter.paints (meter), 0);
        for (auto& [name, counts] : counter.byClass()) ...
*/
class PaintCounter
{
public:
    struct Counts
    {
        int paints = 0;                     // painted with something left to draw in
        int repaints = 0;                   // repaints asked of the component itself
        int wholeRepaints = 0;              // of those, the ones of the whole component
        juce::Rectangle<int> repaintedArea; // the smallest rectangle around the other ones
    };

    PaintCounter() = default;
    ~PaintCounter();

    /** Watches the component and every component inside it (not the top-level window itself,
        which its peer paints directly). Already watched ones keep their counts. Each newly
        watched one is repainted once for it (JUCE repaints a component whose cached image
        changes): let that paint pass, then reset, before counting. */
    void watch (juce::Component& root);

    /** The counts of one component (zeros when it is not watched). */
    Counts of (const juce::Component& component) const;
    int paints (const juce::Component& component) const { return of (component).paints; }
    int repaints (const juce::Component& component) const { return of (component).repaints; }

    /** The counts summed per component class (the demangled class name), for components still
        alive; each with the number of components of the class. */
    struct ClassCounts : Counts
    {
        int components = 0;
    };

    std::map<std::string, ClassCounts> byClass() const;

    /** Zeros every count. */
    void reset();

    /** Watched components. */
    int watched() const { return (int) entries.size(); }

    /** The demangled name of a component's class. */
    static std::string className (const juce::Component& component);

private:
    struct Entry
    {
        juce::Component::SafePointer<juce::Component> component;
        std::shared_ptr<Counts> counts;
    };

    void watchOne (juce::Component& component);

    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE (PaintCounter)
};
