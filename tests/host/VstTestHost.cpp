/*
 * Loads the plug-in library with dlopen once per path, creates an effect through VSTPluginMain and
 * answers its callbacks, recording each into the PluginInstance that owns the effect.
 * PluginInstance drives the dispatcher for switching on and off, processing, parameters, chunks
 * and an X11 editor window; its constructor sends effOpen and its destructor switches off and
 * sends effClose. Callbacks are routed by AEffect pointer through a global list guarded by a
 * mutex, with a thread_local fallback for those made inside VSTPluginMain before the pointer
 * exists. settleInStep feeds two instances the same noise until their outputs agree for several
 * blocks in a row.
 */
#include "VstTestHost.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace testhost
{
namespace
{
using PluginMain = AEffect* (*) (std::intptr_t (*) (AEffect*, int, int, std::intptr_t, void*, float));

// Atomic because the handler can run on any thread that makes X calls, and tests read the count
// from their own.
std::atomic<int> xErrors{0};

int recordXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

// Like a real host: threads for X before anything else, and an error handler
// that records instead of ending the process.
struct XSetup
{
    XSetup()
    {
        XInitThreads();
        XSetErrorHandler (recordXError);
    }
};

// A function-local static, so XInitThreads and the handler are set once, on the first
// PluginInstance construction, before that instance makes any X call.
XSetup& xSetup()
{
    static XSetup setup;
    return setup;
}

// Handles are cached by path and never closed, so each library loads once for the whole process; a
// failed dlopen is not cached, so a later call tries again.
void* loadLibrary (const std::string& path)
{
    static std::mutex lock;
    static std::vector<std::pair<std::string, void*>> loaded;

    std::lock_guard<std::mutex> hold (lock);

    for (auto& [loadedPath, handle] : loaded)
        if (loadedPath == path)
            return handle;

    // RTLD_NOW resolves every symbol at load, so unresolved ones fail here; RTLD_LOCAL keeps the
    // plug-in's symbols out of the global namespace.
    auto* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        ADD_FAILURE() << "dlopen failed: " << dlerror();
    else
        loaded.emplace_back (path, handle);

    return handle;
}

// The instance being created: its first callbacks arrive before the effect exists.
thread_local PluginInstance* instanceBeingCreated = nullptr;

std::mutex instancesLock;
std::vector<std::pair<AEffect*, PluginInstance*>> liveInstances;

// An effect not in the list, including the null effect passed during creation, falls back to the
// instance this thread is creating, which may itself be null.
PluginInstance* findInstance (AEffect* effect)
{
    std::lock_guard<std::mutex> hold (instancesLock);

    for (auto& [e, instance] : liveInstances)
        if (e == effect)
            return instance;

    return instanceBeingCreated;
}
} // namespace

// PENDAR_PLUGIN_PATH is a macro that must be defined at build time.
std::string pluginPath() { return PENDAR_PLUGIN_PATH; }

// Builds a chunk from XML text: four fixed bytes, the length as 32-bit little-endian, the text,
// then a zero. The 19-character text <Params tilt="-1"/> gives 28 bytes, with length bytes 0x13 0
// 0 0.
std::vector<std::uint8_t> chunkOf (const std::string& text)
{
    const auto length = static_cast<std::uint32_t> (text.size());
    std::vector<std::uint8_t> chunk{0x56, 0x43, 0x32, 0x21};
    for (int i = 0; i < 4; ++i)
        chunk.push_back (static_cast<std::uint8_t> ((length >> (8 * i)) & 0xff));
    chunk.insert (chunk.end(), text.begin(), text.end());
    chunk.push_back (0);
    return chunk;
}

int xErrorCount() { return xErrors.load(); }

// Every callback is recorded before it is answered; rate and block size come from the instance's
// last start, or 44100 and 512 when no instance is found.
std::intptr_t PluginInstance::hostCallback (AEffect* effect, int opcode, int index, std::intptr_t value, void*,
                                            float opt)
{
    auto* instance = findInstance (effect);

    if (instance != nullptr)
        instance->record (opcode, index, value, opt);

    switch (opcode)
    {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetSampleRate:
        // The stored rate is truncated to a whole number, e.g. 44100.7 becomes 44100.
        return instance != nullptr ? static_cast<std::intptr_t> (instance->sampleRate) : 44100;
    case audioMasterGetBlockSize:
        return instance != nullptr ? instance->blockSize : 512;
    case audioMasterGetCurrentProcessLevel:
        return 0;
    default:
        return 0;
    }
}

PluginInstance::PluginInstance (const std::string& path)
{
    xSetup();
    auto* library = loadLibrary (path);

    if (library == nullptr)
        return;

    auto entry = reinterpret_cast<PluginMain> (dlsym (library, "VSTPluginMain"));

    if (entry == nullptr)
    {
        ADD_FAILURE() << "no VSTPluginMain";
        return;
    }

    // Set only around the entry call, so callbacks made inside VSTPluginMain reach this instance
    // through findInstance.
    instanceBeingCreated = this;
    aeffect = entry (hostCallback);
    instanceBeingCreated = nullptr;

    if (aeffect == nullptr)
    {
        ADD_FAILURE() << "VSTPluginMain returned no plug-in";
        return;
    }

    {
        std::lock_guard<std::mutex> hold (instancesLock);
        // From here on callbacks find this instance by its effect pointer.
        liveInstances.emplace_back (aeffect, this);
    }

    dispatch (effOpen);
}

PluginInstance::~PluginInstance()
{
    if (aeffect == nullptr)
        return;

    // The editor is closed before switch-off and effClose, and the display only after effClose;
    // deregistering comes last, so callbacks made while closing are still recorded.
    if (isEditorOpen())
        closeEditor();

    dispatch (effMainsChanged, 0, 0);
    dispatch (effClose);

    if (xDisplay != nullptr)
        XCloseDisplay (static_cast<Display*> (xDisplay));

    std::lock_guard<std::mutex> hold (instancesLock);

    for (auto it = liveInstances.begin(); it != liveInstances.end(); ++it)
    {
        if (it->second == this)
        {
            liveInstances.erase (it);
            break;
        }
    }
}

std::intptr_t PluginInstance::dispatch (int opcode, int index, std::intptr_t value, void* ptr, float opt)
{
    // Requires a created effect; every other wrapper call goes through this or through aeffect
    // directly.
    return aeffect->dispatcher (aeffect, opcode, index, value, ptr, opt);
}

void PluginInstance::start (double newSampleRate, int newBlockSize)
{
    // Stored first, so callbacks made during the dispatches below already answer with the new
    // values.
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    dispatch (effSetSampleRate, 0, 0, nullptr, static_cast<float> (sampleRate));
    dispatch (effSetBlockSize, 0, blockSize);
    dispatch (effMainsChanged, 0, 1);
}

void PluginInstance::suspend() { dispatch (effMainsChanged, 0, 0); }

void PluginInstance::resume() { dispatch (effMainsChanged, 0, 1); }

void PluginInstance::process (std::vector<float>& left, std::vector<float>& right)
{
    process (left.data(), right.data(), static_cast<int> (left.size()));
}

void PluginInstance::process (float* left, float* right, int numSamples)
{
    // Hosts hand separate input and output buffers, real ones even for an empty block.
    std::vector<float> inL (left, left + numSamples), inR (right, right + numSamples);
    // reserve(1) makes data() point to allocated storage even when numSamples is 0; the inputs are
    // copies, so the plug-in reads the original samples while overwriting left and right.
    inL.reserve (1);
    inR.reserve (1);
    float* inputs[] = {inL.data(), inR.data()};
    float* outputs[] = {left, right};
    aeffect->processReplacing (aeffect, inputs, outputs, numSamples);
}

std::vector<float> PluginInstance::impulseResponse (int size, int length)
{
    std::vector<float> response;
    std::vector<float> left (static_cast<size_t> (size)), right (left.size());

    // The impulse is at sample 0 of the first block on both channels; only the left output is
    // kept, and the length rounds up to whole blocks, e.g. size 512 with length 1000 gives 1024
    // samples.
    for (int start = 0; start < length; start += size)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        if (start == 0)
            left[0] = right[0] = 1.0f;

        process (left, right);
        response.insert (response.end(), left.begin(), left.end());
    }

    return response;
}

// Feeds silent blocks and returns the 1-based number of the first block with any non-zero output,
// or -1 with a recorded failure after maxBlocks.
int PluginInstance::runUntilProcessing (int size, int maxBlocks)
{
    std::vector<float> left (static_cast<size_t> (size)), right (static_cast<size_t> (size));

    for (int block = 1; block <= maxBlocks; ++block)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        process (left, right);

        for (size_t i = 0; i < left.size(); ++i)
            if (left[i] != 0.0f || right[i] != 0.0f)
                return block;

        // A design a block asks for runs on the plug-in's design thread, in its own time.
        if (isEditorOpen())
            idleFor (std::chrono::milliseconds (20));
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ADD_FAILURE() << "the plug-in processed no block within " << maxBlocks << " blocks";
    return -1;
}

float PluginInstance::getParameter (int index) { return aeffect->getParameter (aeffect, index); }

void PluginInstance::setParameter (int index, float value) { aeffect->setParameter (aeffect, index, value); }

std::string PluginInstance::parameterText (int index)
{
    // Zeroed, so a plug-in that writes nothing yields an empty string.
    char text[256] = {};
    dispatch (effGetParamDisplay, index, 0, text);
    return text;
}

std::string PluginInstance::parameterName (int index)
{
    char text[256] = {};
    dispatch (effGetParamName, index, 0, text);
    return text;
}

std::string PluginInstance::parameterLabel (int index)
{
    char text[256] = {};
    dispatch (effGetParamLabel, index, 0, text);
    return text;
}

bool PluginInstance::setParameterFromText (int index, const std::string& text)
{
    // Copied because effString2Parameter takes a non-const pointer; a non-zero reply counts as
    // success.
    std::string copy = text;
    return dispatch (effString2Parameter, index, 0, copy.data()) != 0;
}

std::vector<std::uint8_t> PluginInstance::getChunk (bool program)
{
    void* data = nullptr;
    const auto size = dispatch (effGetChunk, program ? 1 : 0, 0, &data);

    // A null pointer or a size of zero or less gives an empty vector; otherwise the bytes are
    // copied out of the plug-in's buffer.
    if (data == nullptr || size <= 0)
        return {};

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    return {bytes, bytes + size};
}

void PluginInstance::setChunk (const std::vector<std::uint8_t>& bytes, bool program)
{
    auto copy = bytes;
    // The size goes in value and the data in ptr; an empty vector is sent as null with size 0.
    dispatch (effSetChunk, program ? 1 : 0, static_cast<std::intptr_t> (copy.size()),
              copy.empty() ? nullptr : copy.data());
}

void PluginInstance::record (int opcode, int index, std::intptr_t value, float opt)
{
    // eventLock guards recorded, since callbacks can come from threads other than the test's.
    std::lock_guard<std::mutex> hold (eventLock);
    recorded.push_back ({opcode, index, value, opt});
}

std::vector<HostEvent> PluginInstance::events() const
{
    std::lock_guard<std::mutex> hold (eventLock);
    // Returns a copy, so callers can iterate without holding the lock.
    return recorded;
}

void PluginInstance::clearEvents()
{
    std::lock_guard<std::mutex> hold (eventLock);
    recorded.clear();
}

bool PluginInstance::waitForEvent (const std::function<bool (const HostEvent&)>& matches,
                                   std::chrono::milliseconds timeout)
{
    // Every round scans all recorded events, so ones recorded before the call match too; the
    // deadline is checked after the scan, so at least one scan always happens.
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    for (;;)
    {
        for (const auto& event : events())
            if (matches (event))
                return true;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        if (isEditorOpen())
            idleFor (std::chrono::milliseconds (20));
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

namespace
{
Display* asDisplay (void* display) { return static_cast<Display*> (display); }
} // namespace

bool PluginInstance::openEditor()
{
    // The display is opened once per instance and kept until the destructor or closeAsIs.
    if (xDisplay == nullptr)
        xDisplay = XOpenDisplay (nullptr);

    auto* x = asDisplay (xDisplay);

    if (x == nullptr)
    {
        ADD_FAILURE() << "no X display (run under xvfb-run)";
        return false;
    }

    ERect* rect = nullptr;
    dispatch (effEditGetRect, 0, 0, &rect);
    // Without a rectangle from the plug-in the window is 700 by 193 pixels.
    const int width = rect != nullptr ? rect->right - rect->left : 700;
    const int height = rect != nullptr ? rect->bottom - rect->top : 193;

    const int screen = DefaultScreen (x);
    parentWindow =
        XCreateSimpleWindow (x, RootWindow (x, screen), 0, 0, static_cast<unsigned> (width),
                             static_cast<unsigned> (height), 0, BlackPixel (x, screen), BlackPixel (x, screen));
    XMapWindow (x, parentWindow);
    // XSync makes sure the window exists on the server before its id is handed to effEditOpen; 100
    // ms of idling then lets the editor draw.
    XSync (x, False);

    const auto opened = dispatch (effEditOpen, 0, 0, reinterpret_cast<void*> (parentWindow));
    idleFor (std::chrono::milliseconds (100));
    return opened != 0;
}

void PluginInstance::closeEditor()
{
    // Does nothing without a window; effEditClose goes before the parent window is destroyed, and
    // the display stays open.
    if (parentWindow == 0)
        return;

    dispatch (effEditClose);
    XDestroyWindow (asDisplay (xDisplay), parentWindow);
    XSync (asDisplay (xDisplay), False);
    parentWindow = 0;
}

void PluginInstance::idleFor (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;

    // At least one effEditIdle is always sent, then one every 20 ms, e.g. about five for 100 ms.
    do
    {
        dispatch (effEditIdle);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    } while (std::chrono::steady_clock::now() < end);
}

// width and height are set from the window even when XGetImage fails and an empty vector is
// returned; pixels run row by row from the top left, masked to their low 24 bits.
std::vector<std::uint32_t> PluginInstance::screenshot (int& width, int& height)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes (asDisplay (xDisplay), parentWindow, &attributes);
    width = attributes.width;
    height = attributes.height;

    std::vector<std::uint32_t> pixels;
    auto* image = XGetImage (asDisplay (xDisplay), parentWindow, 0, 0, static_cast<unsigned> (width),
                             static_cast<unsigned> (height), AllPlanes, ZPixmap);

    if (image == nullptr)
        return pixels;

    pixels.reserve (static_cast<size_t> (width * height));

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back (static_cast<std::uint32_t> (XGetPixel (image, x, y) & 0xffffff));

    XDestroyImage (image);
    return pixels;
}
void PluginInstance::closeAsIs()
{
    if (aeffect == nullptr)
        return;

    // Sends only effClose, with no editor close or switch-off, then takes the instance out of
    // callback routing.
    dispatch (effClose);

    {
        std::lock_guard<std::mutex> hold (instancesLock);

        for (auto it = liveInstances.begin(); it != liveInstances.end(); ++it)
        {
            if (it->second == this)
            {
                liveInstances.erase (it);
                break;
            }
        }
    }

    // With aeffect null the destructor returns at once, so the window and display are released
    // here instead.
    aeffect = nullptr;

    if (parentWindow != 0)
    {
        XDestroyWindow (asDisplay (xDisplay), parentWindow);
        XSync (asDisplay (xDisplay), False);
        parentWindow = 0;
    }

    if (xDisplay != nullptr)
    {
        XCloseDisplay (asDisplay (xDisplay));
        xDisplay = nullptr;
    }
}

bool settleInStep (PluginInstance& a, PluginInstance& b, int blockSize, int blocksInARow,
                   std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto size = static_cast<size_t> (blockSize);
    int agreeing = 0;

    // Seeds (1, 2), (3, 4) and so on give each block fresh noise; agreeing counts blocks in a row
    // and resets on any disagreement, and false is returned once the limit passes.
    for (unsigned seed = 1; agreeing < blocksInARow; seed += 2)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        const auto left = testsignals::noise (size, seed, 0.25f), right = testsignals::noise (size, seed + 1, 0.25f);
        auto leftA = left, rightA = right, leftB = left, rightB = right;
        a.process (leftA, rightA);
        b.process (leftB, rightB);

        // Outputs must match each other and differ from the input, so two instances both passing
        // the dry signal do not count as settled.
        const bool agree = leftA == leftB && rightA == rightB && leftA != left && rightA != right;
        agreeing = agree ? agreeing + 1 : 0;

        // Designs run on the plug-in's design thread, in their own time.
        if (!agree)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}
} // namespace testhost
