#pragma once

// Ends the test process with a report when a run does not finish in time: a
// deadlock, or a GUI thread spinning inside effEditIdle, never returns to
// report a failure itself, so it must fail the run rather than hang it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testhost
{
class Watchdog
{
public:
    /** Aborts the process, printing what, unless destroyed within limit. */
    Watchdog (std::chrono::seconds limit, std::string what)
        : thread (
              [this, limit, what = std::move (what)]
              {
                  std::unique_lock<std::mutex> hold (lock);

                  if (!signal.wait_for (hold, limit, [this] { return done; }))
                  {
                      std::fprintf (stderr, "%s did not finish in %lld s\n", what.c_str(),
                                    static_cast<long long> (limit.count()));
                      std::abort();
                  }
              })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold (lock);
            done = true;
        }
        signal.notify_all();
        thread.join();
    }

    Watchdog (const Watchdog&) = delete;
    Watchdog& operator= (const Watchdog&) = delete;

private:
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
    std::thread thread;
};
} // namespace testhost
