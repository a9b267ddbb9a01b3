/*
 * Defines slider mouse handlers that hand press, drag and release straight to juce::Slider and add
 * nothing themselves.
 */
#include "ui/QuickControls.h"

QuickSlider::QuickSlider() = default;

QuickSlider::~QuickSlider() = default;

void QuickSlider::mouseDown (const juce::MouseEvent& e)
{
    juce::Slider::mouseDown (e);
}

void QuickSlider::mouseDrag (const juce::MouseEvent& e)
{
    juce::Slider::mouseDrag (e);
}

void QuickSlider::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);
}
