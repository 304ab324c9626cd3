// Filter design requests, the design run's results, and the sample-rate
// change of the block frame, on a processor in this process. Designs asked for
// by blocks run on the processor's own design thread; the tests wait for it.

#include "ProcessorTestAccess.h"
#include "TestSignals.h"
#include "dsp/MinimumPhase.h"
#include "dsp/TiltDesign.h"
#include "dsp/TiltEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace
{
using Access = PendarProcessorTestAccess;
using processortest::fillNoise;
using processortest::impulseOf;
using processortest::prime;
using processortest::runPendingDesigns;

using testsignals::magnitudeDb;

/** 120 frequencies evenly spaced in log frequency over 20 Hz .. 20 kHz. */
std::vector<double> audibleBand()
{
    std::vector<double> f;
    for (int i = 0; i < 120; ++i)
        f.push_back (20.0 * std::pow (1000.0, static_cast<double> (i) / 119.0));
    return f;
}

/** Largest deviation, in dB, from slope dB per octave through 0 dB at the pivot, 20 Hz .. 20 kHz. */
double worstTiltError (const std::vector<float>& taps, double sampleRate, float slope)
{
    double worst = 0.0;

    for (double f : audibleBand())
    {
        const double ideal = static_cast<double> (slope) * std::log2 (f / kTiltPivotHz);
        worst = std::max (worst, std::abs (magnitudeDb (taps, sampleRate, f) - ideal));
    }

    return worst;
}

/** Largest difference, in dB, between the magnitudes of two FIRs, 20 Hz .. 20 kHz. */
double worstMagnitudeDifference (const std::vector<float>& a, const std::vector<float>& b, double sampleRate)
{
    double worst = 0.0;

    for (double f : audibleBand())
        worst = std::max (worst, std::abs (magnitudeDb (a, sampleRate, f) - magnitudeDb (b, sampleRate, f)));

    return worst;
}

size_t peakIndex (const std::vector<float>& taps)
{
    const auto peak =
        std::max_element (taps.begin(), taps.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return static_cast<size_t> (peak - taps.begin());
}

double maxAbs (const std::vector<float>& values, size_t from = 0)
{
    double m = 0.0;
    for (size_t i = from; i < values.size(); ++i)
        m = std::max (m, static_cast<double> (std::abs (values[i])));
    return m;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

//==============================================================================
TEST (DesignRequest, RequestsWhileADesignRunsMakeOneMoreOnTheDesignThread)
{
    PendarAudioProcessor p;
    p.setRateAndBufferSizeDetails (44100.0, 512);
    ASSERT_TRUE (runPendingDesigns (p));
    const int before = p.getNumDesignsStarted();

    // The next design stops between its passes until the gate opens.
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    p.getTiltEngine().betweenDesignPasses = [&]
    {
        std::unique_lock<std::mutex> hold (lock);
        opened.wait_for (hold, std::chrono::seconds (30), [&] { return open; });
    };

    Access::requestFilterComputation (p);
    ASSERT_TRUE (processortest::pumpUntil ([&] { return p.getNumDesignsStarted() == before + 1; }))
        << "an ordinary host never designs on the requesting thread";

    // Ten requests while it runs, as an audio thread may make them: one more design.
    for (int i = 0; i < 10; ++i)
        Access::requestFilterComputation (p);

    {
        const std::lock_guard<std::mutex> hold (lock);
        open = true;
    }
    opened.notify_all();

    ASSERT_TRUE (runPendingDesigns (p));
    EXPECT_EQ (p.getNumDesignsStarted(), before + 2);
    p.getTiltEngine().betweenDesignPasses = nullptr;
}

TEST (DesignRequest, ADesignWithoutAUsableRateKeepsTheRateTheFiltersHave)
{
    PendarAudioProcessor p;

    auto expectSpectra = [&p] (const std::function<bool (TiltEngine::Complex)>& holds, const char* what)
    {
        const auto& e = p.getTiltEngine();
        const auto bins = static_cast<size_t> (e.fftSize / 2 + 1);

        for (const auto* spectrum : {&e.linearFalling, &e.linearRising, &e.minimumFalling, &e.minimumRising})
            for (size_t k = 0; k < bins; ++k)
                ASSERT_TRUE (holds ((*spectrum)[k])) << what << ", bin " << k;
    };

    // Before any rate: the constructor's design leaves zero spectra, and it has started.
    ASSERT_TRUE (runPendingDesigns (p));
    EXPECT_TRUE (p.areFiltersReady());
    EXPECT_EQ (p.getDesignedSampleRate(), 0.0);
    expectSpectra ([] (auto bin) { return bin == TiltEngine::Complex{}; }, "zero before any rate");

    p.setRateAndBufferSizeDetails (44100.0, 512);
    Access::prepareBuffers (p, 512);
    ASSERT_TRUE (runPendingDesigns (p));
    ASSERT_EQ (p.getDesignedSampleRate(), 44100.0);
    const auto& e = p.getTiltEngine();
    const std::vector<TiltEngine::Complex> designed (e.minimumFalling.get(),
                                                     e.minimumFalling.get() + e.fftSize / 2 + 1);

    // A rate of 0 after that, and a new set: the design keeps 44100.
    p.setRateAndBufferSizeDetails (0.0, 512);
    Access::prepareBuffers (p, 512);
    ASSERT_TRUE (runPendingDesigns (p));

    EXPECT_TRUE (p.areFiltersReady());
    EXPECT_EQ (p.getDesignedSampleRate(), 44100.0);
    for (size_t k = 0; k < designed.size(); ++k)
        ASSERT_EQ (e.minimumFalling[k], designed[k]) << "bin " << k;
}

// The minimum-phase impulse is 16384 samples whatever the transform size: a
// smaller transform keeps its start, a larger one pads it with zeros.
class DesignRequestMinimumPhaseLength : public testing::TestWithParam<int>
{
};

TEST_P (DesignRequestMinimumPhaseLength, StoredSpectrumIsTheImpulseCutOrZeroExtendedToN)
{
    const int blockSize = GetParam();
    PendarAudioProcessor p;

    // Switching on designs at once; no block has used the design's scratch since.
    p.setRateAndBufferSizeDetails (44100.0, blockSize);
    p.prepareToPlay (44100.0, blockSize);
    ASSERT_TRUE (runPendingDesigns (p));
    const auto& e = p.getTiltEngine();
    const int n = e.fftSize;

    // After a design fftInput holds the rising pass's windowed linear-phase impulse:
    // its minimum-phase version is what the rising spectrum must hold.
    audiofft::FFTW3FFT cepstrum;
    cepstrum.init (TiltEngine::cepstrumSize);
    MinimumPhaseScratch scratch;
    std::vector<float> expected (TiltEngine::cepstrumSize);
    makeMinimumPhase (cepstrum, scratch, e.fftInput.get(), e.firLength, expected);
    expected.resize (static_cast<size_t> (n), 0.0f);

    const auto stored = impulseOf (e.minimumRising.get(), n);
    const double tolerance = 1.0e-5 * maxAbs (expected);
    double worst = 0.0;
    size_t worstAt = 0;

    for (size_t i = 0; i < stored.size(); ++i)
    {
        const double error = std::abs (static_cast<double> (stored[i]) - static_cast<double> (expected[i]));
        if (error > worst)
        {
            worst = error;
            worstAt = i;
        }
    }

    EXPECT_LE (worst, tolerance) << "N " << n << ", worst at sample " << worstAt;

    if (n > TiltEngine::cepstrumSize)
    {
        EXPECT_LE (maxAbs (stored, TiltEngine::cepstrumSize), tolerance) << "the padding is silent";
    }
}

INSTANTIATE_TEST_SUITE_P (TransformSizes, DesignRequestMinimumPhaseLength, testing::Values (1024, 4096, 9886),
                          [] (const auto& suiteCase) { return "block" + std::to_string (suiteCase.param); });

// The stored spectra as a user hears them, at both common rates.
class DesignRequestResponse : public testing::TestWithParam<double>
{
};

TEST_P (DesignRequestResponse, StoredFiltersFollowTheTilt)
{
    const double rate = GetParam();
    PendarAudioProcessor p;
    prime (p, rate, 512);
    const auto& e = p.getTiltEngine();
    ASSERT_EQ (e.fftSize, 8192);

    const struct
    {
        const TiltEngine::Complex* linear;
        const TiltEngine::Complex* minimum;
        float slope;
    } passes[] = {{e.linearFalling.get(), e.minimumFalling.get(), -1.0f},
                  {e.linearRising.get(), e.minimumRising.get(), 1.0f}};

    for (const auto& pass : passes)
    {
        SCOPED_TRACE (testing::Message() << "slope " << pass.slope);

        const auto linear = impulseOf (pass.linear, e.fftSize);
        EXPECT_EQ (peakIndex (linear), 3249u);
        EXPECT_LE (maxAbs (linear, 6500), 1.0e-6 * maxAbs (linear)) << "6500 taps, then nothing";
        EXPECT_LT (worstTiltError (linear, rate, pass.slope), 0.03);

        // The linear-phase FIR meets the tilt within 0.03 dB (measured: 0.028 falling,
        // 0.019 rising). The minimum-phase FIR must keep that magnitude and put its
        // energy up front; it matches the linear one within 1e-4 dB (measured: 1e-5,
        // its cut to the 8192 taps of this transform size included).
        const auto minimum = impulseOf (pass.minimum, e.fftSize);
        EXPECT_EQ (peakIndex (minimum), 0u);
        EXPECT_LT (worstTiltError (minimum, rate, pass.slope), 0.03);
        EXPECT_LT (worstMagnitudeDifference (minimum, linear, rate), 1.0e-4);

        double total = 0.0, head = 0.0;
        for (size_t i = 0; i < minimum.size(); ++i)
        {
            const double energy = static_cast<double> (minimum[i]) * static_cast<double> (minimum[i]);
            total += energy;
            if (i < 300)
                head += energy;
        }
        EXPECT_GT (head / total, 0.999);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, DesignRequestResponse, testing::Values (44100.0, 48000.0),
                          [] (const auto& suiteCase)
                          { return "rate" + std::to_string (static_cast<int> (suiteCase.param)); });

//==============================================================================
// Every finite rate from 1 Hz up is a rate, 384 kHz and above included.
class DesignRequestNewRate : public testing::TestWithParam<double>
{
};

TEST_P (DesignRequestNewRate, PassesItsBlockAndMovesShelvesAndDesign)
{
    const double rate = GetParam();
    PendarAudioProcessor p;
    p.getParameters()[4]->setValue (3.0f); // low shelf +3 dB: shelves that really filter
    p.getParameters()[5]->setValue (-2.0f);
    prime (p, 44100.0, 512);
    p.getParameters()[3]->setValue (6.0f); // trim +6 dB would change every sample of a processed block
    const int designsBefore = p.getNumDesignsStarted();

    p.setRateAndBufferSizeDetails (rate, 512);
    juce::AudioBuffer<float> block (2, 512), input (2, 512);
    fillNoise (input, 7);
    block.makeCopyOf (input);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    EXPECT_TRUE (sameSamples (block, input)) << "the block of the rate change leaves as it came";
    EXPECT_EQ (p.getDesignedSampleRate(), rate);

    for (int i = 0; i < 4; ++i)
    {
        auto expected = p.getShelf (i);
        expected.sampleRate = rate;
        expected.calculateCoefficients();
        const auto& shelf = p.getShelf (i);
        EXPECT_EQ (shelf.sampleRate, rate) << i;
        EXPECT_TRUE (shelf.b0 == expected.b0 && shelf.b1 == expected.b1 && shelf.b2 == expected.b2 &&
                     shelf.a1 == expected.a1 && shelf.a2 == expected.a2)
            << "shelf " << i;
    }

    // The block asked for one design, on the design thread; then blocks are processed again.
    ASSERT_TRUE (runPendingDesigns (p));
    EXPECT_EQ (p.getNumDesignsStarted(), designsBefore + 1);
    block.makeCopyOf (input);
    p.processBlock (block, midi);
    EXPECT_FALSE (sameSamples (block, input));
}

INSTANTIATE_TEST_SUITE_P (Rates, DesignRequestNewRate, testing::Values (48000.0, 384000.0, 768000.0, 1.0e6));

// A rate that is not finite or lies below 1 Hz is no rate: the processor goes on
// at the one it has, shelves and filters alike, and asks for no design.
class DesignRequestUnusableRate : public testing::TestWithParam<double>
{
};

TEST_P (DesignRequestUnusableRate, ProcessesOnAtTheRateItHas)
{
    const double rate = GetParam();
    PendarAudioProcessor p, steady;

    for (auto* processor : {&p, &steady})
    {
        processor->getParameters()[0]->setValue (0.7f);
        processor->getParameters()[4]->setValue (3.0f);
        prime (*processor, 44100.0, 512);
    }

    const int designsBefore = p.getNumDesignsStarted();
    p.setRateAndBufferSizeDetails (rate, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 3; ++i)
    {
        juce::AudioBuffer<float> block (2, 512), expected (2, 512);
        fillNoise (block, static_cast<unsigned> (11 + i));
        expected.makeCopyOf (block);
        p.processBlock (block, midi);
        steady.processBlock (expected, midi);
        ASSERT_TRUE (sameSamples (block, expected)) << "block " << i;
    }

    ASSERT_TRUE (runPendingDesigns (p));
    EXPECT_EQ (p.getNumDesignsStarted(), designsBefore);
    EXPECT_EQ (p.getDesignedSampleRate(), 44100.0);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.getShelf (i).sampleRate, 44100.0) << i;
}

INSTANTIATE_TEST_SUITE_P (Rates, DesignRequestUnusableRate,
                          testing::Values (0.0, -44100.0, 0.5, 1.0e-40, std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN()));

//==============================================================================
TEST (DesignRequest, DestroyingAProcessorWaitsForItsRunningDesignAndDropsTheWaitingOne)
{
    auto doomed = std::make_unique<PendarAudioProcessor>();
    doomed->setRateAndBufferSizeDetails (44100.0, 512);
    ASSERT_TRUE (runPendingDesigns (*doomed));

    // Each design stops between its passes until the gate opens, and counts itself.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int held = 0, finished = 0;
    doomed->getTiltEngine().betweenDesignPasses = [&]
    {
        std::unique_lock<std::mutex> hold (lock);
        ++held;
        changed.notify_all();
        changed.wait_for (hold, std::chrono::seconds (30), [&] { return open; });
    };

    Access::requestFilterComputation (*doomed);
    {
        std::unique_lock<std::mutex> hold (lock);
        ASSERT_TRUE (changed.wait_for (hold, std::chrono::seconds (30), [&] { return held == 1; }));
    }

    Access::requestFilterComputation (*doomed); // waits behind the running one

    // The design touches the processor's engine after the gate: the destructor must
    // not return before it ends (AddressSanitizer would see it on a freed processor).
    auto destroying = std::async (std::launch::async,
                                  [&]
                                  {
                                      doomed.reset();
                                      const std::lock_guard<std::mutex> hold (lock);
                                      finished = held;
                                  });

    EXPECT_EQ (destroying.wait_for (std::chrono::milliseconds (200)), std::future_status::timeout)
        << "destroyed while its design was still running";

    {
        const std::lock_guard<std::mutex> hold (lock);
        open = true;
    }
    changed.notify_all();

    ASSERT_EQ (destroying.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    EXPECT_EQ (finished, 1) << "the waiting design ran after all";
}
} // namespace
