#pragma once

/** What a plugin's sidechain input holds besides a zero-based device input. */
namespace SidechainInput
{
    /** No sidechain: the bus gets silence. */
    inline constexpr int none = -1;

    /** In a running graph only: the sidechain reads another plugin's tap. */
    inline constexpr int fromTap = -2;
} // namespace SidechainInput
