#include "ui/ScaledHolder.h"

#include "ui/Theme.h"

#include <cmath>

ScaledHolder::ScaledHolder (std::unique_ptr<juce::Component> child, juce::Point<int> natural, Mode mode)
    : content (std::move (child))
    , naturalSize (natural)
    , fillMode (mode == Mode::fill)
{
    if (content != nullptr)
    {
        content->setVisible (true);
        addAndMakeVisible (*content);
    }
}

ScaledHolder::~ScaledHolder()
{
    content.reset();
}

void ScaledHolder::setScale (float newScale)
{
    scale = std::max (newScale, 0.01f);
    resized();
}

void ScaledHolder::paint (juce::Graphics& g)
{
    g.fillAll (Theme::background);
}

void ScaledHolder::resized()
{
    if (content == nullptr)
        return;

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    if (fillMode)
    {
        // nearbyint rounds halves to even; the stretch then makes up for the rounding, so the
        // child covers the holder exactly.
        const auto childWidth = std::max (1, (int) std::nearbyint (width / scale));
        const auto childHeight = std::max (1, (int) std::nearbyint (height / scale));

        content->setTransform (juce::AffineTransform::scale (width / (float) childWidth, height / (float) childHeight));
        content->setBounds (0, 0, childWidth, childHeight);
        return;
    }

    // A natural size below one pixel counts as one, so an empty child gives a finite scale.
    const auto natural = juce::Point<float> ((float) std::max (1, naturalSize.x), (float) std::max (1, naturalSize.y));
    scale = std::max (0.01f, std::min (width / natural.x, height / natural.y));
    content->setTransform (juce::AffineTransform::scale (scale)
                               .translated ((width - natural.x * scale) / 2.0f, (height - natural.y * scale) / 2.0f));
}
