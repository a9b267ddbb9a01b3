#pragma once

#include <optional>

/** A channel's routing choices: which device channels feed it and which it feeds, or that the
    channel above feeds it. The one value type of a channel slot, a channel preset of a session
    and a routing plan's request, which hold it as their base so that its fields keep their
    names there. Device channel numbers are zero-based.
*/
struct ChannelRouting
{
    std::optional<int> inputChannel;  // the left one when stereo; none = no input
    std::optional<int> outputChannel; // the left one when stereo; none = no output
    bool inputStereo = false;
    bool outputStereo = false;
    std::optional<int> inputChannelRight;  // none = the channel after inputChannel
    std::optional<int> outputChannelRight; // none = the channel after outputChannel
    bool inputFromAbove = false;

    /** The same routing with a right channel kept only on a stereo side, the only place where
        it means anything. */
    ChannelRouting withRightOnlyWhenStereo() const
    {
        auto result = *this;

        if (! inputStereo)
            result.inputChannelRight.reset();

        if (! outputStereo)
            result.outputChannelRight.reset();

        return result;
    }

    ChannelRouting& routing() noexcept { return *this; }
    const ChannelRouting& routing() const noexcept { return *this; }

    bool operator== (const ChannelRouting&) const = default;
};
