/*
 * Drives the program from outside, as a user would, and checks what the X server then shows.
 * Command-line tools send pointer and key input, read window properties and dump the screen;
 * runTool starts them and can keep the message loop turning meanwhile. The waiting functions
 * repeat a look and a turn of the message loop until a condition holds or a deadline passes, and
 * on failure report what was last seen. Call prepare first: it brings up the display, the window
 * manager if wanted, and the timer that keeps JUCE reading its events. Screen positions are
 * physical pixels, which onScreen works out from a component's logical ones.
 */
#include "tests/support/ScreenTest.h"

#include "tests/support/DispatchUntil.h"
#include "tests/support/VirtualDisplay.h"

#include <cmath>
#include <unistd.h>

// After JUCE: Xlib's macros must not reach its headers.
#include <X11/Xlib.h>
#undef KeyPress
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

namespace
{
    // A tool that has not ended by then is hung; only a failing test waits this long.
    constexpr int toolTimeoutMilliseconds = 30000;

    // Between two looks at the screen the message loop runs this long, so the program paints.
    constexpr int pumpBetweenLooksMilliseconds = 15;

    // The outcome of one tool run. ok means that it started, ended in time and returned exit code
    // 0; output holds its stdout and stderr together, or the reason when it could not start or had
    // to be killed.
    struct ToolResult
    {
        bool ok = false;
        juce::String output;
    };

    /** Runs a tool to its end, pumping the message loop meanwhile: the program under test must
        go on handling events while the tool waits on the X server. */
    ToolResult runTool (const juce::StringArray& arguments, bool pumpMessages)
    {
        juce::ChildProcess tool;

        if (! tool.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return { false, "cannot start " + arguments[0] };

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + toolTimeoutMilliseconds;

        // The tools used here print a few lines at most, well within what the pipe holds.
        while (tool.isRunning())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                tool.kill();
                return { false, arguments.joinIntoString (" ") + " did not end" };
            }

            // The dispatch loop may run on the message thread alone, so a call from another thread
            // just sleeps. Either branch takes about 2 ms, which keeps the loop from spinning.
            if (pumpMessages && juce::MessageManager::getInstance()->isThisTheMessageThread())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            else
                juce::Thread::sleep (2);
        }

        // This read blocks until the tool closes its end of the pipe. Done inside the loop above
        // it would hold up the message pump and the timeout check.
        const auto text = tool.readAllProcessOutput();
        return { tool.getExitCode() == 0, text };
    }

    juce::String point (juce::Point<int> p)
    {
        return juce::String (p.x) + " " + juce::String (p.y);
    }

    // xdotool's --sync waits for the pointer to move, up to 15 s when it is already there:
    // the move waits only when it goes somewhere.
    juce::String moveTo (juce::Point<int> to, juce::Point<int> from)
    {
        return (to == from ? "mousemove " : "mousemove --sync ") + point (to);
    }

    /** Where the X server has the pointer; a point off the screen when it cannot say. */
    juce::Point<int> pointerNow()
    {
        // Messages are not pumped here: the X server answers this query by itself, without the
        // program's help.
        const auto result = runTool ({ "xdotool", "getmouselocation", "--shell" }, false);
        std::optional<int> x, y;

        for (auto& line : juce::StringArray::fromLines (result.output))
        {
            if (line.startsWith ("X="))
                x = line.substring (2).getIntValue();
            else if (line.startsWith ("Y="))
                y = line.substring (2).getIntValue();
        }

        // This point differs from every target on the screen, so moveTo then picks the form that
        // waits for the pointer to arrive.
        if (! result.ok || ! x.has_value() || ! y.has_value())
            return { -1, -1 };

        return { *x, *y };
    }

    bool channelsNear (juce::Colour a, juce::Colour b, int tolerance)
    {
        // Alpha is left out of the comparison, and the tolerance is inclusive and holds for each
        // channel alone: with 2, #102030 matches #122232 but not #132030.
        return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
               && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
               && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
    }

    juce::String rgb (juce::Colour c)
    {
        return "#" + c.toDisplayString (false);
    }

    //==============================================================================
    juce::uint32 bigEndian32 (const juce::uint8* bytes)
    {
        // The casts come before the shifts because a byte would otherwise be promoted to a signed
        // int, and a first byte of 128 or more would reach its sign bit.
        return ((juce::uint32) bytes[0] << 24) | ((juce::uint32) bytes[1] << 16) | ((juce::uint32) bytes[2] << 8) | (juce::uint32) bytes[3];
    }

    /** The channel of a pixel value under a mask, scaled to 8 bits. */
    juce::uint8 channel (juce::uint32 value, juce::uint32 mask)
    {
        // Without a set bit the loop below would find no end and the shift would run past the
        // width of the mask.
        if (mask == 0)
            return 0;

        int shift = 0;

        while (((mask >> shift) & 1u) == 0)
            ++shift;

        const auto bits = (juce::uint32) juce::countNumberOfBits (mask);
        const auto raw = (value & mask) >> shift;
        const auto maximum = (1u << bits) - 1u;
        // Adding half the maximum rounds to the nearest value. Mask 0xF800 gives shift 11, 5 bits
        // and maximum 31, so a raw 16 becomes (4080 + 15) / 31 = 132. An 8-bit channel comes out
        // unchanged.
        return (juce::uint8) ((raw * 255u + maximum / 2u) / maximum);
    }

    /** Reads the window dump of xwd: a big-endian header, a colour map, then Z-format pixels
        in the server's byte order. True colour of 24 or 32 bits per pixel only, which is what
        the test display has. */
    juce::Image readWindowDump (const juce::MemoryBlock& dump)
    {
        constexpr size_t headerFields = 25;
        const auto* bytes = static_cast<const juce::uint8*> (dump.getData());

        // The 25 fields of 4 bytes need 100 bytes, checked before the loop below reads them.
        if (dump.getSize() < headerFields * 4)
            return {};

        juce::uint32 header[headerFields];

        for (size_t i = 0; i < headerFields; ++i)
            header[i] = bigEndian32 (bytes + i * 4);

        const auto headerSize = header[0], version = header[1], format = header[2], width = header[4], height = header[5],
                   byteOrder = header[7], bitsPerPixel = header[11], bytesPerLine = header[12], redMask = header[14],
                   greenMask = header[15], blueMask = header[16], colours = header[19];

        constexpr juce::uint32 zPixmap = 2, colourSize = 12;

        if (version != 7 || format != zPixmap || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0)
            return {};

        // The header's own size field is used instead of 100 because the window's name follows the
        // fixed fields. With a size of 107 and 256 colours the pixels start at 107 + 3072 = 3179.
        const auto pixelsStart = (size_t) headerSize + (size_t) colours * colourSize;

        // Both checks keep the pixel loop inside the dump: the data must hold all rows, and a row
        // must hold all its pixels. Rows may be longer than their pixels because of padding, so
        // the loop steps by bytesPerLine.
        if (dump.getSize() < pixelsStart + (size_t) bytesPerLine * height || bytesPerLine < width * (bitsPerPixel / 8))
            return {};

        // The image is not cleared, since the loops below write each of its pixels.
        juce::Image image (juce::Image::RGB, (int) width, (int) height, false);
        const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
        const auto bytesPerPixel = bitsPerPixel / 8;

        for (juce::uint32 y = 0; y < height; ++y)
        {
            const auto* line = bytes + pixelsStart + (size_t) y * bytesPerLine;

            for (juce::uint32 x = 0; x < width; ++x)
            {
                const auto* p = line + x * bytesPerPixel;
                juce::uint32 value = 0;

                for (juce::uint32 b = 0; b < bytesPerPixel; ++b)
                {
                    // byte order 0 is least significant byte first
                    const auto shift = byteOrder == 0 ? 8 * b : 8 * (bytesPerPixel - 1 - b);
                    // Bytes 12 34 56 (hex) of a 24-bit pixel give 0x563412 with byte order 0, and
                    // 0x123456 otherwise. The masks then pick the channels from the assembled
                    // number.
                    value |= (juce::uint32) p[b] << shift;
                }

                out.setPixelColour ((int) x, (int) y, juce::Colour (channel (value, redMask), channel (value, greenMask), channel (value, blueMask)));
            }
        }

        return image;
    }

    //==============================================================================
    /** The values after "=" of an xprop line such as "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 4". */
    juce::StringArray propertyValues (const juce::String& xpropOutput, const juce::String& property)
    {
        for (const auto& line : juce::StringArray::fromLines (xpropOutput))
        {
            // The bracket keeps a property from matching a longer name that starts the same way. A
            // property the window lacks is printed without a type in brackets, so it ends in the
            // empty list. The values keep their leading blanks, which callers trim.
            if (line.startsWith (property + "(") && line.contains ("="))
                return juce::StringArray::fromTokens (line.fromFirstOccurrenceOf ("=", false, false), ",", "");
        }

        return {};
    }

    int xwininfoNumber (const juce::String& output, const juce::String& label)
    {
        // The label must start the trimmed line, so "Width:" finds "  Width: 640" and gives 640,
        // but passes over "Border width: 0". A missing label gives 0, the same as a real 0.
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.trim().startsWith (label))
                return line.fromFirstOccurrenceOf (label, false, false).trim().getIntValue();

        return 0;
    }

    juce::String describe (const ScreenTest::WindowInfo& info)
    {
        juce::StringArray extents;

        for (auto extent : info.frameExtents)
            extents.add (juce::String (extent));

        return "window 0x" + juce::String::toHexString ((juce::int64) info.id) + " at " + info.bounds.toString()
               + (info.viewable ? ", viewable" : ", not viewable") + ", WM_STATE " + (info.wmState.isEmpty() ? "(none)" : info.wmState)
               + ", _NET_WM_STATE [" + info.netStates.joinIntoString (" ") + "]"
               + ", frame [" + extents.joinIntoString (" ") + "]"
               + ", transient for 0x" + juce::String::toHexString ((juce::int64) info.transientFor);
    }

    // Numbers the pictures kept by this process, so that several from one test get different
    // names.
    int keptScreenshots = 0;

    /** JUCE reads X events only when its connection's socket becomes readable, yet its own
        requests that wait for a reply (painting does some) also read the events that arrived
        meanwhile into Xlib's buffers. Those then wait for the next event to come in: after the
        last input of a test there may be none, and a click stays unhandled. While a test runs
        this sends JUCE's connection an event of no meaning every 10 ms, so that JUCE looks at
        what it holds.
    */
    class JuceEventWaker : private juce::Timer
    {
    public:
        JuceEventWaker() { startTimer (10); }

        void pause (bool paused)
        {
            if (paused)
                stopTimer();
            else
                startTimer (10);
        }

    private:
        void timerCallback() override
        {
            auto* display = juce::XWindowSystem::getInstance()->getDisplay();

            // The event needs a window to go to, so without a connection or an open JUCE window
            // this turn of the timer does nothing.
            if (display == nullptr || juce::ComponentPeer::getNumPeers() == 0)
                return;

            juce::XWindowSystemUtilities::ScopedXLock lock;

            // Asking for the atom takes a round trip to the server, so it is done once and kept; 0
            // means not asked yet.
            if (wake == 0)
                wake = XInternAtom (display, "_QUENORA_TEST_WAKE", False);

            // A client message with no event mask goes to the client that made the window.
            XEvent event{};
            event.xclient.type = ClientMessage;
            // Whichever window comes first will do, as the event is meant to reach the connection
            // and not a particular window.
            event.xclient.window = (::Window) (juce::pointer_sized_uint) juce::ComponentPeer::getPeer (0)->getNativeHandle();
            event.xclient.message_type = wake;
            event.xclient.format = 32;
            XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
            // XSendEvent just puts the request in Xlib's output buffer; without the flush it could
            // stay there and wake nobody.
            XFlush (display);
        }

        Atom wake = 0;
    };

    JuceEventWaker& eventWaker()
    {
        // Made on the first call, so the timer starts when a test asks for the display and not
        // while the program's statics are set up.
        static JuceEventWaker waker;
        return waker;
    }
} // namespace

//==============================================================================
::testing::AssertionResult ScreenTest::prepare (WindowManager windowManager)
{
    auto& display = VirtualDisplay::forWindows();

    if (! display.isRunning())
        return ::testing::AssertionFailure() << "no display: " << display.getError() << "\n"
                                             << display.getLog();

    if (windowManager == WindowManager::yes && ! display.startWindowManager())
        return ::testing::AssertionFailure() << "no window manager: " << display.getWindowManagerLog();

    // Called for its side effect: the first call creates the waker and starts its timer.
    eventWaker();
    return ::testing::AssertionSuccess();
}

void ScreenTest::pauseEventWaker (bool paused)
{
    // While paused, nothing here prompts JUCE to look at events already in Xlib's buffers, so
    // handleEventsSentSoFar may run to its deadline.
    eventWaker().pause (paused);
}

::testing::AssertionResult ScreenTest::handleEventsSentSoFar (int deadlineMs)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return ::testing::AssertionFailure() << "no connection to the X server";

    // With QueuedAlready, XEventsQueued counts what Xlib holds without reading the socket, so the
    // look itself brings in no new events.
    const auto queued = [display] (int mode)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        return XEventsQueued (display, mode);
    };

    {
        // A round trip: every event the server sent before it is in Xlib's queue after it.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // False keeps the queued events; True would throw them away. The lock ends with this
        // block, before the dispatching below in which JUCE has to take the events.
        XSync (display, False);
    }

    // JUCE takes the queued events when its connection next becomes readable, which the event
    // waker sees to; an empty queue means those queued at the round trip were handled.
    if (dispatchUntil ([&]
                       { return queued (QueuedAlready) == 0; },
                       deadlineMs))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << queued (QueuedAlready) << " X events still not handled after " << deadlineMs << " ms";
}

juce::Point<int> ScreenTest::onScreen (const juce::Component& component, std::optional<juce::Point<int>> local)
{
    const auto inComponent = local.value_or (component.getLocalBounds().getCentre());
    // localPointToGlobal gives logical coordinates, while the tools and the screenshots use
    // physical ones. On a display at the origin with scale 2, logical (100, 50) becomes (200,
    // 100).
    return juce::Desktop::getInstance().getDisplays().logicalToPhysical (component.localPointToGlobal (inComponent));
}

::testing::AssertionResult ScreenTest::xdotool (const juce::StringArray& arguments)
{
    auto command = arguments;
    command.insert (0, "xdotool");
    // Success means that xdotool has sent its input, not that the program has handled all of it. A
    // test that checks the effect must still wait, with handleEventsSentSoFar or one of the
    // waiting functions.
    const auto result = runTool (command, true);

    if (result.ok)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << command.joinIntoString (" ") << " failed: " << result.output;
}

::testing::AssertionResult ScreenTest::moveMouse (juce::Point<int> to)
{
    return xdotool (juce::StringArray::fromTokens (moveTo (to, pointerNow()), false));
}

::testing::AssertionResult ScreenTest::click (juce::Point<int> at, int button)
{
    // Move and click go into one xdotool run, such as "mousemove --sync 40 60 click 1", so the
    // button is pressed after the pointer has arrived.
    return xdotool (juce::StringArray::fromTokens (moveTo (at, pointerNow()) + " click " + juce::String (button), false));
}

::testing::AssertionResult ScreenTest::drag (juce::Point<int> from, juce::Point<int> to, int button)
{
    // Several motions between press and release, as a hand makes: a drag is recognised from
    // motion with the button held, not from where the release happens.
    constexpr int steps = 8;
    juce::String command = moveTo (from, pointerNow()) + " mousedown " + juce::String (button);

    // Multiplying before dividing keeps short drags moving: over 4 pixels the offsets are 0, 1, 1,
    // 2, 2, 3, 3, 4, where dividing first would give 0 throughout. The last step lands exactly on
    // the target. Steps that repeat the point before them are sent without --sync, which would
    // wait for a motion that does not come.
    for (int i = 1; i <= steps; ++i)
        command << " " << moveTo (from + (to - from) * i / steps, from + (to - from) * (i - 1) / steps);

    command << " mouseup " << button;
    return xdotool (juce::StringArray::fromTokens (command, false));
}

::testing::AssertionResult ScreenTest::pressKeys (const juce::String& keys)
{
    // Modifier keys still held are released for the time of the stroke, so they do not change
    // which shortcut the program sees. The keys are in xdotool's notation, such as "ctrl+z".
    return xdotool ({ "key", "--clearmodifiers", keys });
}

::testing::AssertionResult ScreenTest::scrollWheel (juce::Point<int> at, bool up, int count)
{
    // X reports the wheel as buttons, 4 for up and 5 for down, with one click for each notch.
    return xdotool (juce::StringArray::fromTokens (moveTo (at, pointerNow()) + " click --repeat " + juce::String (count) + " " + (up ? "4" : "5"), false));
}

//==============================================================================
unsigned long ScreenTest::windowIdOf (const juce::Component& component)
{
    // A component that is not on the desktop, itself or through a parent, has no peer; 0 then
    // stands for no window.
    if (auto* peer = component.getPeer())
        return (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();

    return 0;
}

std::optional<ScreenTest::WindowInfo> ScreenTest::describeWindow (unsigned long id)
{
    const auto idText = "0x" + juce::String::toHexString ((juce::int64) id);
    // The description comes from two tools run one after the other, so it is not a single moment's
    // picture. A window that goes away before either has run gives no description at all.
    const auto geometry = runTool ({ "xwininfo", "-id", idText }, false);

    if (! geometry.ok)
        return {};

    WindowInfo info;
    info.id = id;
    info.bounds = { xwininfoNumber (geometry.output, "Absolute upper-left X:"),
                    xwininfoNumber (geometry.output, "Absolute upper-left Y:"),
                    xwininfoNumber (geometry.output, "Width:"),
                    xwininfoNumber (geometry.output, "Height:") };
    // Case matters here: a window whose parent is hidden is reported as IsUnviewable, which does
    // not contain this text.
    info.viewable = geometry.output.contains ("IsViewable");

    const auto properties = runTool ({ "xprop", "-id", idText, "WM_STATE", "_NET_WM_STATE", "_NET_FRAME_EXTENTS", "WM_TRANSIENT_FOR" }, false);

    if (! properties.ok)
        return {};

    // xprop prints WM_STATE over several lines, with the state on an indented one of its own, so
    // propertyValues cannot read it.
    for (const auto& line : juce::StringArray::fromLines (properties.output))
        if (line.trim().startsWith ("window state:"))
            info.wmState = line.fromFirstOccurrenceOf ("window state:", false, false).trim();

    for (auto& state : propertyValues (properties.output, "_NET_WM_STATE"))
        info.netStates.add (state.trim());

    for (auto& extent : propertyValues (properties.output, "_NET_FRAME_EXTENTS"))
        info.frameExtents.add (extent.trim().getIntValue());

    // getHexValue64 passes over characters that are not hex digits, so the "0x" does no harm:
    // "0x1a" gives 26.
    for (const auto& line : juce::StringArray::fromLines (properties.output))
        if (line.startsWith ("WM_TRANSIENT_FOR(WINDOW)") && line.contains ("window id #"))
            info.transientFor = (unsigned long) line.fromFirstOccurrenceOf ("window id #", false, false).trim().getHexValue64();

    // A state property that is set but empty yields one blank entry, which would otherwise look
    // like a state.
    info.netStates.removeEmptyStrings();
    return info;
}

unsigned long ScreenTest::activeWindow()
{
    // The window manager keeps this property on the root window. Without it there is no id to read
    // and the result is 0, the same as when the property names no window.
    const auto root = runTool ({ "xprop", "-root", "_NET_ACTIVE_WINDOW" }, false);

    if (! root.ok || ! root.output.contains ("window id #"))
        return 0;

    return (unsigned long) root.output.fromFirstOccurrenceOf ("window id #", false, false).trim().getHexValue64();
}

std::optional<ScreenTest::WindowInfo> ScreenTest::findWindow (const juce::String& title)
{
    // Titles are matched as regular expressions by xdotool: anchor and escape this one.
    juce::String pattern = "^";

    // The title "Save (1)?" becomes "^Save \(1\)\?$". Unescaped, the brackets would form a group
    // and the title would not match itself.
    for (auto c : title)
        pattern << (juce::String ("\\^$.|?*+()[]{}").containsChar (c) ? "\\" : "") << juce::String::charToString (c);

    pattern << "$";
    const auto found = runTool ({ "xdotool", "search", "--name", pattern }, false);

    if (! found.ok)
        return {};

    // The output includes stderr, so a line counts as a window id only when it is all digits;
    // containsOnly is also true for an empty line, hence the second test. If several windows share
    // the title, the first one listed is described.
    for (const auto& line : juce::StringArray::fromLines (found.output))
        if (line.trim().containsOnly ("0123456789") && line.trim().isNotEmpty())
            return describeWindow ((unsigned long) line.trim().getLargeIntValue());

    return {};
}

namespace
{
    /** The active window as the window manager names it, with its title, for a failure's text. */
    juce::String activeWindowName()
    {
        const auto id = ScreenTest::activeWindow();

        if (id == 0)
            return "none";

        const auto name = runTool ({ "xdotool", "getwindowname", juce::String ((juce::int64) id) }, false);
        return "0x" + juce::String::toHexString ((juce::int64) id) + " \"" + name.output.trim() + "\"";
    }

    ::testing::AssertionResult waitForWindowInfo (const juce::String& what,
                                                  const std::function<std::optional<ScreenTest::WindowInfo>()>& look,
                                                  const std::function<bool (const ScreenTest::WindowInfo&)>& condition,
                                                  int deadlineMs)
    {
        // Kept outside the lambda so that a failure can tell what the last look saw. A look that
        // finds no window does not satisfy the condition, which is not even called, so this cannot
        // be used to wait for a window to go away.
        std::optional<ScreenTest::WindowInfo> last;

        const auto held = dispatchUntil ([&]
                                         {
            last = look();
            return last.has_value() && condition (*last); },
                                         deadlineMs);

        if (held)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "the condition on " << what << " did not hold within " << deadlineMs << " ms; last seen: "
                                             << (last.has_value() ? describe (*last) : juce::String ("no such window"))
                                             << "; the active window: " << activeWindowName();
    }
} // namespace

::testing::AssertionResult ScreenTest::waitForWindow (const juce::String& title, const std::function<bool (const WindowInfo&)>& condition, int deadlineMs)
{
    return waitForWindowInfo (
        "\"" + title + "\"",
        [&]
        { return findWindow (title); },
        condition,
        deadlineMs);
}

::testing::AssertionResult ScreenTest::waitForWindow (const juce::Component& window, const std::function<bool (const WindowInfo&)>& condition, int deadlineMs)
{
    return waitForWindowInfo (
        "\"" + window.getName() + "\"",
        [&]() -> std::optional<WindowInfo>
        {
        // The id is asked for at each look, because a component can get its native window late or
        // exchange it for a new one during the wait.
        const auto id = windowIdOf (window);
        return id != 0 ? describeWindow (id) : std::nullopt; },
        condition,
        deadlineMs);
}

::testing::AssertionResult ScreenTest::waitUntilShown (const juce::Component& window, int deadlineMs)
{
    return waitForWindow (
        window,
        [&] (const WindowInfo& w)
        {
        auto* peer = window.getPeer();

        if (peer == nullptr || ! w.viewable)
            return false;

        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto logical = peer->getBounds();
        const auto topLeft = displays.logicalToPhysical (logical.getTopLeft());
        const auto bottomRight = displays.logicalToPhysical (logical.getBottomRight());
        // Position and size as the X server has them must equal JUCE's exactly, so this also waits
        // for a move or resize to settle. With scale 2 at the origin, logical corners (10, 10) and
        // (110, 60) become (20, 20) and (220, 120), a size of 200 by 100.
        return w.bounds == juce::Rectangle<int>::leftTopRightBottom (topLeft.x, topLeft.y, bottomRight.x, bottomRight.y); },
        deadlineMs);
}

//==============================================================================
ScreenTest::Screenshot ScreenTest::Screenshot::take()
{
    // Named after the process: test processes running side by side each dump their own screen.
    static int dumps = 0;
    Screenshot shot;
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("quenora-screen-" + juce::String (::getpid()) + "-" + juce::String (++dumps) + ".xwd");

    // A failed dump, or one that cannot be read, leaves the image invalid, which callers test with
    // isValid. The file is deleted either way.
    if (runTool ({ "xwd", "-root", "-silent", "-out", file.getFullPathName() }, false).ok)
    {
        juce::MemoryBlock dump;

        if (file.loadFileAsData (dump))
            shot.image = readWindowDump (dump);
    }

    file.deleteFile();
    return shot;
}

juce::Colour ScreenTest::Screenshot::colourAt (juce::Point<int> at) const
{
    return image.getPixelAt (at.x, at.y);
}

bool ScreenTest::Screenshot::hasColourAt (juce::Point<int> at, juce::Colour colour, int tolerance) const
{
    // The bounds test is needed because getPixelAt gives transparent black outside the image; as
    // alpha is not compared, that would match black.
    return image.getBounds().contains (at) && channelsNear (colourAt (at), colour, tolerance);
}

juce::Rectangle<int> ScreenTest::Screenshot::boundsOf (juce::Colour colour, int tolerance, std::optional<juce::Rectangle<int>> within) const
{
    const auto area = within.value_or (image.getBounds()).getIntersection (image.getBounds());
    // The edges start inverted, so the first match sets all four. In an area from 0 to 100 they
    // begin at left 100 and right -1; if nothing matches, right stays below left and the result is
    // empty.
    int left = area.getRight(), top = area.getBottom(), right = area.getX() - 1, bottom = area.getY() - 1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            if (channelsNear (image.getPixelAt (x, y), colour, tolerance))
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
        }
    }

    if (right < left)
        return {};

    // The edges are inclusive, hence the + 1: a single match at (5, 7) gives a rectangle at (5, 7)
    // of size 1 by 1.
    return { left, top, right - left + 1, bottom - top + 1 };
}

int ScreenTest::Screenshot::count (juce::Colour colour, int tolerance, std::optional<juce::Rectangle<int>> within) const
{
    // The area is cut to the image first, so a part outside it adds nothing, not even when black
    // is counted.
    const auto area = within.value_or (image.getBounds()).getIntersection (image.getBounds());
    int found = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            found += channelsNear (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;

    return found;
}

juce::File ScreenTest::Screenshot::keep() const
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto name = test != nullptr ? juce::String (test->test_suite_name()) + "." + test->name() : juce::String ("screenshot");
    const auto folder = juce::File (QUENORA_TEST_BINARY_DIR).getChildFile ("screenshots");
    folder.createDirectory();

    // Names of parameterised tests hold slashes, which createLegalFileName removes. The first
    // picture of test Suite.Name is "Suite.Name-1.png".
    const auto file = folder.getChildFile (juce::File::createLegalFileName (name) + "-" + juce::String (++keptScreenshots) + ".png");
    // A FileOutputStream appends to a file that exists, and the numbers start again with each
    // process, so a picture from an earlier run has to go first.
    file.deleteFile();

    if (juce::FileOutputStream stream (file); image.isValid() && stream.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, stream);

    return file;
}

::testing::AssertionResult ScreenTest::waitUntil (const juce::String& description, const std::function<bool (const Screenshot&)>& condition, int deadlineMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineMs;
    Screenshot last;

    for (;;)
    {
        last = Screenshot::take();

        // The look comes before the deadline test, so the condition is tried at least once even
        // with a deadline of 0. It is not called with a screenshot that could not be taken.
        if (last.isValid() && condition (last))
            return ::testing::AssertionSuccess();

        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            break;

        dispatchFor (pumpBetweenLooksMilliseconds);
    }

    if (! last.isValid())
        return ::testing::AssertionFailure() << "waiting until " << description << ": no screenshot could be taken";

    // The picture kept is the very one on which the condition failed last, not a new one that
    // might already show something else.
    return ::testing::AssertionFailure() << "not within " << deadlineMs << " ms: " << description << "; screenshot kept at "
                                         << last.keep().getFullPathName();
}

::testing::AssertionResult ScreenTest::waitForColourAt (juce::Point<int> at, juce::Colour colour, int tolerance, int deadlineMs)
{
    // Holds the colour of the latest look, so the failure text can name it after the wait has
    // ended.
    juce::Colour seen;
    auto result = waitUntil (
        rgb (colour) + " at " + at.toString(),
        [&] (const Screenshot& shot)
        {
            seen = shot.colourAt (at);
            return shot.hasColourAt (at, colour, tolerance);
        },
        deadlineMs);

    if (! result)
        result << "; last seen " << rgb (seen);

    return result;
}

::testing::AssertionResult ScreenTest::waitForColourGone (juce::Point<int> at, juce::Colour colour, int tolerance, int deadlineMs)
{
    // A point outside the screen has no colour to match, so it counts as gone at the first valid
    // screenshot.
    return waitUntil (
        "a colour other than " + rgb (colour) + " at " + at.toString(),
        [&] (const Screenshot& shot)
        { return ! shot.hasColourAt (at, colour, tolerance); },
        deadlineMs);
}

::testing::AssertionResult ScreenTest::colourAt (juce::Point<int> at, juce::Colour colour, int tolerance)
{
    // Takes a single look and does not run the message loop, so the program gets no chance to
    // paint first. It suits a check made after one of the waits has succeeded.
    const auto shot = Screenshot::take();

    if (! shot.isValid())
        return ::testing::AssertionFailure() << "no screenshot could be taken";

    if (shot.hasColourAt (at, colour, tolerance))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "at " << at.toString() << " " << rgb (shot.colourAt (at)) << " instead of " << rgb (colour)
                                         << " (tolerance " << tolerance << "); screenshot kept at " << shot.keep().getFullPathName();
}
