// The whole plug-in under a host's load: several instances in this process and
// more in a second one, each on its own audio thread, with odd block sizes,
// sample-rate changes, automation far outside the knobs' ranges, chunk saves
// and loads, editors, instances coming and going, and a process that dies
// while it holds the cross-instance buffer lock.

#include "VstTestHost.h"
#include "Watchdog.h"
#include "host/NamedLock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PENDAR_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PENDAR_STRESS_SANITIZED 1
#endif
#endif

namespace
{
using namespace std::chrono_literals;
using testhost::PluginInstance;
using Clock = std::chrono::steady_clock;

// Sanitizer builds run several times slower: a shorter run keeps CI bounded.
#ifdef PENDAR_STRESS_SANITIZED
constexpr int parentSeconds = 16;
constexpr int childSeconds = 12;
#else
constexpr int parentSeconds = 36;
constexpr int childSeconds = 28;
#endif

// The child tests run only when the parent starts them with this variable set.
constexpr const char* childVariable = "PENDAR_STRESS_CHILD";
constexpr const char* lockHeldNotice = "PENDAR-LOCK-HELD";
constexpr const char* figuresTag = "PENDAR-STRESS-FIGURES";

// Every wait of the harness ends after this; a slower step is a failure.
constexpr auto boundedWait = 30s;

constexpr std::array<double, 3> sampleRates{44100.0, 48000.0, 96000.0};
constexpr std::array<int, 5> startedBlockSizes{64, 128, 256, 512, 1024};

struct Figures
{
    std::atomic<long> instances{0}, blocks{0}, checkedBlocks{0}, parameterChanges{0}, chunkSaves{0}, chunkLoads{0},
        editorOpens{0}, rateChanges{0}, nonFinite{0};

    std::string line() const
    {
        std::ostringstream out;
        out << instances << ' ' << blocks << ' ' << checkedBlocks << ' ' << parameterChanges << ' ' << chunkSaves << ' '
            << chunkLoads << ' ' << editorOpens << ' ' << rateChanges << ' ' << nonFinite;
        return out.str();
    }
};

void printFigures (const char* who, long instances, long blocks, long checked, long changes, long saves, long loads,
                   long editors, long rates)
{
    std::printf ("[ STRESS   ] %s: instances %ld, blocks processed %ld (finite-checked %ld), parameter changes %ld, "
                 "chunk saves %ld, chunk loads %ld, editor opens %ld, sample-rate changes %ld\n",
                 who, instances, blocks, checked, changes, saves, loads, editors, rates);
    std::fflush (stdout);
}

/** One instance place: its own audio thread, and a gate that the GUI thread
    closes (waiting for every user to leave) before it changes the rate of the
    instance or replaces it. */
struct Slot
{
    std::unique_ptr<PluginInstance> plugin; // replaced only while the gate is closed and unused
    int blockSize = 512;

    // Chosen per instance: only these are taken outside the knobs' ranges.
    std::atomic<bool> wild{false};
    // Set before an out-of-range value reaches the instance and kept for its life:
    // the shelves' state may keep what such values produced.
    std::atomic<bool> tainted{false};

    std::atomic<bool> closed{true};
    std::atomic<int> users{0};
    std::atomic<long> blocks{0};

    bool enter()
    {
        ++users;

        if (!closed.load())
            return true;

        --users;
        return false;
    }

    void leave() { --users; }

    void close()
    {
        closed = true;
        const auto deadline = Clock::now() + boundedWait;

        while (users.load() != 0)
        {
            if (Clock::now() > deadline)
            {
                std::fprintf (stderr, "stress: an instance stayed in use for %lld s\n",
                              static_cast<long long> (boundedWait.count()));
                std::abort(); // a thread is stuck inside the plug-in: fail, do not hang
            }

            std::this_thread::sleep_for (1ms);
        }
    }

    void open() { closed = false; }
};

class SlotUse
{
public:
    explicit SlotUse (Slot& s) : slot (s), entered (s.enter()) {}
    ~SlotUse()
    {
        if (entered)
            slot.leave();
    }
    SlotUse (const SlotUse&) = delete;
    SlotUse& operator= (const SlotUse&) = delete;
    explicit operator bool() const { return entered; }

private:
    Slot& slot;
    bool entered;
};

float inRangeValue (int index, std::mt19937& random)
{
    auto uniform = [&random] (float low, float high)
    { return std::uniform_real_distribution<float> (low, high) (random); };
    const bool atEnd = random() % 8 == 0;

    switch (index)
    {
    case 0:
        return atEnd ? (random() % 2 ? -1.0f : 1.0f) : uniform (-1.0f, 1.0f);
    case 1:
    case 2:
    {
        // The switches have no knob: any value is theirs, NaN meaning off.
        const float values[] = {0.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.4999f, std::nanf (""), 7.0f, -3.0f};
        return values[random() % std::size (values)];
    }
    case 3:
    case 4:
        return atEnd ? (random() % 2 ? -6.0f : 6.0f) : uniform (-6.0f, 6.0f);
    case 5:
        return atEnd ? (random() % 2 ? -3.0f : 3.0f) : uniform (-3.0f, 3.0f);
    case 6:
        return atEnd ? (random() % 2 ? 20.0f : 300.0f) : uniform (20.0f, 300.0f);
    default:
        return atEnd ? (random() % 2 ? 3000.0f : 15000.0f) : uniform (3000.0f, 15000.0f);
    }
}

float outOfRangeValue (int index, std::mt19937& random)
{
    const float huge = std::numeric_limits<float>::max();
    const float infinity = std::numeric_limits<float>::infinity();

    if (index == 1 || index == 2)
        return inRangeValue (index, random);

    // Negative and zero frequencies, frequencies above Nyquist, huge gains and tilts; no NaN.
    const float values[] = {-1.0f,   -10.0f, 0.0f,     1.5f,  5.0f, -40.0f,   40.0f,     400.0f,
                            -1.0e5f, 1.0e9f, 48000.0f, -huge, huge, infinity, -infinity, 1.0e-30f};
    return values[random() % std::size (values)];
}

bool allFinite (const std::vector<float>& samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite (samples[static_cast<size_t> (i)]))
            return false;

    return true;
}

using Midway = std::function<void (const std::vector<Slot>&)>;

/** Runs the load on `slotCount` instances for `seconds`, the calling thread
    acting as the host's GUI thread. `midway` runs once, on that thread, a third
    of the way in, while everything else keeps running. */
void runStress (int slotCount, int seconds, Figures& figures, const Midway& midway)
{
    std::vector<Slot> slots (static_cast<size_t> (slotCount));
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    std::string firstFailure;

    auto makeInstance = [&figures] (Slot& slot, std::mt19937& random)
    {
        slot.plugin = std::make_unique<PluginInstance>();
        ASSERT_NE (&slot.plugin->effect(), nullptr);
        slot.blockSize = startedBlockSizes[random() % startedBlockSizes.size()];
        slot.wild = random() % 2 == 0;
        slot.tainted = false;
        slot.plugin->start (sampleRates[random() % sampleRates.size()], slot.blockSize);
        ++figures.instances;
    };

    std::mt19937 guiRandom (static_cast<unsigned> (::getpid()));

    for (auto& slot : slots)
    {
        makeInstance (slot, guiRandom);
        slot.open();
    }

    std::vector<std::thread> threads;

    for (size_t s = 0; s < slots.size(); ++s)
    {
        threads.emplace_back (
            [&, s]
            {
                auto& slot = slots[s];
                std::mt19937 random (static_cast<unsigned> (s * 7919 + static_cast<size_t> (::getpid())));
                std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
                std::vector<float> left, right;

                while (!stop.load())
                {
                    SlotUse use (slot);

                    if (!use)
                    {
                        std::this_thread::sleep_for (1ms);
                        continue;
                    }

                    // Empty, single, odd, the started size, and longer than started (a re-preparation).
                    const int started = slot.blockSize;
                    int n = 0;

                    switch (random() % 6)
                    {
                    case 0:
                        n = static_cast<int> (random() % 2);
                        break;
                    case 1:
                        n = 1 + 2 * static_cast<int> (random() % static_cast<unsigned> (started / 2));
                        break;
                    case 2:
                        n = started + 1 + static_cast<int> (random() % static_cast<unsigned> (started));
                        break;
                    default:
                        n = started;
                        break;
                    }

                    left.resize (static_cast<size_t> (n) + 1);
                    right.resize (static_cast<size_t> (n) + 1);

                    for (int i = 0; i < n; ++i)
                    {
                        left[static_cast<size_t> (i)] = noise (random);
                        right[static_cast<size_t> (i)] = noise (random);
                    }

                    slot.plugin->process (left.data(), right.data(), n);
                    ++slot.blocks;
                    ++figures.blocks;

                    // Only blocks that ran entirely with every value inside its knob's range.
                    if (!slot.tainted.load())
                    {
                        ++figures.checkedBlocks;

                        if (!allFinite (left, n) || !allFinite (right, n))
                        {
                            if (figures.nonFinite++ == 0)
                            {
                                std::lock_guard<std::mutex> hold (failureLock);
                                firstFailure = "non-finite output of a block of " + std::to_string (n) +
                                               " samples with every parameter in range";
                            }
                        }
                    }

                    // Lets the message thread's designs through on a machine with few cores.
                    std::this_thread::sleep_for (std::chrono::microseconds (random() % 1500));
                }
            });
    }

    // Automation of all eight parameters, as a host's automation lane from its own thread.
    threads.emplace_back (
        [&]
        {
            std::mt19937 random (static_cast<unsigned> (::getpid()) + 17u);

            while (!stop.load())
            {
                auto& slot = slots[random() % slots.size()];
                SlotUse use (slot);

                if (use)
                {
                    const int index = static_cast<int> (random() % 8);

                    if (slot.wild.load() && random() % 4 == 0)
                    {
                        slot.tainted = true;
                        slot.plugin->setParameter (index, outOfRangeValue (index, random));
                    }
                    else
                    {
                        slot.plugin->setParameter (index, inRangeValue (index, random));
                    }

                    ++figures.parameterChanges;
                }

                std::this_thread::sleep_for (std::chrono::microseconds (100 + random() % 300));
            }
        });

    // Chunk saves and loads from a third thread, across instances, some of them damaged.
    threads.emplace_back (
        [&]
        {
            std::mt19937 random (static_cast<unsigned> (::getpid()) + 31u);

            while (!stop.load())
            {
                std::this_thread::sleep_for (std::chrono::microseconds (1000 + random() % 4000));

                std::vector<std::uint8_t> chunk;
                bool clean = false;

                {
                    auto& source = slots[random() % slots.size()];
                    SlotUse use (source);

                    if (!use)
                        continue;

                    chunk = source.plugin->getChunk (random() % 2 == 0);
                    // Read after the save: a value out of range is always announced before it is written.
                    clean = !source.tainted.load();
                    ++figures.chunkSaves;
                }

                if (!chunk.empty() && random() % 8 == 0)
                {
                    // A damaged chunk: truncated, or a byte changed.
                    if (random() % 2 == 0)
                        chunk.resize (random() % chunk.size());
                    else
                        chunk[random() % chunk.size()] = static_cast<std::uint8_t> (random());

                    clean = false;
                }

                auto& target = slots[random() % slots.size()];
                SlotUse use (target);

                if (!use || (!clean && !target.wild.load()))
                    continue;

                if (!clean)
                    target.tainted = true;

                target.plugin->setChunk (chunk, random() % 2 == 0);
                ++figures.chunkLoads;

                // The chunk's values come back as automation; keep the record short.
                if (random() % 16 == 0)
                    target.plugin->clearEvents();
            }
        });

    // This thread is the host's GUI thread: editors, rate changes, instances made and closed.
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds (seconds);
    bool midwayDone = !midway;

    while (Clock::now() < end)
    {
        if (!midwayDone && Clock::now() > start + std::chrono::seconds (seconds) / 3)
        {
            midway (slots);
            midwayDone = true;
            continue;
        }

        auto& slot = slots[guiRandom() % slots.size()];
        const auto action = guiRandom() % 10;

        if (action < 4)
        {
            // The editor only while the plug-in offers one.
            if ((slot.plugin->effect().flags & effFlagsHasEditor) != 0)
            {
                if (slot.plugin->openEditor())
                    ++figures.editorOpens;

                slot.plugin->idleFor (std::chrono::milliseconds (50 + guiRandom() % 250));
                slot.plugin->closeEditor();
            }
            else
            {
                std::this_thread::sleep_for (50ms);
            }
        }
        else if (action < 6)
        {
            // As hosts change the rate: suspend, new rate (and block size), resume.
            slot.close();
            slot.blockSize = startedBlockSizes[guiRandom() % startedBlockSizes.size()];
            slot.plugin->suspend();
            slot.plugin->start (sampleRates[guiRandom() % sampleRates.size()], slot.blockSize);
            ++figures.rateChanges;
            slot.open();
        }
        else if (action < 8)
        {
            slot.close();
            slot.plugin.reset();
            makeInstance (slot, guiRandom);
            slot.open();
        }
        else
        {
            std::this_thread::sleep_for (50ms);
        }
    }

    stop = true;

    for (auto& thread : threads)
        thread.join();

    for (auto& slot : slots)
    {
        slot.close();
        slot.plugin.reset();
    }

    EXPECT_EQ (figures.nonFinite.load(), 0) << firstFailure;
}

/** A child process: this test binary again, running one of the child tests. */
struct Child
{
    pid_t pid = -1;

    Child (const std::string& filter, const std::string& mode, int outputFd)
    {
        const std::string filterArgument = "--gtest_filter=" + filter;
        const std::string variable = std::string (childVariable) + "=" + mode;

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string (*entry).rfind (std::string (childVariable) + "=", 0) != 0)
                environment.emplace_back (*entry);
        environment.push_back (variable);

        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back (entry.data());
        envp.push_back (nullptr);

        std::string program = "/proc/self/exe";
        std::vector<char*> argv{program.data(), const_cast<char*> (filterArgument.c_str()), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, outputFd, STDOUT_FILENO);

        if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    /** Waits (bounded) for the exit; kills the child when it does not come. */
    int waitForExit (std::chrono::seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;

        while (pid > 0)
        {
            int status = 0;
            const auto result = ::waitpid (pid, &status, WNOHANG);

            if (result == pid)
            {
                pid = -1;
                return status;
            }

            if (result < 0 || Clock::now() > deadline)
                break;

            std::this_thread::sleep_for (20ms);
        }

        kill();
        return -1;
    }

    void kill()
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
    }

    ~Child() { kill(); }
};

std::string childMode()
{
    const char* mode = std::getenv (childVariable);
    return mode != nullptr ? mode : "";
}

/** Starts a child that takes the buffer lock, waits (bounded) until it holds
    it, kills it with SIGKILL, then checks that every instance here completes
    blocks again within a bounded time. */
struct LockHolderOutcome
{
    bool killed = false;
    long blocksWhileHeld = -1; // this process's blocks completed during the hold, for the figures
};

void killALockHolder (const std::vector<Slot>& slots, LockHolderOutcome& outcome)
{
    int fds[2];
    ASSERT_EQ (::pipe (fds), 0);

    Child holder ("ThreadedStress.ChildProcessHoldsTheBufferLock", "hold-lock", fds[1]);
    ::close (fds[1]);
    ASSERT_GT (holder.pid, 0);

    std::string seen;
    const auto deadline = Clock::now() + boundedWait;

    while (seen.find (lockHeldNotice) == std::string::npos && Clock::now() < deadline)
    {
        pollfd readable{fds[0], POLLIN, 0};

        if (::poll (&readable, 1, 100) > 0)
        {
            char buffer[512];
            const auto count = ::read (fds[0], buffer, sizeof (buffer));

            if (count <= 0)
                break;

            seen.append (buffer, static_cast<size_t> (count));
        }
    }

    ::close (fds[0]);
    ASSERT_NE (seen.find (lockHeldNotice), std::string::npos) << "the child never took the lock: " << seen;

    // While it holds the lock the instances here wait in their tilt stage; now it dies holding it.
    auto total = [&slots]
    {
        long sum = 0;
        for (const auto& slot : slots)
            sum += slot.blocks.load();
        return sum;
    };

    const long atHold = total();
    std::this_thread::sleep_for (300ms);
    std::vector<long> before;
    for (const auto& slot : slots)
        before.push_back (slot.blocks.load());

    outcome.blocksWhileHeld = total() - atHold;
    holder.kill();
    outcome.killed = true;

    const auto progressDeadline = Clock::now() + boundedWait;
    bool allMoved = false;

    while (!allMoved && Clock::now() < progressDeadline)
    {
        std::this_thread::sleep_for (20ms);
        allMoved = true;

        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].blocks.load() < before[i] + 3)
                allMoved = false;
    }

    EXPECT_TRUE (allMoved) << "an instance stayed blocked after the lock's holder was killed";
}

TEST (ThreadedStress, ManyInstancesInTwoProcessesUnderHostLoadStayFiniteAndLive)
{
    testhost::Watchdog watchdog (std::chrono::seconds (parentSeconds) + 2 * boundedWait + 60s, "stress: the run");

    // The second process: two instances under the same load, its figures in its output.
    char outputPath[] = "/tmp/pendar-stress-XXXXXX";
    const int outputFd = ::mkstemp (outputPath);
    ASSERT_GE (outputFd, 0);
    auto child = std::make_unique<Child> ("ThreadedStress.ChildProcessRunsTwoInstances", "instances", outputFd);
    ::close (outputFd);
    ASSERT_GT (child->pid, 0);

    Figures figures;
    LockHolderOutcome lockHolder;
    runStress (4, parentSeconds, figures,
               [&] (const std::vector<Slot>& slots) { killALockHolder (slots, lockHolder); });

    const int status = child->waitForExit (std::chrono::seconds (childSeconds) + boundedWait + 60s);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        << "the second process failed (status " << status << ")";

    std::ifstream childOutput (outputPath);
    std::string childText ((std::istreambuf_iterator<char> (childOutput)), std::istreambuf_iterator<char>());
    ::unlink (outputPath);

    long c[9] = {};
    const auto at = childText.find (figuresTag);
    ASSERT_NE (at, std::string::npos) << "the second process reported no figures:\n" << childText;
    std::istringstream (childText.substr (at + std::string (figuresTag).size())) >> c[0] >> c[1] >> c[2] >> c[3] >>
        c[4] >> c[5] >> c[6] >> c[7] >> c[8];

    printFigures ("this process", figures.instances, figures.blocks, figures.checkedBlocks, figures.parameterChanges,
                  figures.chunkSaves, figures.chunkLoads, figures.editorOpens, figures.rateChanges);
    printFigures ("second process", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    printFigures ("both", figures.instances + c[0], figures.blocks + c[1], figures.checkedBlocks + c[2],
                  figures.parameterChanges + c[3], figures.chunkSaves + c[4], figures.chunkLoads + c[5],
                  figures.editorOpens + c[6], figures.rateChanges + c[7]);
    std::printf (
        "[ STRESS   ] a second process held the buffer lock for 300 ms (blocks completed here meanwhile: %ld), "
        "was killed with SIGKILL holding it: %s\n",
        lockHolder.blocksWhileHeld, lockHolder.killed ? "yes, every instance here went on" : "no");

    EXPECT_TRUE (lockHolder.killed);
    EXPECT_GT (figures.checkedBlocks.load(), 0);
    EXPECT_GT (c[2], 0);
}

TEST (ThreadedStress, ChildProcessRunsTwoInstances)
{
    if (childMode() != "instances")
        GTEST_SKIP() << "runs only as the second process of the stress run";

    // Ends this process should it hang; the parent sees the signal as a failure.
    ::alarm (static_cast<unsigned> (childSeconds + 90));

    Figures figures;
    runStress (2, childSeconds, figures, {});
    std::printf ("%s %s\n", figuresTag, figures.line().c_str());
    std::fflush (stdout);
}

TEST (ThreadedStress, ChildProcessHoldsTheBufferLock)
{
    if (childMode() != "hold-lock")
        GTEST_SKIP() << "runs only when the stress run starts it, to be killed while it holds the lock";

    ::alarm (120); // never outlives a parent that died first

    NamedLock bufferLock ("VarselAudioPPendar_semaphore");
    bufferLock.enter();
    std::printf ("%s\n", lockHeldNotice);
    std::fflush (stdout);

    for (;;)
        ::pause();
}
} // namespace
