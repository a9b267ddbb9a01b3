#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** What juce::Component does not offer for the program's windows, done on the X11 window of a
    component's peer, and the program's symbols: a bundled set of vector icons drawn by name as
    tinted, cached images.

    Everything here runs on the message thread. A window function given a component that has no
    peer (it is not on the desktop and has no ancestor that is) does nothing.
*/
namespace Native
{
    //==============================================================================
    /** True while the window manager shows the component's window full screen
        (_NET_WM_STATE_FULLSCREEN). False without a peer.
    */
    bool isFullScreen (juce::Component& component);

    /** Asks the window manager to take the window into full screen or out of it. The change
        comes later; isFullScreen and observeFullScreen tell when it has happened.
    */
    void toggleFullScreen (juce::Component& component);

    /** Calls back on the message thread with true when the window enters full screen and with
        false when it leaves, for as long as the caller keeps a copy of the returned token.
        A component without a peer gets an empty token and no calls.
    */
    std::shared_ptr<void> observeFullScreen (juce::Component& component, std::function<void (bool)> callback);

    /** Whether an Alt key is held at this moment, as the X server's keyboard says (JUCE's own
        modifier state knows a key only from the key events its windows received). False
        without a display.
    */
    bool isAltKeyDown();

    /** Whether a Shift key is held at this moment, as the X server's keyboard says. False
        without a display.
    */
    bool isShiftKeyDown();

    /** Iconifies the window once the current event has been handled, allowing the window
        manager to do so even where the window's hints did not.
    */
    void minimise (juce::Component& component);

    /** Asks the window manager to draw no decorations (title bar, borders) around the window;
        it stays a managed top-level window that can go full screen and be minimised. Hiding
        an already hidden title bar does nothing more.

        fullScreenPrimary marks the program's main window: the window that windows floating
        over full screen (floatOverFullScreen) stay above.
    */
    void hideTitleBar (juce::Component& component, bool fullScreenPrimary);

    /** Gives the window back the decorations it had before hideTitleBar. */
    void showTitleBar (juce::Component& component);

    /** Keeps the window above ordinary windows and, once a main window is known, above the
        main window in full screen too.
    */
    void floatOverFullScreen (juce::Component& component);

    /** Keeps pop-up menus open when the window manager confirms a window's place.

        JUCE closes every pop-up menu when a window with a title bar gets a configure event,
        taking it for a drag of the title bar. Window managers also send one when nothing
        moved: as the answer to a request that changed nothing (JUCE sets a window's bounds
        again when it repaints it after three still seconds), and on activation (JUCE asks for
        it at every click). A menu opened by a click would now and then flash and vanish.
        From the first call on, a window manager's configure event that repeats the last one
        it sent for the same window, place and size alike, is dropped before JUCE reads it;
        a real move or resize still closes the menus. Message thread only.
    */
    void keepMenusOpen();

    /** Paints what the component's window has waiting to be painted now, instead of at the
        next repaint tick, and sends it to the display: for a moment after which the message
        thread may not come back for long (a plugin being created), so that the window shows
        the state from before it. Message thread only.
    */
    void paintNow (juce::Component& component);

    //==============================================================================
    /** The named symbol at pointSize points, rendered at four times that size in pixels,
        tinted with colour; bold draws heavier lines. Images are cached (a bounded number,
        the least recently used go first), so the same arguments give the same image.
        A name that is not in the set, a size of 0 or below or one that is absurdly large
        gives a null image.
    */
    juce::Image symbol (const juce::String& name, float pointSize, bool bold, juce::Colour colour);

    /** Draws symbol(name, pointSize, bold, colour) at pointSize points, centred on area's
        centre (the area is not a clip). Draws nothing for a null image.
    */
    void drawSymbol (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, float pointSize, juce::Colour colour, bool bold);

    /** The names of every symbol in the bundled set. */
    juce::StringArray symbolNames();

    /** How many images the symbol cache keeps at most. */
    constexpr int symbolCacheCapacity = 300;

    /** What the symbol cache holds and has done, for tests and benchmarks. */
    struct SymbolCacheStatistics
    {
        int entries = 0;
        /** Images rendered since start-up (or the last clearSymbolCache). */
        juce::int64 renders = 0;
        /** Look-ups of a name, whether or not it is in the set, that missed the cache. */
        juce::int64 misses = 0;
    };

    SymbolCacheStatistics symbolCacheStatistics();

    /** Empties the symbol cache and zeroes its statistics. */
    void clearSymbolCache();
} // namespace Native
