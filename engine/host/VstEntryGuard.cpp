// The plug-in's exported entry point: a thin layer between the host and the
// effect record JUCE's VST 2 wrapper makes. JUCE's own VSTPluginMain is renamed
// at build time (see CMakeLists.txt); this one calls it and puts guarding
// functions in the record's dispatcher, processReplacing and
// processDoubleReplacing slots, the first two forwarding to JUCE's. Nothing
// else in the record changes, and a host that calls the plug-in in the usual
// order gets exactly JUCE's answers and JUCE's audio.
//
// What the layer guards against, in the framework's Linux VST 2 path:
// - A block while the plug-in is switched off, or while another thread is
//   inside effMainsChanged: JUCE frees and re-makes its channel table there
//   without the callback lock. Such a block does not reach JUCE: its outputs
//   are silenced, and the engine sees no block. effMainsChanged waits for a
//   block already running to finish before it goes on. A switch-off before
//   any block has reached JUCE changes nothing here: JUCE still switches
//   itself on at its first block, as it does for hosts that never switch on.
// - effClose while another thread still enters blocks: the layer shuts blocks
//   out and waits for those inside before it forwards the close, and keeps
//   what later blocks need (JUCE's functions, the channel count) in its own
//   state, so that no block reads the record JUCE frees. Its state for the
//   instance is released only when no block is inside, and a block that found
//   it just before leaves without touching anything once it sees it released.
// - Outputs the host shares between channels, leaves null, or lays on another
//   channel's input: the layer hands JUCE distinct channels of its own
//   (SpareChannels.h says why, and when they are made).
// - Malformed single calls, answered here without reaching JUCE: a block of
//   negative length or without an outputs array (nothing written); a block
//   without its inputs (passes silent); a null ptr where JUCE reads or writes
//   through it, or a null parent window for effEditOpen (answered 0; the
//   opcodes are listed in MalformedCalls.h); effString2Parameter with a null
//   text, which asks whether the parameter takes texts (answered 1, nothing
//   set).
// - Host texts that are not well-formed UTF-8, which JUCE would copy past
//   their end: such a text reaches JUCE as a copy of its well-formed start
//   (MalformedCalls.h).
// - A block in the record's double-precision slot: the plug-in does not
//   announce double precision, but JUCE leaves its own function there, which
//   passes blocks unprocessed (the processor has none) and has the faults
//   above. Hosts that call the slot get exactly what the single-precision slot
//   gives, with the same guards: the samples are carried in float channels of
//   the layer's own, made with the spare channels and grown as they are
//   (SpareChannels.h).
// - A sample rate set while switched on (by the host, or by JUCE itself at
//   the first block of a host that never switches on): JUCE only stores it,
//   and the processor would run at the old rate until the next switch-on. The
//   layer switches JUCE off, sets the rate and switches it on again, as the
//   host's own restart would.
// - effClose while the window is still open: JUCE restarts its message thread
//   half-way through tearing the window down. The layer closes the window
//   first, as effEditClose does, then closes.

#include "host/MalformedCalls.h"
#include "host/SpareChannels.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

// JUCE's entry point, renamed; hidden, so hosts see only ours.
extern "C" __attribute__ ((visibility ("hidden"))) AEffect* pendarJuceVstMain (audioMasterCallback host);

namespace
{
using sparechannels::engineCanHold;
using sparechannels::maxChannels;
using sparechannels::spareFloor;

// JUCE's wrapper runs at this rate until the host sets one.
constexpr float juceInitialRate = 44100.0f;

enum MainsState : int
{
    neverSwitched, // JUCE switches itself on at the first block, as it always has
    switchedOn,
    switchedOff,
    switching, // a thread is inside effMainsChanged
    closing
};

/** The layer's state for one instance. Nodes are never freed, only reused
    after effClose, so an audio thread looking up another instance never
    reads freed memory. */
struct Guard
{
    std::atomic<AEffect*> effect{nullptr};
    std::atomic<Guard*> next{nullptr};

    // Copied from the record when the node is claimed (JUCE fixes the channel
    // counts when it makes the record): a block that meets effClose reads these,
    // never the record.
    AEffectDispatcherProc juceDispatcher = nullptr;
    AEffectProcessProc juceProcess = nullptr;
    int numInputs = 0;
    int numOutputs = 0;

    std::atomic<int> mains{neverSwitched};
    std::atomic<int> blocksInside{0}; // only ever counted up and down, even across reuse
    std::atomic<bool> juceHasProcessed{false};
    std::mutex mainsLock; // one effMainsChanged, rate change or effClose at a time; never taken on the audio thread
    float hostRate = juceInitialRate; // the last rate the host set; under mainsLock

    std::atomic<int> announcedBlockSize{0};
    std::atomic<bool> editorOpen{false};

    sparechannels::SpareChannels spareChannels;

    void claim (AEffect& record)
    {
        juceDispatcher = record.dispatcher;
        juceProcess = record.processReplacing;
        numInputs = record.numInputs;
        numOutputs = record.numOutputs;
        spareChannels.make (spareFloor);
    }

    /** Back to a free node's state; blocksInside is left alone, as a block that
        found the node before its release may still count itself out. */
    void reset()
    {
        juceDispatcher = nullptr;
        juceProcess = nullptr;
        mains = neverSwitched;
        juceHasProcessed = false;
        hostRate = juceInitialRate;
        announcedBlockSize = 0;
        editorOpen = false;
        spareChannels.clear();
    }

    void waitForBlocksToLeave()
    {
        for (int spins = 0; blocksInside.load() != 0; ++spins)
        {
            if (spins < 1000)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    /** Stops new blocks from reaching JUCE and waits for one already inside. */
    void shutOutBlocks (int state)
    {
        mains.store (state);
        waitForBlocksToLeave();
    }

    /** effMainsChanged towards JUCE; blocks must be shut out. */
    std::intptr_t switchJuce (AEffect* record, bool on)
    {
        return juceDispatcher (record, effMainsChanged, 0, on ? 1 : 0, nullptr, 0.0f);
    }

    template <typename Sample> void silence (Sample** outputs, int numSamples) const
    {
        if (numSamples <= 0)
            return;

        for (int i = 0; i < numOutputs; ++i)
            if (outputs[i] != nullptr)
                std::fill (outputs[i], outputs[i] + numSamples, Sample (0));
    }

    template <typename Sample> bool hasAllInputs (Sample** inputs) const
    {
        if (inputs == nullptr)
            return false;

        for (int i = 0; i < numInputs; ++i)
            if (inputs[i] == nullptr)
                return false;

        return true;
    }

    /** Whether JUCE needs distinct outputs for this block: one is null, shared
        with another channel, or another channel's input (JUCE would copy an
        input over it before reading it). The inputs are all there. */
    bool needsDistinctOutputs (float** inputs, float** outputs) const
    {
        for (int i = 0; i < numOutputs; ++i)
        {
            if (outputs[i] == nullptr)
                return true;

            for (int j = 0; j < i; ++j)
                if (outputs[j] == outputs[i])
                    return true;

            for (int j = 0; j < numInputs; ++j)
                if (j != i && inputs[j] == outputs[i])
                    return true;
        }

        return false;
    }
};

std::atomic<Guard*> guards{nullptr};
std::mutex guardListLock; // instance creation and effClose only

Guard* findGuard (AEffect* effect)
{
    for (auto* guard = guards.load (std::memory_order_acquire); guard != nullptr;
         guard = guard->next.load (std::memory_order_acquire))
        if (guard->effect.load (std::memory_order_acquire) == effect)
            return guard;

    return nullptr;
}

/** Gives `effect` a guard (a free node or a new one) holding JUCE's two
    functions; nullptr if no memory can be had. */
Guard* claimGuard (AEffect* effect)
{
    std::lock_guard<std::mutex> hold (guardListLock);

    auto* guard = guards.load();

    while (guard != nullptr && guard->effect.load() != nullptr)
        guard = guard->next.load();

    const bool isNew = guard == nullptr;

    if (isNew)
        guard = new (std::nothrow) Guard();

    if (guard == nullptr)
        return nullptr;

    guard->claim (*effect);
    guard->effect.store (effect, std::memory_order_release);

    if (isNew)
    {
        guard->next.store (guards.load());
        guards.store (guard, std::memory_order_release);
    }

    return guard;
}

void releaseGuard (Guard& guard)
{
    std::lock_guard<std::mutex> hold (guardListLock);

    // Releasing before counting the blocks inside pairs with a block entering
    // before it checks the node is still its own: one of the two sees the other.
    guard.effect.store (nullptr);
    guard.waitForBlocksToLeave();
    guard.reset();
}

void process (Guard& guard, AEffect* effect, float** inputs, float** outputs, int numSamples)
{
    if (guard.numOutputs > maxChannels || !guard.needsDistinctOutputs (inputs, outputs))
    {
        guard.juceHasProcessed.store (true);
        guard.juceProcess (effect, inputs, outputs, numSamples);
        return;
    }

    // Only for a block longer than any the host announced: grown here, in the
    // block in which the engine itself re-prepares for the longer length. A
    // length the engine can never hold passes silent, as the engine would.
    if (!engineCanHold (numSamples) || !guard.spareChannels.make (numSamples))
    {
        guard.silence (outputs, numSamples);
        return;
    }

    float* distinct[maxChannels] = {};

    for (int i = 0; i < guard.numOutputs; ++i)
        distinct[i] = guard.spareChannels.spare[i].get();

    guard.juceHasProcessed.store (true);
    guard.juceProcess (effect, inputs, distinct, numSamples);

    for (int i = 0; i < guard.numOutputs; ++i)
        if (outputs[i] != nullptr)
            std::memcpy (outputs[i], distinct[i], static_cast<size_t> (numSamples) * sizeof (float));
}

/** A double-precision block. The samples are carried in the guard's float
    channels through the single-precision path, each channel's output on its
    own input (all distinct, so JUCE needs no channels of its own), and copied
    back to the host's outputs in channel order, as JUCE's own copy-back does:
    a null output is skipped, and outputs the host shares get the last
    channel. */
void process (Guard& guard, AEffect* effect, double** inputs, double** outputs, int numSamples)
{
    const int numChannels = std::max (guard.numInputs, guard.numOutputs);

    // As in the single-precision path: grown here only for a block longer than
    // any announced, and a length the engine can never hold passes silent.
    if (numChannels > maxChannels || !engineCanHold (numSamples) || !guard.spareChannels.make (numSamples))
    {
        guard.silence (outputs, numSamples);
        return;
    }

    float* channels[maxChannels] = {};

    for (int i = 0; i < numChannels; ++i)
    {
        channels[i] = guard.spareChannels.scratch[i].get();

        if (i < guard.numInputs)
            for (int k = 0; k < numSamples; ++k)
                channels[i][k] = static_cast<float> (inputs[i][k]);
    }

    process (guard, effect, channels, channels, numSamples);

    for (int i = 0; i < guard.numOutputs; ++i)
        if (outputs[i] != nullptr)
            for (int k = 0; k < numSamples; ++k)
                outputs[i][k] = static_cast<double> (channels[i][k]);
}

/** A block in either precision. */
template <typename Sample> void guardedBlock (AEffect* effect, Sample** inputs, Sample** outputs, int numSamples)
{
    // No block at all: nothing to write, nothing for JUCE.
    if (numSamples < 0 || outputs == nullptr)
        return;

    auto* guard = findGuard (effect);

    if (guard == nullptr)
        return;

    // Entering before reading the state pairs with effMainsChanged setting the
    // state before it counts the blocks inside: one of the two sees the other.
    guard->blocksInside.fetch_add (1);

    // Released since it was found (and perhaps another instance's now): the
    // record may be gone, so leave it alone.
    if (guard->effect.load() == effect)
    {
        const int state = guard->mains.load();

        if ((state == switchedOn || state == neverSwitched) && guard->hasAllInputs (inputs))
            process (*guard, effect, inputs, outputs, numSamples);
        else
            guard->silence (outputs, numSamples);
    }

    guard->blocksInside.fetch_sub (1);
}

void guardedProcessReplacing (AEffect* effect, float** inputs, float** outputs, int numSamples)
{
    guardedBlock (effect, inputs, outputs, numSamples);
}

void guardedProcessDoubleReplacing (AEffect* effect, double** inputs, double** outputs, int numSamples)
{
    guardedBlock (effect, inputs, outputs, numSamples);
}

bool isSameRate (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); }

std::intptr_t guardedDispatcher (AEffect* effect, int opcode, int index, std::intptr_t value, void* ptr, float opt)
{
    auto* guard = findGuard (effect);

    if (guard == nullptr)
        return 0;

    auto forward = [&] { return guard->juceDispatcher (effect, opcode, index, value, ptr, opt); };

    if (ptr == nullptr && malformedcalls::usesPtr (opcode))
        return 0;

    switch (opcode)
    {
    case effString2Parameter:
        // A null text asks whether the parameter takes texts; JUCE would set it from "".
        if (ptr == nullptr)
            return index >= 0 && index < effect->numParams ? 1 : 0;

        return malformedcalls::forwardWellFormedText (guard->juceDispatcher, effect, opcode, index, value, ptr, opt);

    case effGetSpeakerArrangement:
        // JUCE writes the input arrangement through value as well.
        return value != 0 ? forward() : 0;

    case effSetBlockSize:
        guard->announcedBlockSize = static_cast<int> (std::clamp<std::intptr_t> (value, 0, INT32_MAX));
        return forward();

    case effSetSampleRate:
    {
        std::lock_guard<std::mutex> hold (guard->mainsLock);
        const int state = guard->mains.load();
        const bool juceIsOn = state == switchedOn || (state == neverSwitched && guard->juceHasProcessed.load());
        const bool restart = juceIsOn && !isSameRate (opt, guard->hostRate);
        guard->hostRate = opt;

        if (!restart)
            return forward();

        // JUCE only stores the rate: switched off and on around it, the
        // processor takes it, as after the host's own restart.
        guard->shutOutBlocks (switching);
        guard->switchJuce (effect, false);
        const auto result = forward();
        guard->switchJuce (effect, true);
        guard->spareChannels.makeForAnnouncedSize (guard->announcedBlockSize.load());
        guard->mains.store (switchedOn);
        return result;
    }

    case effMainsChanged:
    {
        std::lock_guard<std::mutex> hold (guard->mainsLock);
        const bool wasNeverSwitched = guard->mains.load() == neverSwitched;
        guard->shutOutBlocks (switching);
        const auto result = forward();

        if (value != 0)
        {
            guard->spareChannels.makeForAnnouncedSize (guard->announcedBlockSize.load());
            guard->mains.store (switchedOn);
        }
        else
        {
            // Before any block has reached JUCE, its first block still switches it on.
            const bool juceSwitchesItselfOn = wasNeverSwitched && !guard->juceHasProcessed.load();
            guard->mains.store (juceSwitchesItselfOn ? neverSwitched : switchedOff);
        }

        return result;
    }

    case effEditOpen:
    {
        const auto result = forward();
        guard->editorOpen = result != 0;
        return result;
    }

    case effEditClose:
        guard->editorOpen = false;
        return forward();

    case effClose:
    {
        {
            std::lock_guard<std::mutex> hold (guard->mainsLock);
            guard->shutOutBlocks (closing);
        }

        if (guard->editorOpen.exchange (false))
            guard->juceDispatcher (effect, effEditClose, 0, 0, nullptr, 0.0f);

        // JUCE frees the record here: blocks arriving meanwhile meet the
        // closing state and touch only the guard and their own outputs.
        const auto result = forward();
        releaseGuard (*guard);
        return result;
    }

    default:
        return forward();
    }
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback host)
{
    auto* effect = pendarJuceVstMain (host);

    if (effect == nullptr)
        return nullptr;

    if (claimGuard (effect) == nullptr)
        return effect;

    effect->dispatcher = guardedDispatcher;
    effect->processReplacing = guardedProcessReplacing;
    effect->processDoubleReplacing = guardedProcessDoubleReplacing;
    return effect;
}
