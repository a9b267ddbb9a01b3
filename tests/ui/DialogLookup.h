#pragma once

#include "tests/support/DispatchUntil.h"
#include "ui/ConfirmComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The sheets, dialogs and alert boxes a test has opened, found among the desktop's windows,
    and their buttons; and a window for sheets to open over. */
namespace DialogLookup
{
    /** How far a window must be shown to be found: a test that waits for a sheet to go away
        may count one that is still on the desktop but hidden. */
    enum class Shown
    {
        any,
        visible,
        showing
    };

    /** The first dialog window of the desktop titled so, or null. */
    inline juce::DialogWindow* findDialog (const juce::String& title, Shown shown = Shown::any)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                if (window->getName() == title
                    && (shown == Shown::any || (shown == Shown::visible ? window->isVisible() : window->isShowing())))
                    return window;

        return nullptr;
    }

    /** The question a sheet shows, or null when it is no question sheet (or no sheet). */
    inline ConfirmComponent* confirmIn (juce::DialogWindow* sheet)
    {
        if (sheet == nullptr || sheet->getContentComponent() == nullptr)
            return nullptr;

        return dynamic_cast<ConfirmComponent*> (sheet->getContentComponent()->getChildComponent (0));
    }

    /** The question sheet titled so, once it is visible; null when none came up within the
        limit. */
    inline ConfirmComponent* waitForQuestion (const juce::String& title, int limitMs = 20000)
    {
        ConfirmComponent* found = nullptr;
        dispatchUntil ([&]
                       { return (found = confirmIn (findDialog (title, Shown::visible))) != nullptr; },
                       limitMs);
        return found;
    }

    /** The button of a window (an alert box's, say) with that text, or null. */
    template <typename ButtonType = juce::Button>
    ButtonType* buttonIn (juce::Component& window, const juce::String& text)
    {
        for (auto* child : window.getChildren())
            if (auto* button = dynamic_cast<ButtonType*> (child))
                if (button->getButtonText() == text)
                    return button;

        return nullptr;
    }

    inline int alertWindowsOnScreen()
    {
        auto& desktop = juce::Desktop::getInstance();
        int count = 0;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isVisible())
                ++count;

        return count;
    }

    /** An 800 x 500 window on the test display for sheets to open over; what is still modal
        when it goes is cancelled, and its callbacks delivered. */
    struct ParentWindow
    {
        explicit ParentWindow (const juce::String& name)
        {
            window.setName (name);
            window.setUsingNativeTitleBar (false);
            window.setContentNonOwned (&content, false);
            content.setSize (800, 500);
            window.setSize (800, 500);
            window.setTopLeftPosition (100, 100);
            window.setVisible (true);
        }

        ~ParentWindow()
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            deliverPosted();
        }

        juce::Component content;
        juce::DocumentWindow window{ {}, juce::Colours::black, 0 };
    };
} // namespace DialogLookup
