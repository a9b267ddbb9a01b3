// Feeds an arbitrary byte stream to a frame reader in chunks, and every frame it yields to a
// request handler, as a console or a rack application on the network could. The first byte
// chooses the chunk size, so that frames are cut at every possible place.

#include "console/ProLinkFrames.h"
#include "console/ProLinkSession.h"

#include <cstdlib>
#include <cstring>

namespace
{
    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    ProLink::Session makeSession()
    {
        ProLink::Session session;
        session.onSnapshotList = []
        { return std::vector<ProLink::Session::SnapshotName>{ { 1, "A" }, { 2, "B" } }; };
        session.onRecall = [] (int) {};
        session.onTempo = [] (double) {};
        session.onLoadSession = [] (const juce::String& name)
        { return name.isNotEmpty(); };
        session.onSaveSession = [] (const juce::String& name)
        { return name.isNotEmpty(); };
        session.onSyncStatus = []
        { return 1; };
        session.onStoreSnapshotAs = [] (int n, const juce::String&)
        { return n >= 0; };
        session.onInsertSnapshot = [] (int n, const juce::String&)
        { return n >= 0; };
        session.onRenameSnapshot = [] (int n, const juce::String&)
        { return n >= 0; };
        session.onDeleteSnapshot = [] (int n)
        { return n >= 0; };
        session.onController = [] (int) {};
        session.onSwitchController = [] (bool) {};
        session.onOperationMode = [] (int) {};
        session.onUnknownRequest = [] (const ProLink::Message&) {};
        return session;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const size_t chunk = size_t (data[0]) + 1;
    ++data;
    --size;

    // The same bytes as one datagram: discovery reads them too.
    (void) ProLink::isProbe (data, size);
    (void) ProLink::readAnnouncement (data, size);

    ProLink::FrameReader reader;
    auto session = makeSession();
    juce::MemoryBlock taken;

    for (size_t offset = 0; offset < size; offset += chunk)
    {
        reader.buffer.append (data + offset, std::min (chunk, size - offset));

        while (auto frame = reader.next())
        {
            const auto* raw = static_cast<const uint8_t*> (frame->raw.getData());
            check (frame->raw.getSize() >= ProLink::headerSize);
            check (std::memcmp (raw, "\0\0\0\1Wave", 8) == 0);
            taken.append (raw, frame->raw.getSize());

            // Every reply must itself be a clean stream of whole frames.
            ProLink::FrameReader replies;
            replies.buffer = session.handle (*frame);

            while (replies.next())
            {
            }

            check (! replies.broken && replies.buffer.getSize() == 0);
        }

        if (reader.broken)
        {
            check (! reader.next().has_value());
            return 0;
        }
    }

    // Nothing lost, nothing invented: the frames and what is left are the stream itself.
    taken.append (reader.buffer.getData(), reader.buffer.getSize());
    check (taken.getSize() == size && (size == 0 || std::memcmp (taken.getData(), data, size) == 0));
    return 0;
}
