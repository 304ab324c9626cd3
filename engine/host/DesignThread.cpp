#include "host/DesignThread.h"

#include <cerrno>
#include <utility>

#include <pthread.h>

DesignThread::DesignThread (std::function<void()> designToRun) : design (std::move (designToRun))
{
    sem_init (&wake, 0, 0);
    thread = std::thread ([this] { run(); });
}

DesignThread::~DesignThread()
{
    stopping.store (true);
    sem_post (&wake);
    thread.join();
    sem_destroy (&wake);
}

void DesignThread::request() noexcept
{
    // One post per waiting design: the thread clears the mark when it starts,
    // so a request during a run posts again.
    if (!pending.exchange (true))
        sem_post (&wake);
}

void DesignThread::run()
{
    pthread_setname_np (pthread_self(), "Pendar design");

    for (;;)
    {
        while (sem_wait (&wake) != 0 && errno == EINTR)
        {
        }

        if (stopping.load())
            return;

        // Busy throughout: running is set before the mark is cleared.
        running.store (true);
        pending.store (false);
        design();
        running.store (false);
    }
}
