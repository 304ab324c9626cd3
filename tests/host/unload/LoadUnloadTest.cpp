// Hosts that unload a plug-in's library when its last instance goes, and
// scanners that load many plug-ins in one process, call dlclose on the library
// and dlopen it again later. Each load and unload must leave the host as it
// was: no heap that grows with the number of loads, and no code the host's
// later fork or a thread's exit would call into gone.
//
// Each test needs a process in which the library has never been loaded (ctest
// runs each on its own). This program loads the library only by dlopen and
// links none of the libraries the plug-in uses (FFTW), as a real host.

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PENDAR_SANITIZER_HEAP 1
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC ships no header for the sanitizer allocator's interface; its runtimes export the call.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#else
#include <malloc.h>
#endif

namespace
{
using HostCallback = std::intptr_t (*) (AEffect*, int, int, std::intptr_t, void*, float);
using PluginMain = AEffect* (*) (HostCallback);

const char* const pluginPath = PENDAR_PLUGIN_PATH;

std::intptr_t minimalHost (AEffect*, int opcode, int, std::intptr_t, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

bool libraryIsLoaded()
{
    auto* handle = dlopen (pluginPath, RTLD_NOW | RTLD_NOLOAD);

    if (handle == nullptr)
        return false;

    dlclose (handle);
    return true;
}

/** Bytes of heap the process has in use (the sanitizer's own count in its builds). */
std::size_t heapInUse()
{
#ifdef PENDAR_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::intptr_t dispatch (AEffect* effect, int opcode, int index = 0, std::intptr_t value = 0, float opt = 0.0f)
{
    return effect->dispatcher (effect, opcode, index, value, nullptr, opt);
}

/** Switches the instance on and feeds it blocks until it filters one, so that
    its engine, its design thread and FFTW have all run. */
void playUntilFiltered (AEffect* effect)
{
    constexpr int blockSize = 256;

    dispatch (effect, effSetSampleRate, 0, 0, 48000.0f);
    dispatch (effect, effSetBlockSize, 0, blockSize);
    dispatch (effect, effMainsChanged, 0, 1);

    bool filtered = false;

    for (int block = 0; block < 400 && !filtered; ++block)
    {
        // Its shelving leaves a tiny trace on silence; a block it did not filter stays silent.
        std::vector<float> inL (blockSize), inR (blockSize), outL (blockSize), outR (blockSize);
        float* inputs[] = {inL.data(), inR.data()};
        float* outputs[] = {outL.data(), outR.data()};
        effect->processReplacing (effect, inputs, outputs, blockSize);

        for (int i = 0; i < blockSize; ++i)
            filtered = filtered || outL[static_cast<size_t> (i)] != 0.0f || outR[static_cast<size_t> (i)] != 0.0f;

        // The design a block asks for runs on the plug-in's design thread.
        if (!filtered)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    EXPECT_TRUE (filtered) << "the plug-in filtered no block";
    dispatch (effect, effMainsChanged, 0, 0);
}

/** dlopen, VSTPluginMain, effOpen, optionally playback, effClose, dlclose. */
void loadUseAndUnload (bool play)
{
    auto* library = dlopen (pluginPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();

    auto entry = reinterpret_cast<PluginMain> (dlsym (library, "VSTPluginMain"));
    ASSERT_NE (entry, nullptr);

    auto* effect = entry (minimalHost);
    ASSERT_NE (effect, nullptr);

    dispatch (effect, effOpen);

    if (play)
        playUntilFiltered (effect);

    dispatch (effect, effClose);
    EXPECT_EQ (dlclose (library), 0) << dlerror();
}

TEST (LoadUnload, RepeatedLoadsKeepTheHeapFlat)
{
    ASSERT_FALSE (libraryIsLoaded()) << "run each test in a process of its own";

    constexpr int cycles = 300;
    constexpr std::size_t allowedGrowth = 4 << 20;

    // The first load makes what lives for the process; later ones must add nothing.
    loadUseAndUnload (false);
    const auto afterFirst = heapInUse();

    for (int cycle = 1; cycle < cycles && !testing::Test::HasFailure(); ++cycle)
        loadUseAndUnload (false);

    const auto atEnd = heapInUse();
    RecordProperty ("heapAfterFirstLoad", std::to_string (afterFirst));
    RecordProperty ("heapAfterLastLoad", std::to_string (atEnd));

    EXPECT_LT (atEnd, afterFirst + allowedGrowth) << "heap in use: " << afterFirst << " bytes after the first of "
                                                  << cycles << " loads, " << atEnd << " after the last";
}

TEST (LoadUnload, HostForksAfterAnUnload)
{
    ASSERT_FALSE (libraryIsLoaded()) << "run each test in a process of its own";

    loadUseAndUnload (true);

    const auto child = fork();
    ASSERT_GE (child, 0);

    if (child == 0)
        _exit (getpid() > 0 ? 0 : 1);

    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "child status " << status;
}

TEST (LoadUnload, HostThreadExitsAfterItUnloaded)
{
    ASSERT_FALSE (libraryIsLoaded()) << "run each test in a process of its own";

    // The thread loads, plays and unloads the library, then ends: its
    // thread-local state's destructors run after the dlclose.
    std::thread host ([] { loadUseAndUnload (true); });
    host.join();

    // And the host goes on loading it from another thread.
    loadUseAndUnload (true);
}
} // namespace
