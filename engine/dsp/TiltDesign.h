/*
    Pendar: tilt FIR design.

    The operations of the frequency-sampling design of the tilt filters: the target
    magnitude, the circular shift that centres the zero-phase impulse at tap 3249,
    and the Kaiser window (with its Bessel function) that cuts it to 6500 taps.
    Plain free functions on plain arrays; they know nothing of the host or of the
    processor, which calls them inside a design run.

    Every computation keeps the design's arithmetic, precision and order of
    operations exactly: magnitudes, window values and the Bessel series in double,
    the stored magnitude, impulse and FIR in 32-bit float.
*/

#pragma once

#include <complex>
#include <vector>

/** Pivot of the tilt: the frequency at which both slopes pass through 0 dB (Hz). */
constexpr double kTiltPivotHz = 1300.0;

/** Kaiser beta for alpha = 1 (3.141, deliberately not pi). */
constexpr double kKaiserBeta = 3.141;

/** Terms of the truncated I0 series: k = 0 .. kBesselTerms - 1, no convergence test. */
constexpr int kBesselTerms = 20;

/** Writes the tilt's target magnitude into dst[0 .. fftSize/2] (fftSize/2 + 1 bins).

    Bin k (1 <= k <= fftSize/2) stands for k * sampleRate / fftSize Hz and gets
    g = 10^((slope * log2(f / pivotHz)) / 20), rounded to float, imaginary part 0;
    bin 0 then takes bin 1's value. slope is in dB per octave (-1 falling, +1 rising).

    When sampleRate is not greater than 0 (zero, negative or NaN) nothing at all is
    written and dst keeps what it held.

    This is the body of PendarAudioProcessor::designTiltMagnitude, which passes its
    getSampleRate() and fftSize.
*/
void fillTiltMagnitude (std::complex<float>* dst, int fftSize, double sampleRate, float slope, double pivotHz);

/** Circular shift: dst[i] = src[(i + n - shift) mod n] for i = 0 .. n - 1.
    Requires 0 <= shift <= n; dst and src must be distinct arrays. Values are copied
    unchanged. With n = N and shift 3249, src[0] lands at dst[3249].
*/
void rotateImpulse (float* dst, const float* src, int n, int shift);

/** Multiplies x[0 .. length) by the Kaiser window makeKaiserWindow (length, 1.0),
    each window value rounded to float and the product formed in float, then sets
    x[length .. total) to 0. Requires 2 <= length <= total. Allocates a temporary
    array of length doubles: design-time only, never on the audio path.
*/
void applyKaiserWindow (float* x, int total, int length);

/** The n-point Kaiser window with beta = alpha * 3.141, centred at (n - 1) * 0.5:
    w[i] = I0 (beta * sqrt (1 - t^2)) / I0 (beta), t = (i - c) / c.
    Exactly symmetric; requires n >= 2.
*/
std::vector<double> makeKaiserWindow (int n, double alpha);

/** Zeroth-order modified Bessel function of the first kind, by the first 20 terms
    of the series sum ((x/2)^2)^k / (k!)^2, added in increasing k, in double.
*/
double besselI0 (double x);
