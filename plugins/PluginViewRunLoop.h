#pragma once

/** The run loop that the views of VST3 plugins register their file descriptors and timers with
    on Linux (they ask the frame the host gives each view for it).

    The framework makes it with the first plugin instance or view and deletes it with the last,
    then makes a new one with the next: a stopped engine, whose instances all go, would give the
    views opened after the next start a run loop other than the one the plugins registered with
    before. A toolkit that keeps one connection to the display for every view of the process
    registers that connection once, and its later views would never hear from the display
    again (never exposed, drawn only where they animate). A host has one run loop for its life. */
namespace PluginViewRunLoop
{
    /** Keeps the framework's run loop from the first call to the end of the process. Message
        thread; the calls after the first do nothing. */
    void keep();
} // namespace PluginViewRunLoop
