#include "Images.h"

namespace
{
// Generated at build time from background.png (make_background.py makes the picture).
const unsigned char backgroundPngData[] = {
#include "background_png.inc"
};
} // namespace

void Images::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff323e44)); }

void Images::resized() {}

const char* Images::background_png = reinterpret_cast<const char*> (backgroundPngData);
const int Images::background_pngSize = static_cast<int> (sizeof (backgroundPngData));
