/*
    Pendar: tilt FIR design. See TiltDesign.h.
*/

#include "dsp/TiltDesign.h"

#include <cmath>
#include <cstddef>

void fillTiltMagnitude (std::complex<float>* dst, int fftSize, double sampleRate, float slope, double pivotHz)
{
    // No rate yet (zero, negative, or NaN): write nothing, not even bin 0.
    if (!(sampleRate > 0.0))
        return;

    const int h = fftSize / 2;

    // Bin spacing as half the rate over h bins; for a power-of-two N it equals sr / N.
    const double binHz = (sampleRate * 0.5) / (static_cast<double> (h + 1) - 1.0);

    const double s = static_cast<double> (slope);
    const double l2 = std::log10 (2.0);
    const double q = (std::log10 (pivotHz) / l2) * s;

    for (int k = 1; k <= h; ++k)
    {
        double a = std::log10 (static_cast<double> (k) * binHz);
        a = (a / l2) * s - q;
        a = a / 20.0;
        const double g = std::pow (10.0, a);
        dst[k] = std::complex<float> (static_cast<float> (g), 0.0f);
    }

    // The 0 Hz bin takes the value of the lowest non-zero bin.
    if (h >= 1)
        dst[0] = dst[1];
}

void rotateImpulse (float* dst, const float* src, int n, int shift)
{
    // (i + n - shift) mod n for 0 <= shift <= n, formed without the sum i + n,
    // which could overflow an int for very large n.
    for (int i = 0; i < n; ++i)
    {
        int j = i - shift;
        if (j < 0)
            j += n;
        dst[i] = src[j];
    }
}

double besselI0 (double x)
{
    const double y = (x * 0.5) * (x * 0.5);
    double sum = 1.0;
    double power = 1.0;
    double factorial = 1.0;

    for (int k = 1; k < kBesselTerms; ++k)
    {
        power = power * y;
        factorial = factorial * static_cast<double> (k);
        sum = sum + power / (factorial * factorial);
    }

    return sum;
}

std::vector<double> makeKaiserWindow (int n, double alpha)
{
    const double beta = alpha * kKaiserBeta;
    const double c = static_cast<double> (n - 1) * 0.5;
    const double d = besselI0 (beta);

    if (n <= 0) // outside the contract (n >= 2); an empty window rather than a huge allocation
        return {};

    std::vector<double> w (static_cast<std::size_t> (n));

    for (int i = 0; i < n; ++i)
    {
        const double t = (static_cast<double> (i) - c) / c;
        w[static_cast<std::size_t> (i)] = besselI0 (std::sqrt (1.0 - t * t) * beta) / d;
    }

    return w;
}

void applyKaiserWindow (float* x, int total, int length)
{
    const std::vector<double> w = makeKaiserWindow (length, 1.0);

    for (int i = 0; i < length; ++i)
        x[i] = static_cast<float> (w[static_cast<std::size_t> (i)]) * x[i];

    for (int i = length > 0 ? length : 0; i < total; ++i)
        x[i] = 0.0f;
}
