// The cross-instance lock: what an uncontended entry costs, and how long an
// entry waits while other threads render back to back (each holding the lock
// for about a block's convolution and asking for it again at once), with a
// normal entry and with a first turn, as a filter design asks for it.

#include "host/NamedLock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One name per run of the program: the lock file stays behind, as the
// plug-in's own do.
std::string benchName (const char* tag) { return std::string ("PendarBench_") + tag; }

void busyFor (std::chrono::microseconds time)
{
    const auto end = Clock::now() + time;

    while (Clock::now() < end)
    {
    }
}

NamedLock::Turn turnOf (int64_t arg) { return arg == 0 ? NamedLock::Turn::normal : NamedLock::Turn::first; }

void uncontendedEnterExit (benchmark::State& state)
{
    NamedLock lock (benchName ("uncontended"));
    const NamedLock::Turn turn = turnOf (state.range (0));

    for (auto _ : state)
    {
        lock.enter (turn);
        lock.exit();
    }

    state.SetLabel (lock.getFilePath().empty() ? "mutex only" : "with the lock file");
}

/** The time from asking to holding, while 'renderers' threads take the lock
    back to back and hold it 30 µs each time. Between its entries the measuring
    thread holds nothing for 200 µs, and then 30 µs itself. */
void waitWhileOthersRender (benchmark::State& state)
{
    const NamedLock::Turn turn = turnOf (state.range (0));
    const int renderers = static_cast<int> (state.range (1));
    NamedLock lock (benchName ("render"));

    std::atomic<bool> stop{false};
    std::atomic<long> holds{0};
    std::vector<std::thread> threads;

    for (int i = 0; i < renderers; ++i)
    {
        threads.emplace_back (
            [&]
            {
                NamedLock own (benchName ("render"));

                while (!stop.load (std::memory_order_relaxed))
                {
                    own.enter();
                    holds.fetch_add (1, std::memory_order_relaxed);
                    busyFor (30us);
                    own.exit();
                }
            });
    }

    // Until every renderer is in its stride.
    while (holds.load() < 100 * renderers)
        std::this_thread::sleep_for (1ms);

    long heldThrough = 0, mostHeldThrough = 0;
    double longestWait = 0.0;

    for (auto _ : state)
    {
        std::this_thread::sleep_for (200us);

        const long before = holds.load();
        const auto asked = Clock::now();
        lock.enter (turn);
        const auto entered = Clock::now();
        const long waitedHolds = holds.load() - before;
        busyFor (30us);
        lock.exit();

        const double wait = std::chrono::duration<double> (entered - asked).count();
        state.SetIterationTime (wait);
        longestWait = std::max (longestWait, wait);
        heldThrough += waitedHolds;
        mostHeldThrough = std::max (mostHeldThrough, waitedHolds);
    }

    stop = true;

    for (auto& t : threads)
        t.join();

    state.counters["holds waited"] =
        benchmark::Counter (static_cast<double> (heldThrough), benchmark::Counter::kAvgIterations);
    state.counters["most holds"] = static_cast<double> (mostHeldThrough);
    state.counters["longest wait us"] = longestWait * 1.0e6;
}
} // namespace

BENCHMARK (uncontendedEnterExit)->Name ("BM_NamedLockUncontended")->ArgName ("turn")->Arg (0)->Arg (1);

BENCHMARK (waitWhileOthersRender)
    ->Name ("BM_NamedLockWaitWhileRendering")
    ->ArgNames ({"turn", "renderers"})
    ->ArgsProduct ({{0, 1}, {1, 2, 4}})
    ->UseManualTime()
    ->Iterations (300)
    ->Unit (benchmark::kMicrosecond);
