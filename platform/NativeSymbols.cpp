#include "platform/Native.h"

#include "BinaryData.h"

#include <cmath>
#include <list>
#include <map>
#include <unordered_map>

// The symbols are the program's own SVG files in resources/, named "symbol-<name>.svg", each
// drawn on a 24 x 24 view box. Message thread only: nothing here locks.

namespace
{
    constexpr auto resourcePrefix = "symbol-";
    constexpr auto resourceSuffix = ".svg";

    // The symbols are drawn on a 24-unit view box filling the image.
    constexpr float viewBoxSize = 24.0f;

    // Past this a caller has made a mistake; an image of it would take gigabytes.
    constexpr float largestPointSize = 512.0f;

    // Bold draws strokes this much wider and outlines filled shapes by this many view-box units.
    constexpr float boldStrokeFactor = 1.35f;
    constexpr float boldFillOutline = 0.6f;

    struct SymbolSet
    {
        SymbolSet()
        {
            for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            {
                const juce::String file (BinaryData::originalFilenames[i]);

                if (file.startsWith (resourcePrefix) && file.endsWith (resourceSuffix))
                    resources[file.fromFirstOccurrenceOf (resourcePrefix, false, false).upToLastOccurrenceOf (resourceSuffix, false, false)] = BinaryData::namedResourceList[i];
            }
        }

        /** The parsed drawing of a symbol, or nullptr when the set has no such name. */
        const juce::Drawable* find (const juce::String& name)
        {
            if (auto parsed = drawings.find (name); parsed != drawings.end())
                return parsed->second.get();

            const auto resource = resources.find (name);

            if (resource == resources.end())
                return nullptr;

            int size = 0;
            const auto* data = BinaryData::getNamedResource (resource->second, size);

            if (data == nullptr)
                return nullptr;

            auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);
            jassert (drawable != nullptr); // a symbol file that does not parse
            return (drawings[name] = std::move (drawable)).get();
        }

        std::map<juce::String, const char*> resources;
        std::map<juce::String, std::unique_ptr<juce::Drawable>> drawings;
    };

    /** Least recently used entries go first once the cache is full. */
    struct SymbolCache
    {
        using Entry = std::pair<juce::String, juce::Image>;

        juce::Image* find (const juce::String& key)
        {
            const auto found = index.find (key);

            if (found == index.end())
                return nullptr;

            order.splice (order.begin(), order, found->second);
            return &found->second->second;
        }

        void add (const juce::String& key, const juce::Image& image)
        {
            order.emplace_front (key, image);
            index[key] = order.begin();

            while ((int) order.size() > Native::symbolCacheCapacity)
            {
                index.erase (order.back().first);
                order.pop_back();
            }
        }

        void clear()
        {
            order.clear();
            index.clear();
        }

        std::list<Entry> order; // most recently used first
        std::unordered_map<juce::String, std::list<Entry>::iterator> index;
    };

    SymbolSet& symbolSet()
    {
        static SymbolSet set;
        return set;
    }

    SymbolCache& cache()
    {
        static SymbolCache symbolCache;
        return symbolCache;
    }

    Native::SymbolCacheStatistics& statistics()
    {
        static Native::SymbolCacheStatistics counts;
        return counts;
    }

    /** Widens every stroke and outlines every filled shape, for the heavier weight. */
    void makeBold (juce::Drawable& drawable)
    {
        if (auto* shape = dynamic_cast<juce::DrawableShape*> (&drawable))
        {
            if (! shape->getStrokeFill().isInvisible() && shape->getStrokeType().getStrokeThickness() > 0.0f)
            {
                auto stroke = shape->getStrokeType();
                stroke.setStrokeThickness (stroke.getStrokeThickness() * boldStrokeFactor);
                shape->setStrokeType (stroke);
            }
            else if (! shape->getFill().isInvisible())
            {
                shape->setStrokeFill (shape->getFill());
                shape->setStrokeType (juce::PathStrokeType (boldFillOutline, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }
        }

        for (auto* child : drawable.getChildren())
            if (auto* childDrawable = dynamic_cast<juce::Drawable*> (child))
                makeBold (*childDrawable);
    }

    juce::Image render (const juce::Drawable& drawing, float pointSize, bool bold, juce::Colour colour)
    {
        const auto side = (int) std::ceil (pointSize * 4.0f);

        if (side < 1)
            return {};

        juce::Image image (juce::Image::ARGB, side, side, true);

        {
            juce::Graphics g (image);
            const auto scale = juce::AffineTransform::scale ((float) side / viewBoxSize);

            if (bold)
            {
                auto heavier = drawing.createCopy();
                makeBold (*heavier);
                heavier->draw (g, 1.0f, scale);
            }
            else
            {
                drawing.draw (g, 1.0f, scale);
            }
        }

        // Tint: every pixel takes the colour, keeping only the drawing's coverage.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < side; ++y)
        {
            for (int x = 0; x < side; ++x)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
                const auto coverage = pixel->getAlpha();
                // getPixelARGB is premultiplied, as the image's pixels are.
                *pixel = colour.withMultipliedAlpha ((float) coverage / 255.0f).getPixelARGB();
            }
        }

        return image;
    }
} // namespace

juce::Image Native::symbol (const juce::String& name, float pointSize, bool bold, juce::Colour colour)
{
    if (! (pointSize > 0.0f && pointSize <= largestPointSize))
        return {};

    const auto key = name + "|" + juce::String (pointSize) + "|" + (bold ? "b" : "r") + "|" + juce::String::toHexString ((juce::int64) colour.getARGB());

    if (auto* cached = cache().find (key))
        return *cached;

    ++statistics().misses;
    juce::Image image;

    if (const auto* drawing = symbolSet().find (name))
    {
        image = render (*drawing, pointSize, bold, colour);
        ++statistics().renders;
    }

    cache().add (key, image);
    return image;
}

void Native::drawSymbol (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, float pointSize, juce::Colour colour, bool bold)
{
    const auto image = symbol (name, pointSize, bold, colour);

    if (! image.isValid())
        return;

    // The image has four pixels per point: a quarter of its size is the requested point size.
    const auto centre = area.getCentre();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (image,
                            juce::AffineTransform::scale (0.25f)
                                .translated (centre.x - (float) image.getWidth() / 8.0f,
                                             centre.y - (float) image.getHeight() / 8.0f));
}

juce::StringArray Native::symbolNames()
{
    juce::StringArray names;

    for (const auto& [name, resource] : symbolSet().resources)
        names.add (name);

    return names;
}

Native::SymbolCacheStatistics Native::symbolCacheStatistics()
{
    auto counts = statistics();
    counts.entries = (int) cache().order.size();
    return counts;
}

void Native::clearSymbolCache()
{
    cache().clear();
    statistics() = {};
}
