#include "platform/Native.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

// Xlib after JUCE: its macros (None, Status, Bool...) would otherwise reach JUCE's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef KeyPress

// JUCE's own connection to the display, for requests that must follow JUCE's.
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

// The window functions talk to the window manager through the conventions it reads (EWMH
// states, Motif decoration hints, transient-for).
//
// Two connections to the display are used. Requests about JUCE's windows that JUCE makes too
// (the window's _NET_WM_STATE and Motif hints are set when JUCE creates the window, and it
// maps the window) go out on JUCE's connection, behind whatever JUCE still has buffered: on
// another connection they could reach the server first and be overwritten, or a request to
// the window manager could arrive before the window is mapped. Everything else goes on a
// connection of our own: reading properties, which on JUCE's connection would pull JUCE's
// events into a queue its event loop does not look at, and following the windows' property
// changes, which JUCE's connection dispatches to its peers only. Our requests are made with
// an error trap, since a window may be gone; those on JUCE's connection only concern a window
// whose peer exists.
//
// Message thread only: the connection and the records below have no lock.

namespace
{
    // Motif window-manager hints: five longs (flags, functions, decorations, input mode, status).
    constexpr long motifFunctionsFlag = 1L << 0;
    constexpr long motifDecorationsFlag = 1L << 1;
    constexpr long motifFunctionAll = 1L << 0;
    constexpr long motifFunctionMinimise = 1L << 3;
    constexpr int motifHintCount = 5;

    // _NET_WM_STATE client message actions.
    enum class StateChange : long
    {
        remove = 0,
        add = 1,
        toggle = 2
    };

    // Source indication of a request from an ordinary application.
    constexpr long fromApplication = 1;

    int ignoreError (::Display*, XErrorEvent*)
    {
        return 0;
    }

    /** A window JUCE destroys while we still speak of it gives BadWindow. Without an
        application object JUCE installs no X error handler and Xlib's own ends the process,
        so errors of our requests are caught around each use of the connection.
    */
    class ScopedErrorTrap
    {
    public:
        explicit ScopedErrorTrap (::Display* d)
            : display (d)
        {
            XSync (display, False);
            previous = XSetErrorHandler (ignoreError);
        }

        ~ScopedErrorTrap()
        {
            XSync (display, False);
            XSetErrorHandler (previous);
        }

    private:
        ::Display* display;
        XErrorHandler previous = nullptr;

        JUCE_DECLARE_NON_COPYABLE (ScopedErrorTrap)
    };

    struct FullScreenObserver
    {
        std::function<void (bool)> callback;
    };

    /** What we keep of a window we have touched, until it is destroyed. */
    struct WindowRecord
    {
        /** The Motif hints the window had before hideTitleBar (empty: it had none); set while
            its title bar is hidden. */
        std::optional<std::vector<long>> hintsBeforeHiding;
        bool fullScreen = false;
        bool floating = false;
        bool madeTransient = false;
        std::vector<std::weak_ptr<FullScreenObserver>> observers;
    };

    class Connection : private juce::DeletedAtShutdown
    {
    public:
        /** The connection, opened on first use; nullptr when there is no display (or JUCE has
            shut down). */
        static Connection* get()
        {
            if (instance == nullptr && ! shutDown)
            {
                // The display JUCE is connected to, whatever DISPLAY says by now.
                auto* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();

                if (auto* display = juceDisplay != nullptr ? XOpenDisplay (XDisplayString (juceDisplay)) : nullptr)
                    instance = new Connection (display);
                else
                    shutDown = true; // no display now means none later: do not try again each call
            }

            return instance;
        }

        static Connection* getIfOpen() { return instance; }

        ~Connection() override
        {
            juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
            XCloseDisplay (display);
            instance = nullptr;
            shutDown = true;
        }

        //==============================================================================
        std::vector<Atom> readAtoms (::Window window, Atom property)
        {
            std::vector<Atom> result;

            for (auto value : readLongs (window, property, XA_ATOM).value_or (std::vector<long>{}))
                result.push_back ((Atom) value);

            return result;
        }

        /** A 32-bit property's items (as Xlib hands them over, in longs), or nothing when the
            window does not have it. */
        std::optional<std::vector<long>> readLongs (::Window window, Atom property, Atom type)
        {
            ScopedErrorTrap trap (display);
            Atom actualType = 0;
            int actualFormat = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;

            const auto status = XGetWindowProperty (display, window, property, 0, 1024, False, type, &actualType, &actualFormat, &count, &remaining, &data);

            std::optional<std::vector<long>> result;

            if (status == Success && actualType != 0 && actualFormat == 32)
            {
                const auto* values = reinterpret_cast<const long*> (data);
                result.emplace (values, values + count);
            }

            if (data != nullptr)
                XFree (data);

            return result;
        }

        /** Runs the requests on JUCE's connection and sends them off. */
        template <typename Requests>
        void onJuceConnection (Requests&& requests)
        {
            auto* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();

            if (juceDisplay == nullptr)
                return;

            juce::XWindowSystemUtilities::ScopedXLock lock;
            requests (juceDisplay);
            XFlush (juceDisplay);
        }

        /** Lets what JUCE has buffered reach the server before we look at its windows. */
        void flushJuce()
        {
            onJuceConnection ([] (::Display*) {});
        }

        void writeLongsAsJuce (::Window window, Atom property, Atom type, const std::vector<long>& values)
        {
            onJuceConnection ([&] (::Display* juceDisplay)
                              { XChangeProperty (juceDisplay, window, property, type, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (values.data()), (int) values.size()); });
        }

        void deletePropertyAsJuce (::Window window, Atom property)
        {
            onJuceConnection ([&] (::Display* juceDisplay)
                              { XDeleteProperty (juceDisplay, window, property); });
        }

        bool hasState (::Window window, Atom state)
        {
            const auto states = readAtoms (window, netWmState);
            return std::find (states.begin(), states.end(), state) != states.end();
        }

        /** A window the window manager has taken on takes state changes as requests to the
            root window. One it has not taken on yet (not mapped, or its mapping not handled
            yet, or no window manager) has its _NET_WM_STATE written, which is read when the
            window manager takes it on, and the request is sent as well, saying the state
            wanted rather than a toggle: whichever of the two the window manager sees, the
            result is the same.
        */
        void changeState (::Window window, StateChange change, Atom state)
        {
            const auto wmStateValues = readLongs (window, wmState, wmState);
            const auto managed = wmStateValues.has_value() && ! wmStateValues->empty() && wmStateValues->front() != WithdrawnState;

            if (! managed)
            {
                auto states = readAtoms (window, netWmState);
                const auto found = std::find (states.begin(), states.end(), state);
                const auto present = found != states.end();
                const auto wanted = change == StateChange::add || (change == StateChange::toggle && ! present);
                change = wanted ? StateChange::add : StateChange::remove;

                if (wanted != present)
                {
                    if (wanted)
                        states.push_back (state);
                    else
                        states.erase (found);

                    writeLongsAsJuce (window, netWmState, XA_ATOM, std::vector<long> (states.begin(), states.end()));
                }
            }

            onJuceConnection ([&] (::Display* juceDisplay)
                              {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = window;
                event.xclient.message_type = netWmState;
                event.xclient.format = 32;
                event.xclient.data.l[0] = (long) change;
                event.xclient.data.l[1] = (long) state;
                event.xclient.data.l[2] = 0;
                event.xclient.data.l[3] = fromApplication;
                XSendEvent (juceDisplay, DefaultRootWindow (juceDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &event); });
        }

        //==============================================================================
        /** The record of a window, made on first use; from then on our connection follows the
            window's property changes and its destruction. */
        WindowRecord& record (::Window window)
        {
            const auto found = windows.find (window);

            if (found != windows.end())
                return found->second;

            flushJuce();

            {
                ScopedErrorTrap trap (display);
                XSelectInput (display, window, PropertyChangeMask | StructureNotifyMask);
            }

            auto& added = windows[window];
            added.fullScreen = hasState (window, netWmStateFullScreen);
            return added;
        }

        void hideDecorations (::Window window)
        {
            auto& windowRecord = record (window);

            if (windowRecord.hintsBeforeHiding.has_value())
                return;

            const auto before = readLongs (window, motifWmHints, motifWmHints);
            auto hints = before.value_or (std::vector<long>{});
            hints.resize (motifHintCount, 0);
            hints[0] |= motifDecorationsFlag;
            hints[2] = 0;
            writeLongsAsJuce (window, motifWmHints, motifWmHints, hints);
            windowRecord.hintsBeforeHiding = before.value_or (std::vector<long>{});
        }

        void restoreDecorations (::Window window)
        {
            auto& windowRecord = record (window);

            if (! windowRecord.hintsBeforeHiding.has_value())
                return;

            if (windowRecord.hintsBeforeHiding->empty())
                deletePropertyAsJuce (window, motifWmHints);
            else
                writeLongsAsJuce (window, motifWmHints, motifWmHints, *windowRecord.hintsBeforeHiding);

            windowRecord.hintsBeforeHiding.reset();
        }

        /** Where the window's hints restrict what the window manager may do to it, lets it
            iconify the window. */
        void allowMinimising (::Window window)
        {
            auto hints = readLongs (window, motifWmHints, motifWmHints);

            if (! hints.has_value() || hints->empty() || (hints->front() & motifFunctionsFlag) == 0)
                return;

            hints->resize (motifHintCount, 0);

            if (((*hints)[1] & (motifFunctionAll | motifFunctionMinimise)) != 0)
                return;

            (*hints)[1] |= motifFunctionMinimise;
            writeLongsAsJuce (window, motifWmHints, motifWmHints, *hints);
        }

        void iconify (::Window window)
        {
            record (window);
            allowMinimising (window);
            onJuceConnection ([&] (::Display* juceDisplay)
                              { XIconifyWindow (juceDisplay, window, DefaultScreen (juceDisplay)); });
        }

        void setMainWindow (::Window window)
        {
            if (mainWindow == window)
                return;

            mainWindow = window;
            record (window);
            updateTransients();
        }

        void makeFloating (::Window window)
        {
            record (window).floating = true;
            changeState (window, StateChange::add, netWmStateAbove);
            updateTransients();
        }

        std::shared_ptr<void> observe (::Window window, std::function<void (bool)> callback)
        {
            auto observer = std::make_shared<FullScreenObserver>();
            observer->callback = std::move (callback);
            record (window).observers.push_back (observer);
            return observer;
        }

        /** Reads what the connection has received. Posted after our own requests too: a reply
            that Xlib waited for may have brought events in with it, and those no longer make
            the descriptor readable. */
        void processEvents()
        {
            eventsPosted = false;

            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.type == PropertyNotify && event.xproperty.atom == netWmState)
                    stateChanged (event.xproperty.window);
                else if (event.type == DestroyNotify)
                    forget (event.xdestroywindow.window);
            }
        }

        void processEventsLater()
        {
            if (eventsPosted || XEventsQueued (display, QueuedAlready) == 0)
                return;

            eventsPosted = true;
            juce::MessageManager::callAsync ([]
                                             {
                if (auto* connection = getIfOpen())
                    connection->processEvents(); });
        }

        ::Display* const display;
        Atom netWmState, netWmStateFullScreen, netWmStateAbove, motifWmHints, wmState;

    private:
        explicit Connection (::Display* d)
            : display (d)
        {
            const char* names[] = { "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS", "WM_STATE" };
            Atom atoms[5] = {};
            XInternAtoms (display, const_cast<char**> (names), 5, False, atoms);
            netWmState = atoms[0];
            netWmStateFullScreen = atoms[1];
            netWmStateAbove = atoms[2];
            motifWmHints = atoms[3];
            wmState = atoms[4];

            juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [] (int)
                                                      {
                if (auto* connection = getIfOpen())
                    connection->processEvents(); });
        }

        void stateChanged (::Window window)
        {
            const auto found = windows.find (window);

            if (found == windows.end())
                return;

            const auto fullScreen = hasState (window, netWmStateFullScreen);

            if (fullScreen == found->second.fullScreen)
                return;

            found->second.fullScreen = fullScreen;

            if (window == mainWindow)
                updateTransients();

            // Copies first: a callback may release its own token or observe another window.
            std::vector<std::shared_ptr<FullScreenObserver>> toCall;
            auto& observers = found->second.observers;
            observers.erase (std::remove_if (observers.begin(), observers.end(), [] (const auto& o)
                                             { return o.expired(); }),
                             observers.end());

            for (const auto& observer : observers)
                if (auto alive = observer.lock())
                    toCall.push_back (alive);

            for (const auto& observer : toCall)
                if (observer->callback != nullptr)
                    observer->callback (fullScreen);
        }

        /** A floating window is transient for the main window while the main window is full
            screen: window managers keep a focused full-screen window above every other layer,
            its transients excepted. At other times the link would tie the floating windows to
            the main window (minimised along with it). */
        void updateTransients()
        {
            const auto main = windows.find (mainWindow);
            const auto mainIsFullScreen = main != windows.end() && main->second.fullScreen;

            for (auto& [window, windowRecord] : windows)
            {
                if (! windowRecord.floating || window == mainWindow)
                    continue;

                if (mainIsFullScreen)
                {
                    ScopedErrorTrap trap (display);
                    XSetTransientForHint (display, window, mainWindow);
                    windowRecord.madeTransient = true;
                }
                else if (windowRecord.madeTransient)
                {
                    ScopedErrorTrap trap (display);
                    XDeleteProperty (display, window, XA_WM_TRANSIENT_FOR);
                    windowRecord.madeTransient = false;
                }
            }
        }

        void forget (::Window window)
        {
            windows.erase (window);

            if (window == mainWindow)
            {
                mainWindow = 0;
                updateTransients();
            }
        }

        std::map<::Window, WindowRecord> windows;
        ::Window mainWindow = 0;
        bool eventsPosted = false;

        static inline Connection* instance = nullptr;
        static inline bool shutDown = false;

        JUCE_DECLARE_NON_COPYABLE (Connection)
    };

    ::Window nativeWindow (juce::Component& component)
    {
        if (auto* peer = component.getPeer())
            return (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();

        return 0;
    }

    /** Runs the action with the connection and the component's window, when both exist, then
        sees to events our requests brought in. */
    template <typename Action>
    void withWindow (juce::Component& component, Action&& action)
    {
        const auto window = nativeWindow (component);

        if (window == 0)
            return;

        if (auto* connection = Connection::get())
        {
            action (*connection, window);
            XFlush (connection->display);
            connection->processEventsLater();
        }
    }
} // namespace

namespace
{
    /** Whether either key is held at this moment, as the X server's keyboard says. */
    bool isEitherKeyDown (KeySym left, KeySym right)
    {
        auto* connection = Connection::get();

        if (connection == nullptr)
            return false;

        char keys[32] = {};
        XQueryKeymap (connection->display, keys);

        for (auto symbol : { left, right })
        {
            const auto code = XKeysymToKeycode (connection->display, symbol);

            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0)
                return true;
        }

        return false;
    }
} // namespace

bool Native::isAltKeyDown()
{
    return isEitherKeyDown (XK_Alt_L, XK_Alt_R);
}

bool Native::isShiftKeyDown()
{
    return isEitherKeyDown (XK_Shift_L, XK_Shift_R);
}

bool Native::isFullScreen (juce::Component& component)
{
    auto result = false;
    withWindow (component, [&] (Connection& connection, ::Window window)
                { result = connection.hasState (window, connection.netWmStateFullScreen); });
    return result;
}

void Native::toggleFullScreen (juce::Component& component)
{
    withWindow (component, [] (Connection& connection, ::Window window)
                {
        connection.record (window);
        connection.changeState (window, StateChange::toggle, connection.netWmStateFullScreen); });
}

std::shared_ptr<void> Native::observeFullScreen (juce::Component& component, std::function<void (bool)> callback)
{
    std::shared_ptr<void> token;
    withWindow (component, [&] (Connection& connection, ::Window window)
                { token = connection.observe (window, std::move (callback)); });
    return token;
}

void Native::minimise (juce::Component& component)
{
    if (nativeWindow (component) == 0)
        return;

    // After the current event: a click's release must not reach a window already iconified.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (&component)]
                                     {
        if (safe != nullptr)
            withWindow (*safe, [] (Connection& connection, ::Window window)
                        { connection.iconify (window); }); });
}

void Native::hideTitleBar (juce::Component& component, bool fullScreenPrimary)
{
    withWindow (component, [&] (Connection& connection, ::Window window)
                {
        connection.hideDecorations (window);

        if (fullScreenPrimary)
            connection.setMainWindow (window); });
}

void Native::showTitleBar (juce::Component& component)
{
    withWindow (component, [] (Connection& connection, ::Window window)
                { connection.restoreDecorations (window); });
}

void Native::floatOverFullScreen (juce::Component& component)
{
    withWindow (component, [] (Connection& connection, ::Window window)
                { connection.makeFloating (window); });
}

namespace
{
    // Runs inside Xlib while it reads events, with the display locked: the map needs no
    // other lock.
    using WireToEvent = Bool (*) (Display*, XEvent*, xEvent*);
    WireToEvent convertConfigureAsXlibDoes = nullptr;
    Display* filteredDisplay = nullptr;
    std::map<::Window, std::array<int, 4>> lastAnnounced;

    Bool convertConfigure (Display* display, XEvent* event, xEvent* wire)
    {
        const auto converted = convertConfigureAsXlibDoes (display, event, wire);

        if (! converted || event->type != ConfigureNotify || ! event->xconfigure.send_event)
            return converted;

        // Only the window manager sends these (in root coordinates); the server's own carry
        // the place in the frame and always reach JUCE.
        const auto& configure = event->xconfigure;
        const std::array<int, 4> geometry{ configure.x, configure.y, configure.width, configure.height };
        const auto [known, isNew] = lastAnnounced.try_emplace (configure.window, geometry);

        if (! isNew && known->second == geometry)
            return False;

        known->second = geometry;
        return converted;
    }
} // namespace

void Native::keepMenusOpen()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr || display == filteredDisplay)
        return;

    XLockDisplay (display);
    convertConfigureAsXlibDoes = XESetWireToEvent (display, ConfigureNotify, convertConfigure);
    filteredDisplay = display;
    lastAnnounced.clear();
    XUnlockDisplay (display);
}

void Native::paintNow (juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (peer == nullptr || display == nullptr)
        return;

    auto& windows = *juce::XWindowSystem::getInstance();
    const auto window = (::Window) peer->getNativeHandle();

    // A paint sent through shared memory holds the next one back until the server says it has
    // read it: that answer is fetched first.
    if (windows.getNumPaintsPendingForWindow (window) > 0)
    {
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            XSync (display, False);
        }

        windows.processPendingPaintsForWindow (window);
    }

    peer->performAnyPendingRepaintsNow();

    // JUCE leaves the image in the connection's buffer until its next read.
    auto queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XFlush (display);
        queued = XEventsQueued (display, QueuedAlready);
    }

    // The events the wait above read into the queue are not announced again by the
    // connection: JUCE's reader is asked to look at the queue.
    if (queued > 0)
        juce::MessageManager::callAsync ([fd = ConnectionNumber (display)]
                                         { juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd); });
}
