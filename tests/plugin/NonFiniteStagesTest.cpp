// The stages and the window with values that are not numbers: the tilt stage at a steady 0
// whatever its wet arrays hold, the corners the shelves are designed with, and the poll that
// never hands a slider a NaN or an infinity.

#include "EditorTestHelpers.h"
#include "TestSignals.h"
#include "dsp/ShelvingStage.h"
#include "dsp/TiltEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST (NonFiniteTiltStage, ASteadyTiltOfZeroPassesTheInputWhateverTheWetArraysHold)
{
    constexpr int n = 512;
    constexpr int latency = 3249;

    for (const bool linear : {false, true})
    {
        SCOPED_TRACE (linear ? "linear phase" : "minimum phase");
        TiltEngine engine;
        engine.prepareBuffers (n);
        std::atomic<double> designedRate{0.0};
        engine.runDesign ([] { return 44100.0; }, designedRate);
        const std::atomic<float> linPhase{linear ? 1.0f : 0.0f};
        engine.lastTilt = 0.5;

        // The tilt moves to 0 in the block that holds a NaN: both wet arrays take it.
        std::vector<float> input;
        for (int block = 0; block < 20; ++block)
        {
            auto left = testsignals::noise (n, static_cast<unsigned> (2 * block + 1));
            auto right = testsignals::noise (n, static_cast<unsigned> (2 * block + 2));
            if (block == 0)
                left[10] = kNaNf;
            input.insert (input.end(), left.begin(), left.end());
            float* channels[] = {left.data(), right.data()};
            engine.processTilt (channels, 2, n, 0.0, linPhase);

            if (block == 0)
                continue;

            // From then on the dry signal itself (in linear phase the input 3249 samples late).
            for (int i = 0; i < n; ++i)
            {
                const int at = block * n + i - (linear ? latency : 0);
                if (at < (linear ? n : 0))
                    continue; // still the dry line of the first block
                ASSERT_EQ (left[static_cast<size_t> (i)], input[static_cast<size_t> (at)])
                    << "block " << block << " sample " << i;
            }
        }
    }
}

TEST (NonFiniteShelves, TheDesignCornerStaysInsideTheBand)
{
    constexpr double rate = 44100.0;
    const double lowest = rate * minimumCornerRatio;
    const double highest = rate * maximumCornerRatio;
    ASSERT_GT (lowest, 0.0);
    ASSERT_LT (highest, rate / 2.0);

    struct Case
    {
        double corner, designed;
    };
    const Case cases[] = {
        {150.0, 150.0},     {4500.0, 4500.0},   {lowest, lowest},   {highest, highest},
        {22050.0, highest}, {30000.0, highest}, {1.0e300, highest}, {0.0, lowest},
        {-100.0, lowest},   {1.0e-30, lowest},  {kNaN, lowest},     {-std::numeric_limits<double>::infinity(), lowest},
    };

    for (const auto& c : cases)
        EXPECT_EQ (shelfDesignCorner (c.corner, rate), c.designed) << c.corner;
}

TEST (NonFiniteShelves, AStateThatIsNoLongerFiniteStartsTheNextBlockFromZero)
{
    std::atomic<float> bypass{0.0f}, low{3.0f}, high{-2.0f}, lowFreq{150.0f}, highFreq{4500.0f};
    const ShelfParameters params{bypass, low, high, lowFreq, highFreq};
    Biquad shelves[4], fresh[4];
    SmoothedGain gains[2][2], freshGains[2][2];

    for (auto* set : {&shelves, &fresh})
        configureShelves (*set, 150.0, 3.0, 4500.0, -2.0, 44100.0);
    for (auto* records : {&gains, &freshGains})
        for (int band = 0; band < 2; ++band)
            for (auto& r : (*records)[band])
                r.current = r.target = band == 0 ? 3.0f : -2.0f;

    auto run =
        [&params] (Biquad (&set)[4], SmoothedGain (&records)[2][2], std::vector<float> left, std::vector<float> right)
    {
        float* channels[] = {left.data(), right.data()};
        processShelves (set, records, channels, 2, static_cast<int> (left.size()), params);
        return std::make_pair (left, right);
    };

    auto poisoned = testsignals::noise (256, 1);
    poisoned[7] = kInff;
    run (shelves, gains, poisoned, testsignals::noise (256, 2));

    for (const int left : {0, 2})
    {
        EXPECT_EQ (shelves[left].s1, 0.0);
        EXPECT_EQ (shelves[left].s2, 0.0);
    }

    // The next block is the same as through sections that never saw the infinity
    // (the right channel's sections kept their finite state).
    fresh[1] = shelves[1];
    fresh[3] = shelves[3];
    const auto next = run (shelves, gains, testsignals::noise (256, 3), testsignals::noise (256, 4));
    const auto expected = run (fresh, freshGains, testsignals::noise (256, 3), testsignals::noise (256, 4));
    EXPECT_EQ (next.first, expected.first);
    EXPECT_EQ (next.second, expected.second);
}

using editortest::EditorTest;

TEST_F (EditorTest, PollShowsTheDefaultForAValueThatIsNotANumber)
{
    struct Case
    {
        int index;
        const char* defaultText;
    };
    const Case cases[] = {{0, "0.00"},    {3, "0.00 dB"},  {4, "0.00 dB"},
                          {5, "0.00 dB"}, {6, "150.0 Hz"}, {7, "4500.0 Hz"}};

    openEditor();
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    for (const auto& c : cases)
        for (const float value : {kNaNf, kInff, -kInff})
        {
            SCOPED_TRACE (testing::Message() << "index " << c.index << " value " << value);
            auto& knob = child<juce::Slider> (editortest::controlRows[c.index]);
            knob.setValue (knob.getMinimum() + 0.25 * (knob.getMaximum() - knob.getMinimum()),
                           juce::dontSendNotification);

            hostSets (c.index, value);
            editor->timerCallback();

            EXPECT_TRUE (std::isfinite (knob.getValue()));
            EXPECT_EQ (editortest::boxText (knob), c.defaultText);
            EXPECT_TRUE (host.events.empty());

            // The window paints with it (an overflow here is undefined behaviour the sanitizer build reports).
            juce::Graphics g (image);
            editor->paintEntireComponent (g, true);

            hostSets (c.index, processor.getParameters()[c.index]->getDefaultValue());
        }
}
} // namespace
