// Switching the processor on: prepareToPlay and the ramps that start from it.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

/** Runs silent blocks up to the point where the next block is processed: the
    first block re-prepares, one takes the rate, and a design must have started.
    No block is processed on the way. */
void startProcessing (PendarAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto willProcess = [&]
    {
        return processor.getPreparedBlockSize() >= blockSize && processor.areFiltersReady() &&
               processor.getDesignedSampleRate() == sampleRate;
    };

    for (int attempt = 0; attempt < 200 && !willProcess(); ++attempt)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    ASSERT_TRUE (willProcess());
}

juce::AudioBuffer<float> noiseBlock (unsigned seed)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, sample (random));
    return buffer;
}

std::unique_ptr<PendarAudioProcessor> makeProcessor (float lowDb, int preparations)
{
    auto processor = std::make_unique<PendarAudioProcessor>();
    processor->getParameters()[4]->setValue (lowDb);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);

    for (int i = 0; i < preparations; ++i)
        processor->prepareToPlay (sampleRate, blockSize);

    return processor;
}

TEST (ProcessorLifecycle, PreparingTwiceEqualsPreparingOnce)
{
    auto once = makeProcessor (3.0f, 1);
    auto twice = makeProcessor (3.0f, 2);

    // Both constructors' designs run before any block, so both start alike.
    for (int i = 0; i < 200 && (once->getNumDesignsStarted() == 0 || twice->getNumDesignsStarted() == 0); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (once->getShelf (i).b0, twice->getShelf (i).b0);
        EXPECT_EQ (once->getShelf (i).a1, twice->getShelf (i).a1);
        EXPECT_EQ (once->getShelf (i).gainDb, twice->getShelf (i).gainDb);
    }

    startProcessing (*once);
    startProcessing (*twice);

    juce::MidiBuffer midi;
    for (unsigned block = 0; block < 3; ++block)
    {
        auto a = noiseBlock (block), b = noiseBlock (block);
        once->processBlock (a, midi);
        twice->processBlock (b, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i));
    }
}

TEST (ProcessorLifecycle, ALowShelfOnAtSwitchOnRampsUpFromZeroDecibels)
{
    auto processor = makeProcessor (3.0f, 1);

    // prepareToPlay computed the 3 dB shelves for the host's rate ...
    EXPECT_EQ (processor->getShelf (0).gainDb, 3.0);
    EXPECT_EQ (processor->getShelf (0).sampleRate, sampleRate);
    EXPECT_NE (processor->getShelf (0).b1, processor->getShelf (0).a1);

    startProcessing (*processor);

    // ... but the first processed block starts from 0 dB: its first sample passes
    // unchanged, and the next block's first sample is shaped by the full 3 dB.
    auto first = noiseBlock (1);
    const float input = first.getSample (0, 0);
    juce::MidiBuffer midi;
    processor->processBlock (first, midi);
    EXPECT_EQ (first.getSample (0, 0), input);

    auto second = noiseBlock (2);
    const float secondInput = second.getSample (0, 0);
    processor->processBlock (second, midi);
    EXPECT_NE (second.getSample (0, 0), secondInput);
    EXPECT_EQ (processor->getShelf (0).gainDb, 3.0);
}
} // namespace
