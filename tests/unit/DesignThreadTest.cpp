// The design thread's rules: requests while a design waits make one design,
// a request while one runs makes one more, and stopping drops a waiting
// design but lets a running one end. Every wait is bounded.

#include "host/DesignThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace
{
using namespace std::chrono_literals;

/** A design that counts its runs and, while closed, holds each run at its start. */
struct GatedDesign
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int started = 0;
    int finished = 0;

    void run()
    {
        std::unique_lock<std::mutex> hold (lock);
        ++started;
        changed.notify_all();
        changed.wait_for (hold, 30s, [this] { return open; });
        ++finished;
        changed.notify_all();
    }

    bool waitForStarted (int count)
    {
        std::unique_lock<std::mutex> hold (lock);
        return changed.wait_for (hold, 30s, [&] { return started >= count; });
    }

    void openGate()
    {
        const std::lock_guard<std::mutex> hold (lock);
        open = true;
        changed.notify_all();
    }

    int startedCount()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return started;
    }
};

bool waitUntilIdle (const DesignThread& thread)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;

    while (thread.isBusy())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (1ms);
    }

    return true;
}

TEST (DesignThread, RequestsDuringARunMakeExactlyOneMoreDesign)
{
    GatedDesign design;
    DesignThread thread ([&design] { design.run(); });

    thread.request();
    ASSERT_TRUE (design.waitForStarted (1));
    EXPECT_TRUE (thread.isBusy());

    // Ten requests while the first design runs: one design waits for all of them.
    for (int i = 0; i < 10; ++i)
        thread.request();

    std::this_thread::sleep_for (50ms);
    EXPECT_EQ (design.startedCount(), 1) << "the next design waits for the running one";

    design.openGate();
    ASSERT_TRUE (waitUntilIdle (thread));
    EXPECT_EQ (design.startedCount(), 2);

    // Idle again: a request runs at once, with no message loop anywhere.
    thread.request();
    ASSERT_TRUE (design.waitForStarted (3));
    ASSERT_TRUE (waitUntilIdle (thread));
    EXPECT_EQ (design.startedCount(), 3);
}

TEST (DesignThread, StoppingDropsAWaitingDesignAndWaitsOnlyForTheRunningOne)
{
    GatedDesign design;
    auto thread = std::make_unique<DesignThread> ([&design] { design.run(); });

    thread->request();
    ASSERT_TRUE (design.waitForStarted (1));
    thread->request(); // waits behind the running design

    auto stopped = std::async (std::launch::async, [&thread] { thread.reset(); });
    EXPECT_EQ (stopped.wait_for (50ms), std::future_status::timeout) << "the running design ends first";

    design.openGate();
    ASSERT_EQ (stopped.wait_for (30s), std::future_status::ready);
    EXPECT_EQ (design.startedCount(), 1) << "the waiting design never ran";
    EXPECT_EQ (design.finished, 1);
}
} // namespace
