#pragma once

// A small VST 2.4 host for tests: it loads the built plug-in with dlopen and
// drives it through the effect record and dispatcher exactly as a Linux DAW
// does, recording every call the plug-in makes back to the host.

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testhost
{
/** One call of the plug-in into the host. */
struct HostEvent
{
    int opcode;
    int index;
    std::intptr_t value;
    float opt;
};

/** Path of the built plug-in (set by the build). */
std::string pluginPath();

/** A state chunk holding this text as the framework lays it out: the magic, the
    text's length (32 bits, little-endian), the text and a zero byte. */
std::vector<std::uint8_t> chunkOf (const std::string& text);

/** X11 errors the host's own handler has seen (a bare Xvfb raises harmless ones). */
int xErrorCount();

/** One plug-in instance inside the test host. */
class PluginInstance
{
public:
    /** Loads the library (once per process) and creates an instance; fails the
        calling test if the plug-in cannot be created. Sends effOpen. */
    explicit PluginInstance (const std::string& path = pluginPath());
    ~PluginInstance();

    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;

    AEffect& effect() { return *aeffect; }

    std::intptr_t dispatch (int opcode, int index = 0, std::intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    /** Sets the rate and block size and switches the plug-in on, as a DAW starting playback. */
    void start (double sampleRate, int blockSize);
    void suspend();
    void resume();

    /** Processes one block in place through processReplacing (separate in/out buffers). */
    void process (std::vector<float>& left, std::vector<float>& right);
    void process (float* left, float* right, int numSamples);

    /** Feeds a unit impulse at sample 0 on both channels, then silence, in blocks
        of blockSize; returns the left output, at least length samples (whole blocks). */
    std::vector<float> impulseResponse (int blockSize, int length);

    /** Runs silent blocks until the plug-in processes one (its shelving leaves a
        tiny non-zero trace on silence, an unprocessed block stays exactly zero).
        Returns the number of blocks it took; fails the test after maxBlocks. */
    int runUntilProcessing (int blockSize, int maxBlocks = 200);

    float getParameter (int index);
    void setParameter (int index, float value);
    std::string parameterText (int index);
    std::string parameterName (int index);
    std::string parameterLabel (int index);
    bool setParameterFromText (int index, const std::string& text);

    std::vector<std::uint8_t> getChunk (bool program = false);
    void setChunk (const std::vector<std::uint8_t>& bytes, bool program = false);

    /** The calls the plug-in made back to the host, in order. */
    std::vector<HostEvent> events() const;
    void clearEvents();

    /** Waits (bounded) until an event matches; pumps editor idle while an editor is open. */
    bool waitForEvent (const std::function<bool (const HostEvent&)>& matches,
                       std::chrono::milliseconds timeout = std::chrono::seconds (5));

    /** Opens the editor in a real X11 parent window. */
    bool openEditor();
    void closeEditor();
    bool isEditorOpen() const { return parentWindow != 0; }

    /** Sends effEditIdle about every 20 ms for the given time, as a host's GUI thread does. */
    void idleFor (std::chrono::milliseconds duration);

    /** The parent window's pixels as 0xRRGGBB, row by row (width * height). */
    std::vector<std::uint32_t> screenshot (int& width, int& height);

    static std::intptr_t hostCallback (AEffect* effect, int opcode, int index, std::intptr_t value, void* ptr,
                                       float opt);

    /** Sends effClose at once, in whatever state the instance is (switched on,
        window open), then removes the host's own window; the instance is gone. */
    void closeAsIs();

private:
    void record (int opcode, int index, std::intptr_t value, float opt);

    AEffect* aeffect = nullptr;
    double sampleRate = 44100.0;
    int blockSize = 512;

    mutable std::mutex eventLock;
    std::vector<HostEvent> recorded;

    void* xDisplay = nullptr; // X11 Display*, kept opaque so tests need no X headers
    unsigned long parentWindow = 0;
};

/** Feeds both instances the same noise blocks (distinct buffers) until they
    give the same audio, bit for bit and changed from its input, for
    blocksInARow blocks in a row: both have their filters designed, and from
    then on the same calls give the same audio. False if they do not within
    the time limit. */
bool settleInStep (PluginInstance& a, PluginInstance& b, int blockSize, int blocksInARow = 4,
                   std::chrono::milliseconds limit = std::chrono::seconds (20));
} // namespace testhost
