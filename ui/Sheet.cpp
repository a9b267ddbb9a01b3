#include "ui/Sheet.h"

#include "ui/ScaledHolder.h"
#include "ui/Theme.h"

namespace
{
    constexpr int minimumOnScreen = 120;

    class SheetWindow : public juce::DialogWindow
    {
    public:
        SheetWindow (const juce::String& title, bool closeOnOutside, bool dragByBackground)
            : juce::DialogWindow (title, Theme::background, true, true, 1.0f)
            , closeOnOutsideClick (closeOnOutside)
            , draggable (dragByBackground)
        {
            setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
        }

        ~SheetWindow() override
        {
            removeMouseListener (this);
        }

        void keepOnScreenWhenDragged()
        {
            constrainer.setMinimumOnscreenAmounts (minimumOnScreen, minimumOnScreen, minimumOnScreen, minimumOnScreen);
            addMouseListener (this, true);
        }

        // The sheet draws no frame: its content fills it edge to edge.
        juce::BorderSize<int> getBorderThickness() override
        {
            return {};
        }

        void mouseDown (const juce::MouseEvent& e) override
        {
            dragging = draggable && isBackground (e.eventComponent);

            if (dragging)
                pressOffset = e.getScreenPosition().roundToInt() - getScreenPosition();
        }

        void mouseDrag (const juce::MouseEvent&) override
        {
            if (dragging)
                followPointer();
        }

        void mouseUp (const juce::MouseEvent&) override
        {
            // The last motion may not have come as a drag of its own: the release puts the
            // sheet where the pointer let go.
            if (dragging)
                followPointer();

            dragging = false;
        }

        void inputAttemptWhenModal() override
        {
            // Without closing on outside clicks the press is simply lost: no alert sound, and
            // the sheet is not brought forward.
            if (closeOnOutsideClick)
                exitModalState (0);
        }

        void closeButtonPressed() override
        {
            exitModalState (0);
        }

    private:
        /** Where the pointer is now, asked of the X server. A mouse event's position is
            relative to where the window was when the event was made; while the window moves,
            events made before our last move still arrive, and following them would make the
            sheet run away from the pointer on a busy machine. The press itself comes before any
            move, so its position is sound. */
        static juce::Point<int> pointerOnScreen()
        {
            return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        }

        void followPointer()
        {
            constrainer.setBoundsForComponent (this, getBounds().withPosition (pointerOnScreen() - pressOffset), false, false, false, false);
        }

        /** The window, its holder or the content itself; not one of the content's controls. */
        bool isBackground (const juce::Component* component)
        {
            auto* holder = getContentComponent();

            return component == this
                   || (holder != nullptr && (component == holder || component == holder->getChildComponent (0)));
        }

        bool closeOnOutsideClick;
        bool draggable;
        bool dragging = false;
        // The pointer's place in the window at the press.
        juce::Point<int> pressOffset;
        juce::ComponentBoundsConstrainer constrainer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SheetWindow)
    };
} // namespace

void showAsSheet (juce::Component& parent,
                  std::unique_ptr<juce::Component> content,
                  juce::Point<int> size,
                  const juce::String& title,
                  bool closeOnOutsideClick,
                  bool draggable)
{
    jassert (content != nullptr);

    if (content == nullptr)
        return;

    auto zoom = 1.0f;

    for (auto* component = &parent; component != nullptr; component = component->getParentComponent())
    {
        if (auto* holder = dynamic_cast<ScaledHolder*> (component))
        {
            zoom = holder->scale;
            break;
        }
    }

    // A window cannot be empty on X11.
    size = { std::max (1, size.x), std::max (1, size.y) };

    content->setBounds (0, 0, size.x, size.y);
    content->setVisible (true);

    auto holder = std::make_unique<ScaledHolder> (std::move (content), size, ScaledHolder::Mode::fit);
    holder->setBounds (0, 0, juce::roundToInt ((float) size.x * zoom), juce::roundToInt ((float) size.y * zoom));

    auto* window = new SheetWindow (title, closeOnOutsideClick, draggable);
    window->setUsingNativeTitleBar (false);
    window->setTitleBarHeight (0);
    window->setDropShadowEnabled (true);
    window->setContentOwned (holder.release(), true);
    window->centreAroundComponent (parent.getTopLevelComponent(), window->getWidth(), window->getHeight());

    if (draggable)
        window->keepOnScreenWhenDragged();

    window->setAlwaysOnTop (true);
    window->enterModalState (true, nullptr, true);
}
