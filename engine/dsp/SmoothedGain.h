// Pendar - ramp record of one shelf gain of one channel.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/**
    The per-block linear ramp of one shelf gain of one channel, all in dB.
    The processor holds four, indexed [band][channel] (band 0 low shelf, band 1 high shelf).
*/
struct SmoothedGain
{
    float target = 0.0f;    // gain to reach by the end of the block (the parameter, or 0 under soft bypass)
    float current = 0.0f;   // gain at the start of the block (the previous block's target)
    float value = 0.0f;     // gain applied to the latest processed sample
    double increment = 0.0; // change of the gain per sample during the block
};
