#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Owns the editor's embedded background picture.

    The bytes are background.png, compiled into the library so the plug-in
    reads no files. No instance is ever made; the component only gives the
    resource a home.
*/
class Images : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The PNG file's bytes and their count. */
    static const char* background_png;
    static const int background_pngSize;
};
