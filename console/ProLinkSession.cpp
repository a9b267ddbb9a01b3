#include "console/ProLinkSession.h"

#include <algorithm>

namespace ProLink
{
    namespace
    {
        constexpr int resultSucceeded = 0;
        constexpr int resultFailed = 14;

        // The console's remote-operation notice as it expects it after a hello or a session load.
        constexpr int remoteOperationKind = 6;
        constexpr int remoteOperationCode = 602;

        // A delete request names at most this many snapshots; anything longer is refused whole.
        constexpr size_t maxDeletedAtOnce = 1024;

        // A store or rename request carries at most this many pairs, one per snapshot place the
        // program can have; anything longer is refused whole. Each pair waits for the message
        // thread, so a request must not hold the link for long.
        constexpr int maxPairsAtOnce = 200;

        Message notice (const juce::String& command, std::vector<Argument> arguments)
        {
            return Message{ addressFor (command), std::move (arguments) };
        }

        Message result (int id, int code, const juce::String& text)
        {
            return notice ("ResultCommand", { id, code, text });
        }

        Message remoteOperation()
        {
            return notice ("NotifyRemoteOperation", { remoteOperationKind, remoteOperationCode });
        }

        std::optional<juce::String> stringAt (const Message& message, size_t index)
        {
            if (index < message.arguments.size())
                if (auto* s = std::get_if<juce::String> (&message.arguments[index]))
                    return *s;

            return std::nullopt;
        }
    } // namespace

    Message Session::succeeded (int id, const juce::String& address)
    {
        return result (id, resultSucceeded, address + " succeeded");
    }

    Message Session::failed (int id, const juce::String& address)
    {
        return result (id, resultFailed, address + " failed");
    }

    void Session::append (juce::MemoryBlock& out, const Message& message)
    {
        const auto bytes = frame (FrameType::message, encode (message));
        out.append (bytes.getData(), bytes.getSize());
    }

    std::vector<Argument> Session::racks (std::optional<int> requestId) const
    {
        std::vector<Argument> arguments;

        if (requestId)
            arguments.emplace_back (*requestId);

        const std::vector<Argument> rack{
            1, // one rack
            ArrayOpen{},
            0,
            rackName,
            1,
            1,
            100,
            100,
            -1,
            -1,
            false,
            true,
            0,
            ArrayClose{}
        };

        arguments.insert (arguments.end(), rack.begin(), rack.end());
        return arguments;
    }

    juce::MemoryBlock Session::handle (const Frame& received)
    {
        if (received.type == FrameType::hello)
            return answerHello (received);

        if (received.type != FrameType::message || ! received.message)
            return {};

        // Without a numeric id there is nothing to address an answer to.
        if (const auto id = received.message->intAt (0))
            return answerRequest (*received.message, *id);

        return {};
    }

    juce::MemoryBlock Session::answerHello (const Frame& hello)
    {
        consoleName = hello.name;

        auto out = frame (FrameType::helloAnswer, {});
        append (out, notice ("NotifySyncStatus", { 0 }));
        append (out, notice ("NotifyIOBoxStatus", { true }));
        append (out, notice ("NotifySGSStatus", { false }));
        append (out, remoteOperation());
        append (out, notice ("NotifySnapshotDirty", { false }));
        append (out, notice ("NotifyRacksConfigChanged", racks (std::nullopt)));
        return out;
    }

    juce::MemoryBlock Session::answerRequest (const Message& request, int id)
    {
        const auto command = request.command();
        const auto& address = request.address;
        const auto n = request.intAt (1);

        juce::MemoryBlock out;
        const auto reply = [&] (bool ok)
        { append (out, ok ? succeeded (id, address) : failed (id, address)); };

        if (command == "RecallSnapshot")
        {
            if (n && onRecall)
                onRecall (*n);

            reply (true);
        }
        else if (command == "SetTempo")
        {
            // The console sends whole beats per minute; a float is rounded like every number.
            if (n && onTempo)
                onTempo ((double) *n);

            reply (true);
        }
        else if (command == "GetListOfSnapshots")
        {
            const auto list = onSnapshotList ? onSnapshotList() : std::vector<SnapshotName>{};
            std::vector<Argument> arguments{ id, (int) list.size() };

            for (const auto& entry : list)
            {
                arguments.emplace_back (entry.number);
                arguments.emplace_back (entry.name);
            }

            append (out, notice ("GiveListOfSnapshot", std::move (arguments)));
        }
        else if (command == "GetRacksInfo")
        {
            append (out, notice ("GiveRackInfo", racks (id)));
        }
        else if (command == "LoadSession")
        {
            const auto name = stringAt (request, 1);
            const auto loaded = name && onLoadSession && onLoadSession (*name);

            append (out, notice ("NotifySyncStatus", { onSyncStatus ? onSyncStatus() : 0 }));
            reply (loaded);
            append (out, remoteOperation());
            append (out, notice ("NotifyProgress", { 100 }));
            append (out, notice ("NotifySessionDirty", { false }));
        }
        else if (command == "SaveSession")
        {
            const auto name = stringAt (request, 1);
            reply (name && onSaveSession && onSaveSession (*name));
        }
        else if (command == "HighlightSnapshot" || command == "OwnTouchAndTurnControl" || command == "NewSession")
        {
            reply (true);
        }
        else if (command == "ChangeControllerValue")
        {
            if (n && onController)
                onController (*n);

            reply (true);
        }
        else if (command == "SwitchControllerValue")
        {
            if (request.arguments.size() > 1)
                if (auto* pressed = std::get_if<bool> (&request.arguments[1]); pressed != nullptr && onSwitchController)
                    onSwitchController (*pressed);

            reply (true);
        }
        else if (command == "SetOperationMode")
        {
            if (n && onOperationMode)
                onOperationMode (*n);

            reply (true);
        }
        else if (command == "InsertSnapshot")
        {
            reply (n && onInsertSnapshot && onInsertSnapshot (*n, stringAt (request, 2).value_or (juce::String())));
        }
        else if (command == "StoreSnapshotAs")
        {
            reply (storeOrRename (request, onStoreSnapshotAs));
        }
        else if (command == "SetSnapshotName")
        {
            reply (storeOrRename (request, onRenameSnapshot));
        }
        else if (command == "DeleteSnapshot")
        {
            reply (deleteSnapshots (request));
        }
        else
        {
            if (onUnknownRequest)
                onUnknownRequest (request);

            reply (false);
        }

        return out;
    }

    bool Session::storeOrRename (const Message& request, const std::function<bool (int, const juce::String&)>& perPair) const
    {
        const auto count = request.intAt (1).value_or (0);

        if (count <= 0 || count > maxPairsAtOnce || ! perPair)
            return false;

        // Pairs are applied as they come; a missing number or a refused pair stops the rest.
        for (size_t k = 0; k < (size_t) count; ++k)
        {
            const auto number = request.intAt (2 + 2 * k);

            if (! number)
                return false;

            if (! perPair (*number, stringAt (request, 3 + 2 * k).value_or (juce::String())))
                return false;
        }

        return true;
    }

    bool Session::deleteSnapshots (const Message& request) const
    {
        const auto count = request.intAt (1).value_or (0);
        const auto argumentCount = request.arguments.size();
        const auto usable = argumentCount < 3 ? size_t (0) : std::min (argumentCount - 2, maxDeletedAtOnce);
        const auto taken = count < 0 ? size_t (0) : std::min ((size_t) count, usable);

        std::vector<int> numbers;

        for (size_t i = 0; i < taken; ++i)
            if (const auto number = request.intAt (2 + i))
                numbers.push_back (*number);

        // Highest first, so that deleting one snapshot does not move the places of the others.
        std::sort (numbers.begin(), numbers.end(), std::greater<>());
        numbers.erase (std::unique (numbers.begin(), numbers.end()), numbers.end());

        // A request that was cut, names a number twice or holds something that is not a number
        // is refused whole: deleting part of what the console meant is worse than nothing.
        const auto valid = count >= 0
                           && (size_t) count == taken
                           && ! numbers.empty()
                           && numbers.size() == (size_t) count
                           && onDeleteSnapshot != nullptr;

        if (! valid)
            return false;

        for (auto number : numbers)
            if (! onDeleteSnapshot (number))
                return false;

        return true;
    }
} // namespace ProLink
