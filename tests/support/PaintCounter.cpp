/*
 * Counts paints and repaint requests by putting an object of its own into JUCE's cached-image slot
 * of the components below a root. JUCE owns that object once it is set, so the counts sit in a
 * shared record that the entry list holds too, and they outlive a component destroyed while
 * watched. An entry's SafePointer turns null when its component dies, after which lookups and
 * class sums pass it over.
 */
#include "tests/support/PaintCounter.h"

#include <cxxabi.h>
#include <typeinfo>

namespace
{
    /** The cached image that counts: it keeps no image, it paints the component straight into
        what its parent paints into, as JUCE does for a component without one. */
    class CountingImage : public juce::CachedComponentImage
    {
    public:
        CountingImage (juce::Component& c, std::shared_ptr<PaintCounter::Counts> k)
            : component (c)
            , counts (std::move (k))
        {
        }

        void paint (juce::Graphics& g) override
        {
            // A paint with an empty clip can put nothing on the screen, so it is passed on but not
            // counted.
            if (! g.isClipEmpty())
                ++counts->paints;

            component.paintEntireComponent (g, false);
        }

        bool invalidateAll() override { return invalidate (component.getLocalBounds()); }

        bool invalidate (const juce::Rectangle<int>& area) override
        {
            ++counts->repaints;

            // For a component of 100 by 20, asking for (0, 0, 100, 20) counts as whole, while (0,
            // 0, 10, 20) and then (50, 0, 10, 20) leave a repaintedArea of (0, 0, 60, 20).
            if (area.contains (component.getLocalBounds()))
                ++counts->wholeRepaints;
            else
                counts->repaintedArea = counts->repaintedArea.isEmpty() ? area : counts->repaintedArea.getUnion (area);

            // True lets JUCE carry the repaint on to the parent; with false it would stop here and
            // nothing would be redrawn.
            return true;
        }

        void releaseResources() override {}

    private:
        juce::Component& component;
        std::shared_ptr<PaintCounter::Counts> counts;
    };
} // namespace

PaintCounter::~PaintCounter()
{
    for (auto& entry : entries)
        if (auto* c = entry.component.getComponent(); c != nullptr && dynamic_cast<CountingImage*> (c->getCachedComponentImage()) != nullptr)
            c->setCachedComponentImage (nullptr);
}

std::string PaintCounter::className (const juce::Component& component)
{
    const auto* mangled = typeid (component).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter.
    std::unique_ptr<char, void (*) (void*)> name (abi::__cxa_demangle (mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name != nullptr ? std::string (name.get()) : std::string (mangled);
}

void PaintCounter::watchOne (juce::Component& component)
{
    if (auto* image = component.getCachedComponentImage())
        if (dynamic_cast<CountingImage*> (image) == nullptr)
            return; // an image of its own: left alone

    // The pointer of a dead entry is null, so a new component at the same address is not taken for
    // the old one.
    for (auto& entry : entries)
        if (entry.component.getComponent() == &component)
            return;

    auto counts = std::make_shared<Counts>();
    component.setCachedComponentImage (new CountingImage (component, counts));
    entries.push_back ({ &component, counts });
}

void PaintCounter::watch (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        watchOne (*child);
        watch (*child);
    }
}

PaintCounter::Counts PaintCounter::of (const juce::Component& component) const
{
    for (auto& entry : entries)
        if (entry.component.getComponent() == &component)
            return *entry.counts;

    return {};
}

std::map<std::string, PaintCounter::ClassCounts> PaintCounter::byClass() const
{
    std::map<std::string, ClassCounts> result;

    for (auto& entry : entries)
    {
        if (auto* c = entry.component.getComponent())
        {
            auto& sum = result[className (*c)];
            sum.paints += entry.counts->paints;
            sum.repaints += entry.counts->repaints;
            ++sum.components;
        }
    }

    return result;
}

void PaintCounter::reset()
{
    // Assigns through the pointer, so the images go on counting in the same records.
    for (auto& entry : entries)
        *entry.counts = {};
}
