#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <semaphore.h>

/** A thread of the plug-in's own that runs one instance's filter designs when
    asked, so that a design never waits for a message loop that the host may
    not drive (an open window on Linux hands JUCE's loop to the host's idle
    calls, and a host that renders on its GUI thread sends none meanwhile).

    A request while a design waits is absorbed into it; a request while one
    runs leads to one more, after it. Destruction drops a design that waits and
    waits only for one that runs.
*/
class DesignThread
{
public:
    /** Starts the thread; `design` runs on it once per design. */
    explicit DesignThread (std::function<void()> design);

    /** Stops the thread: a waiting design is dropped, a running one ends first. */
    ~DesignThread();

    /** Asks for a design. Takes no lock and allocates nothing, so the audio
        thread may call it. */
    void request() noexcept;

    /** Whether a design has been asked for and has not ended yet. */
    bool isBusy() const noexcept { return pending.load() || running.load(); }

private:
    void run();

    std::function<void()> design;
    sem_t wake;
    std::atomic<bool> pending{false}, running{false}, stopping{false};
    std::thread thread;

    DesignThread (const DesignThread&) = delete;
    DesignThread& operator= (const DesignThread&) = delete;
};
