#pragma once

#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "ui/ChannelStripComponent.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

/** The program's main component as laid out at its window's size, over a controller of the
    test's own process given the chains the program should have: where each control of the
    real program's main window lies on the screen. */
struct MainComponentTwin
{
    MainComponentTwin()
    {
        // As the program starts without a session: every chain one empty place.
        for (auto& slot : controller.channels)
            if (slot.plugins.empty())
                slot.plugins.emplace_back();

        main = std::make_unique<MainComponent> (controller, loadMonitor);
        main->menuButton.setVisible (true);
    }

    ~MainComponentTwin()
    {
        main.reset();
    }

    /** Lays the twin out as the program's window at that place on the screen: the window is
        as wide as the main component at the window's scale, and its height fits the page. */
    void layOut (juce::Rectangle<int> window)
    {
        place = window;
        scale = (double) window.getWidth() / (double) MainComponent::baseWidth;
        main->setSize (MainComponent::baseWidth, juce::roundToInt (window.getHeight() / scale));
        main->refresh();
        main->resized();

        for (auto* strip : main->strips)
            strip->resized();
    }

    /** The screen point of a point of a component of the twin (its centre by default). */
    juce::Point<int> onScreen (juce::Component& component, std::optional<juce::Point<int>> local = {})
    {
        const auto inMain = main->getLocalPoint (&component, local.value_or (component.getLocalBounds().getCentre()));
        return place.getPosition() + (inMain.toDouble() * scale).roundToInt();
    }

    juce::Rectangle<int> areaOnScreen (juce::Component& component)
    {
        const auto area = main->getLocalArea (&component, component.getLocalBounds());
        return (area.toDouble() * scale).getSmallestIntegerContainer() + place.getPosition();
    }

    ChannelStripComponent& strip (int channel) { return *main->strips[channel]; }

    SystemLoadMonitor loadMonitor;
    HostController controller;
    std::unique_ptr<MainComponent> main;
    juce::Rectangle<int> place;
    double scale = 1.0;
};
