/*
 * Pins the text of plugin keys: a format prefix, then the identifying fields, joined by colons.
 */
#include "core/Snapshot.h"

#include <gtest/gtest.h>

TEST (Snapshot, KeysNameThePluginType)
{
    PluginComponent vst3;
    vst3.format = PluginFormat::vst3;
    vst3.uniqueId = -12345;
    vst3.identifier = "/home/me/.vst3/Gain.vst3";
    vst3.name = "Not part of the key";
    EXPECT_EQ (Snapshot::keyOf (vst3), "vst3:-12345:/home/me/.vst3/Gain.vst3");

    // The format is left at its default, which gives the au prefix.
    PluginComponent audioUnit;
    audioUnit.type = 0x61756678;    // 'aufx'
    audioUnit.subType = 0xFFFFFFFF; // shows as unsigned
    audioUnit.manufacturer = 0x41424344;
    EXPECT_EQ (Snapshot::keyOf (audioUnit), "au:1635083896:4294967295:1094861636");
}
