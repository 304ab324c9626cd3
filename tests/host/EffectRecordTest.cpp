// What a VST 2.4 host sees when it loads Pendar: the effect record and the
// dispatcher's answers.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <cstring>

#include <dlfcn.h>

namespace
{
using testhost::PluginInstance;

std::string stringAnswer (PluginInstance& plugin, int opcode)
{
    char text[256] = {};
    plugin.dispatch (opcode, 0, 0, text);
    return text;
}

TEST (EffectRecord, IdentityChannelsAndFlags)
{
    PluginInstance plugin;
    auto& effect = plugin.effect();

    EXPECT_EQ (effect.magic, 0x56737450);
    EXPECT_EQ (effect.uniqueID, 0x49306361); // "I0ca"
    EXPECT_EQ (effect.numPrograms, 1);
    EXPECT_EQ (effect.numParams, 8);
    EXPECT_EQ (effect.numInputs, 2);
    EXPECT_EQ (effect.numOutputs, 2);
    EXPECT_EQ (effect.initialDelay, 0);
    EXPECT_EQ (effect.version, 100);

    // can-replace and program chunks; no double precision. JUCE 7's wrapper also
    // sets "no sound in stop" (0x200) for a tail of 0, which cannot be switched off.
    EXPECT_EQ (effect.flags, effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsNoSoundInStop);
    EXPECT_EQ (effect.processDoubleReplacing == nullptr || (effect.flags & effFlagsCanDoubleReplacing) == 0, true);
}

TEST (EffectRecord, NamesVersionsAndCategory)
{
    PluginInstance plugin;

    EXPECT_EQ (stringAnswer (plugin, effGetEffectName), "Pendar");
    EXPECT_EQ (stringAnswer (plugin, effGetProductString), "Pendar");
    EXPECT_EQ (stringAnswer (plugin, effGetVendorString), "Orlin Varsel Audio");
    EXPECT_EQ (plugin.dispatch (effGetVstVersion), 2400);
    EXPECT_EQ (plugin.dispatch (effGetPlugCategory), kPlugCategEffect);
    // JUCE 7 encodes version 1.0.0 as 0x10000 for the vendor version; it cannot be set to 100.
    EXPECT_EQ (plugin.dispatch (effGetVendorVersion), 0x10000);
    EXPECT_EQ (plugin.dispatch (effGetTailSize), 0);
}

TEST (EffectRecord, MidiIsNeitherAcceptedNorProduced)
{
    PluginInstance plugin;

    for (const char* query : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstMidiEvents", "sendVstEvents",
                              "sendVstMidiEvent", "sendVstMidiEvents"})
    {
        std::string text = query;
        EXPECT_EQ (plugin.dispatch (effCanDo, 0, 0, text.data()), -1) << query;
    }

    EXPECT_EQ (plugin.dispatch (effGetNumMidiInputChannels), 0);
    EXPECT_EQ (plugin.dispatch (effGetNumMidiOutputChannels), 0);
}

TEST (EffectRecord, OnlyStereoInStereoOutIsAccepted)
{
    PluginInstance plugin;

    auto arrangement = [] (int channels, int type)
    {
        VstSpeakerArrangement a{};
        a.type = type;
        a.numChannels = channels;
        return a;
    };

    auto stereoIn = arrangement (2, kSpeakerArrStereo), stereoOut = arrangement (2, kSpeakerArrStereo);
    EXPECT_EQ (plugin.dispatch (effSetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t> (&stereoIn), &stereoOut),
               1);

    auto monoIn = arrangement (1, kSpeakerArrMono), monoOut = arrangement (1, kSpeakerArrMono);
    EXPECT_EQ (plugin.dispatch (effSetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t> (&monoIn), &monoOut), 0);

    EXPECT_EQ (plugin.effect().numInputs, 2);
    EXPECT_EQ (plugin.effect().numOutputs, 2);
}

TEST (EffectRecord, ProgramsAreASingleUnnamedOne)
{
    PluginInstance plugin;

    plugin.dispatch (effSetProgram, 0, 5);
    EXPECT_EQ (plugin.dispatch (effGetProgram), 0);

    char name[64] = "junk";
    plugin.dispatch (effGetProgramName, 0, 0, name);
    EXPECT_STREQ (name, "");

    std::string rename = "renamed";
    plugin.dispatch (effSetProgramName, 0, 0, rename.data());
    plugin.dispatch (effGetProgramName, 0, 0, name);
    EXPECT_STREQ (name, "");
}
} // namespace

// Hosts find the plug-in under "VSTPluginMain" or, older ones, under "main":
// both names lead to the same guarded entry point.
TEST (EffectRecord, BothEntryPointNamesAreTheSameFunction)
{
    auto* library = dlopen (testhost::pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();

    auto* vstPluginMain = dlsym (library, "VSTPluginMain");
    auto* legacyMain = dlsym (library, "main");
    EXPECT_NE (vstPluginMain, nullptr);
    EXPECT_EQ (legacyMain, vstPluginMain);

    dlclose (library);
}
