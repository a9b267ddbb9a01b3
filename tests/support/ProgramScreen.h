#pragma once

#include "tests/support/DispatchUntil.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScreenTest.h"
#include "tests/support/TextOnScreen.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <optional>

/** Driving the real program (ProgramUnderTest) on the test display from outside: real X input
    into its windows, its main window's place, and what its screenshots show. */
namespace ProgramScreen
{
    /** A click in the program's window. The program's Xlib may read the click into its buffer
        while waiting for a reply of its own, and then handle it only at the next event: the
        pointer moves by a pixel after the release, which is that event. */
    inline ::testing::AssertionResult clickInProgram (juce::Point<int> at, int button = 1)
    {
        const auto x = juce::String (at.x), y = juce::String (at.y), b = juce::String (button);
        return ScreenTest::xdotool ({ "mousemove", "--sync", x, y, "sleep", "0.1", "mousedown", b, "sleep", "0.1", "mouseup", b, "sleep", "0.1", "mousemove", juce::String (at.x + 1), y });
    }

    /** Points at a place in the program's window, followed by the pixel's move that wakes it. */
    inline ::testing::AssertionResult pointInProgram (juce::Point<int> at)
    {
        return ScreenTest::xdotool ({ "mousemove", "--sync", juce::String (at.x), juce::String (at.y), "mousemove", juce::String (at.x + 1), juce::String (at.y) });
    }

    /** The menus' font as JUCE draws an item: the item is as tall as 1.3 times the font the
        look-and-feel gives, and the text at most a 1.3th of the item less a pixel above and below. */
    inline juce::Font menuFont()
    {
        const auto font = Theme::font (13.0f);
        const auto itemHeight = juce::roundToInt (font.getHeight() * 1.3f);
        return font.withHeight ((float) (itemHeight - 2) / 1.3f);
    }

    inline TextOnScreen::Look menuItem() { return { menuFont(), Theme::textPrimary, Theme::panelElevated }; }
    inline TextOnScreen::Look highlightedMenuItem() { return { menuFont(), juce::Colours::white, Theme::accent }; }

    /** Whether two pixels differ by more than the tolerance, summed over red, green and blue. */
    inline bool differ (juce::Colour p, juce::Colour q, int tolerance)
    {
        return std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue()) > tolerance;
    }

    /** The bounding box of the pixels within the area (by default everywhere) that differ
        between two screenshots; empty when none. */
    inline juce::Rectangle<int> changedArea (const juce::Image& before, const juce::Image& after, std::optional<juce::Rectangle<int>> within = {})
    {
        const auto area = within.value_or (before.getBounds()).getIntersection (before.getBounds()).getIntersection (after.getBounds());
        const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
        juce::Rectangle<int> changed;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (differ (a.getPixelColour (x, y), b.getPixelColour (x, y), 24))
                    changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });

        return changed;
    }

    /** The share of the area's pixels of the second image that the first shows otherwise (by
        more than the tolerance), the area moved by the offset in the first. */
    inline double differingShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, juce::Point<int> offset, int tolerance)
    {
        int differing = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (differ (a.getPixelAt (x + offset.x, y + offset.y), b.getPixelAt (x, y), tolerance))
                    ++differing;

        return (double) differing / (double) std::max (1, area.getWidth() * area.getHeight());
    }

    /** The program's own main window ("QUENORA"; another program on the display may show one
        of the title), once it is shown with the focus and without decorations; nothing when it
        was not within the limit. */
    inline std::optional<ScreenTest::WindowInfo> waitForMainWindow (const ProgramUnderTest& program, int limitMs)
    {
        std::optional<ScreenTest::WindowInfo> window;

        if (! dispatchUntil ([&]
                             {
                const auto id = program.windowTitled ("QUENORA");
                window = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;
                return window.has_value() && window->viewable && ScreenTest::activeWindow() == window->id
                       && window->frameExtents == juce::Array<int> ({ 0, 0, 0, 0 }); },
                             limitMs))
            return std::nullopt;

        return window;
    }

    /** Reads the window's place into bounds until two readings the pause apart agree (openbox
        may decorate a new window before it reads that it should not, and moves it as it takes
        the decorations away); false when it did not hold within the limit. */
    inline bool holdsItsPlace (unsigned long id, juce::Rectangle<int>& bounds, int pauseMs, int limitMs)
    {
        return dispatchUntil ([&]
                              {
                const auto before = bounds;
                dispatchFor (pauseMs);
                const auto now = ScreenTest::describeWindow (id);
                bounds = now.has_value() ? now->bounds : juce::Rectangle<int>();
                return ! bounds.isEmpty() && bounds == before; },
                              limitMs);
    }

    /** The settings of a program started in the language with its first-start questions (the
        VST3 scan offer, the update question) already answered, hover help off, at actual size. */
    inline std::map<juce::String, juce::String> settingsForLanguage (const juce::String& language)
    {
        return { { "Language", language },
                 { "Vst3ScanOffered", "1" },
                 { "UpdateQuestionOff", "1" },
                 { "HoverHelp", "0" },
                 { "InterfaceScale", "1" } };
    }

    /** Stores the settings, starts the program and waits until its main window shows with the
        focus and holds its place: id and bounds then tell which window and where. */
    inline ::testing::AssertionResult startWithMainWindow (ProgramUnderTest& program, const std::map<juce::String, juce::String>& settings, unsigned long& id, juce::Rectangle<int>& bounds, int limitMs)
    {
        if (auto stored = ProgramUnderTest::storeSettings (settings); ! stored)
            return stored;

        if (auto started = program.start(); ! started)
            return started;

        const auto window = waitForMainWindow (program, limitMs);

        if (! window.has_value())
            return ::testing::AssertionFailure() << "the program's window did not show with the focus\n"
                                                 << program.readLog();

        id = window->id;
        bounds = window->bounds;

        if (! holdsItsPlace (id, bounds, 100, limitMs))
            return ::testing::AssertionFailure() << "the program's window did not hold its place";

        return ::testing::AssertionSuccess();
    }

    /** Waits until the program's window of that title is viewable, meets the condition and
        holds its place and frame between two readings 100 ms apart. The last reading is kept in
        last whether or not it held (none when there was no such window). */
    inline bool waitForSettledWindow (ProgramUnderTest& program, const juce::String& title, const std::function<bool (const ScreenTest::WindowInfo&)>& condition, std::optional<ScreenTest::WindowInfo>& last, int limitMs)
    {
        last.reset();

        return dispatchUntil ([&]
                              {
            const auto id = program.windowTitled (title);
            const auto now = id != 0 ? ScreenTest::describeWindow (id) : std::nullopt;

            if (! now.has_value() || ! now->viewable || ! condition (*now))
            {
                last = now;
                return false;
            }

            const auto held = last.has_value() && now->bounds == last->bounds && now->frameExtents == last->frameExtents;
            last = now;
            dispatchFor (100);
            return held; },
                              limitMs);
    }

    /** Waits until the window's area is painted: an X window shows black until its first paint. */
    inline ::testing::AssertionResult waitUntilPainted (juce::Rectangle<int> area)
    {
        return ScreenTest::waitUntil ("the main window painted", [area] (const ScreenTest::Screenshot& shot)
                                      { return shot.count (juce::Colours::black, 2, area) < area.getWidth() * area.getHeight() / 2; });
    }
} // namespace ProgramScreen
