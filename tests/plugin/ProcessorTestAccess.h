#pragma once

// In-process tests reach the processor's private stages and state through
// this friend, and wait for the designs its design thread runs.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own single-message pump (juce_MessageManager.cpp); modal loops, and
// with them runDispatchLoopUntil, are compiled out of this JUCE build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

struct PendarProcessorTestAccess
{
    static void prepareBuffers (PendarAudioProcessor& p, int blockSize) { p.prepareBuffers (blockSize); }
    static void requestFilterComputation (PendarAudioProcessor& p) { p.requestFilterComputation(); }
    static bool linPhaseActive (const PendarAudioProcessor& p) { return p.linPhaseActive; }
    static float lastTrimDb (const PendarAudioProcessor& p) { return p.lastTrimDb; }
    static Biquad& shelf (PendarAudioProcessor& p, int index) { return p.shelves[index]; }
    static NamedLock& bufferLock (PendarAudioProcessor& p) { return p.bufferSemaphore; }
    static NamedLock& flagLock (PendarAudioProcessor& p) { return p.flagSemaphore; }
};

namespace processortest
{
/** Delivers the messages already posted to the message thread (the calling
    thread must be it); returns how many were delivered. Bounded by maxMessages. */
inline int runPostedMessages (int maxMessages = 10000)
{
    int delivered = 0;

    while (delivered < maxMessages && juce::dispatchNextMessageOnSystemQueue (true))
        ++delivered;

    return delivered;
}

/** Pumps the message thread until done() holds or the bound runs out; returns done().
    The bound only turns a hang into a failure: nothing here measures time. */
inline bool pumpUntil (const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds (30))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;

    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        if (runPostedMessages() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** Waits until every design asked of the processor's design thread has ended. */
inline bool runPendingDesigns (PendarAudioProcessor& p)
{
    return pumpUntil ([&p] { return !p.isDesignPending(); });
}

/** A processor as a host leaves it after prepareToPlay, with its designs run and
    a first block processed, so the next block of blockSize samples is filtered. */
inline void prime (PendarAudioProcessor& p, double sampleRate, int blockSize)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
    runPendingDesigns (p);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock (buffer, midi);
    runPendingDesigns (p);
}

/** The impulse response of an N-bin stored spectrum: its inverse transform, N samples. */
inline std::vector<float> impulseOf (const TiltEngine::Complex* spectrum, int fftSize)
{
    audiofft::FFTW3FFT fft;
    fft.init (static_cast<size_t> (fftSize));
    std::vector<float> taps (static_cast<size_t> (fftSize));
    fft.ifftFromComplex (taps.data(), spectrum);
    return taps;
}

/** Every sample of every channel uniform in [-0.5, 0.5), the same for the same seed. */
inline void fillNoise (juce::AudioBuffer<float>& buffer, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, sample (random));
}
} // namespace processortest
