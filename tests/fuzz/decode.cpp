// Feeds arbitrary bytes to the OSC decoder, as a console on the network could.

#include "console/ProLinkMessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto message = ProLink::decode (data, size);

    if (! message)
        return 0;

    // What was read must encode to bytes that read back to the same message. Compared as bytes,
    // since a NaN argument never equals itself.
    const auto bytes = ProLink::encode (*message);
    const auto again = ProLink::decode (bytes.getData(), bytes.getSize());

    if (! again || ProLink::encode (*again) != bytes)
        std::abort();

    for (size_t i = 0; i <= message->arguments.size(); ++i)
        (void) message->intAt (i);

    // Whatever the peer sent, its log text stays on one line.
    if (ProLink::describe (*message).containsAnyOf ("\n\r"))
        std::abort();

    return 0;
}
