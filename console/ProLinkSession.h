#pragma once

#include "base/AppVariant.h"
#include "console/ProLinkFrames.h"
#include "console/ProLinkMessage.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace ProLink
{
    /** The console's side of one link as the program sees it: given one received frame, does
        what the console asks through the callbacks and returns the frames to send back.

        Owns no socket and no thread; the link thread makes one per link, sets the callbacks
        once, and calls handle() for every hello and message frame. Callbacks that wait for the
        message thread block handle(), and so the link thread; no time limit is set here.
        Any callback may be left empty. Numbers and names are passed through as received.
    */
    class Session
    {
    public:
        /** One entry of the snapshot list given to the console. */
        struct SnapshotName
        {
            int number = 0;
            juce::String name;
        };

        std::function<std::vector<SnapshotName>()> onSnapshotList;
        std::function<void (int number)> onRecall;
        std::function<void (double bpm)> onTempo;
        std::function<bool (const juce::String& name)> onLoadSession;
        std::function<bool (const juce::String& name)> onSaveSession;
        std::function<int()> onSyncStatus; // reported after a session load
        std::function<bool (int number, const juce::String& name)> onStoreSnapshotAs;
        std::function<bool (int number, const juce::String& name)> onInsertSnapshot;
        std::function<bool (int number, const juce::String& name)> onRenameSnapshot;
        std::function<bool (int number)> onDeleteSnapshot;
        std::function<void (int ticks)> onController;
        std::function<void (bool pressed)> onSwitchController;
        std::function<void (int mode)> onOperationMode;
        std::function<void (const Message&)> onUnknownRequest;

        /** The name under which the program presents itself as a rack: the product name in
            capitals. */
        juce::String rackName{ AppVariant::name.toUpperCase() };

        /** The name from the console's last hello. */
        juce::String consoleName;

        /** The reply bytes (whole frames) for one received frame; empty when there is nothing
            to answer. */
        juce::MemoryBlock handle (const Frame& received);

        /** The arguments that describe the program as a rack, led by the request id when there
            is one (GiveRackInfo), or by the rack count alone (NotifyRacksConfigChanged). */
        std::vector<Argument> racks (std::optional<int> requestId) const;

        /** ResultCommand (id, 0, address + " succeeded"). */
        static Message succeeded (int id, const juce::String& address);

        /** ResultCommand (id, 14, address + " failed"). */
        static Message failed (int id, const juce::String& address);

        /** Appends the message frame that carries `message`. */
        static void append (juce::MemoryBlock& out, const Message& message);

    private:
        juce::MemoryBlock answerHello (const Frame& hello);
        juce::MemoryBlock answerRequest (const Message& request, int id);
        bool storeOrRename (const Message& request, const std::function<bool (int, const juce::String&)>& perPair) const;
        bool deleteSnapshots (const Message& request) const;
    };
} // namespace ProLink
