#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Shows one owned child through a scaling transform.

    Fill mode: the child is laid out at the holder's size divided by scale (the zoom the owner
    sets) and stretched to cover the holder exactly. Fit mode: the child keeps its natural size
    (its owner sets its bounds) and is scaled uniformly to fit, centred; scale is then computed.
    Whatever sits inside reads scale as its zoom.
*/
class ScaledHolder : public juce::Component
{
public:
    enum class Mode
    {
        fill,
        fit
    };

    ScaledHolder (std::unique_ptr<juce::Component> child, juce::Point<int> naturalSize, Mode mode);
    ~ScaledHolder() override;

    /** The zoom of fill mode, not below 0.01; lays the child out again. */
    void setScale (float newScale);

    void paint (juce::Graphics&) override;
    void resized() override;

    std::unique_ptr<juce::Component> content;
    juce::Point<int> naturalSize;
    bool fillMode;
    float scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledHolder)
};
