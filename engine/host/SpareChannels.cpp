// The entry guard's spare output channels and their making; SpareChannels.h says
// why the guard hands JUCE channels of its own.

#include "host/SpareChannels.h"

#include "dsp/TiltEngine.h"

#include <algorithm>
#include <new>

namespace sparechannels
{
bool engineCanHold (std::int64_t samples)
{
    return TiltEngine::fitsBlockSize (samples, TiltEngine::standardFirLength, 0);
}

void SpareChannels::clear()
{
    for (auto* channels : {spare, scratch})
        for (int i = 0; i < maxChannels; ++i)
            channels[i].reset();

    capacity = 0;
}

bool SpareChannels::make (int samples)
{
    if (samples <= capacity)
        return true;

    clear();

    for (auto* channels : {spare, scratch})
    {
        for (int i = 0; i < maxChannels; ++i)
        {
            channels[i].reset (new (std::nothrow) float[static_cast<size_t> (samples)]);

            if (channels[i] == nullptr)
            {
                clear();
                return false;
            }
        }
    }

    capacity = samples;
    return true;
}

void SpareChannels::makeForAnnouncedSize (int announced)
{
    if (engineCanHold (announced))
        make (std::max (announced, spareFloor));
}
} // namespace sparechannels
