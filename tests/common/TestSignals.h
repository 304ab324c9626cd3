#pragma once

// Signals and measurements shared by the tests and benchmarks.

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace testsignals
{
/** Uniform white noise in [-amplitude, amplitude), the same for the same seed. */
inline std::vector<float> noise (std::size_t length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> sample (-amplitude, amplitude);
    std::vector<float> values (length);

    for (auto& v : values)
        v = sample (random);

    return values;
}

/** 20 log10 |H(f)| of an impulse response, by direct evaluation of its transform in double. */
inline double magnitudeDb (const std::vector<float>& response, double sampleRate, double frequencyHz)
{
    const double w = 2.0 * M_PI * frequencyHz / sampleRate;
    double re = 0.0, im = 0.0;

    for (std::size_t k = 0; k < response.size(); ++k)
    {
        const double phase = w * static_cast<double> (k);
        re += static_cast<double> (response[k]) * std::cos (phase);
        im -= static_cast<double> (response[k]) * std::sin (phase);
    }

    return 20.0 * std::log10 (std::hypot (re, im));
}
} // namespace testsignals
