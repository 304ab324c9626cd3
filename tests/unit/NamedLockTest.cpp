// Tests of the Linux layer that stands in for the Windows named semaphores
// (NamedLock) and for GetModuleFileNameW (HostPath).
//
// A Turn::first entry's wait is checked by counting the holds that others
// make between its arrival and its entry, never by timing it.
//
// Every wait is bounded: what must happen is given kLongWait, what must not
// happen is watched for kShortWait, and alarm() kills a test that hangs anyway.
// Each test works in a temporary directory of its own (TMPDIR points there and
// XDG_RUNTIME_DIR is unset unless a test sets it), with names unique to the
// run, and removes everything it made.

#include "host/NamedLock.h"
#include "host/HostPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define PENDAR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PENDAR_TSAN 1
#endif
#endif

using namespace std::chrono_literals;

namespace
{
// Long enough for an enter() that wrongly does not wait to get through.
constexpr auto kShortWait = 300ms;
// Bound for what must happen.
constexpr auto kLongWait = 20s;
constexpr unsigned kWatchdogSeconds = 120;

std::string uniqueName (const std::string& tag)
{
    static std::atomic<int> counter{0};
    return "PendarTest_" + tag + "_" + std::to_string (::getpid()) + "_" + std::to_string (++counter);
}

bool exists (const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat (path.c_str(), &st) == 0;
}

int countEntries (const std::string& folder)
{
    DIR* dir = ::opendir (folder.c_str());

    if (dir == nullptr)
        return -1;

    int count = 0;

    while (const dirent* e = ::readdir (dir))
        if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
            ++count;

    ::closedir (dir);
    return count;
}

int removeOne (const char* path, const struct stat*, int, struct FTW*)
{
    ::remove (path);
    return 0;
}

void removeTree (const std::string& path) { ::nftw (path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS); }

//==============================================================================
/** A thread that enters a lock, reports it, holds it until release(), then
    exits it (enter and exit on the same thread, as the product does). */
class HolderThread
{
public:
    explicit HolderThread (NamedLock& l, NamedLock::Turn turn = NamedLock::Turn::normal)
        : lock (l), thread (
                        [this, turn]
                        {
                            lock.enter (turn);
                            entered.set_value();
                            releaseSignal.get_future().wait();
                            lock.exit();
                        })
    {
    }

    ~HolderThread()
    {
        finish(); // a thread stuck in enter() hangs here; the watchdog ends that
    }

    bool enteredWithin (std::chrono::milliseconds timeout)
    {
        return enteredFuture.wait_for (timeout) == std::future_status::ready;
    }

    void release()
    {
        if (!released)
        {
            released = true;
            releaseSignal.set_value();
        }
    }

    /** Releases and waits until the thread has left the lock. */
    void finish()
    {
        release();

        if (thread.joinable())
            thread.join();
    }

private:
    NamedLock& lock;
    std::promise<void> entered;
    std::future<void> enteredFuture{entered.get_future()};
    std::promise<void> releaseSignal;
    bool released = false;
    std::thread thread;
};

//==============================================================================
// Talking to a forked child over two pipes, one byte at a time.

bool sendByte (int fd, char c)
{
    ssize_t n;

    do
    {
        n = ::write (fd, &c, 1);
    } while (n < 0 && errno == EINTR);

    return n == 1;
}

/** 0 on end of file or error. */
char receiveByte (int fd)
{
    char c = 0;
    ssize_t n;

    do
    {
        n = ::read (fd, &c, 1);
    } while (n < 0 && errno == EINTR);

    return n == 1 ? c : 0;
}

bool readable (int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    int n;

    do
    {
        n = ::poll (&p, 1, static_cast<int> (timeout.count()));
    } while (n < 0 && errno == EINTR);

    return n > 0;
}

/** A forked child that runs 'body' (given its reading and writing ends) and
    exits with its result. The child ends itself after a minute at the latest. */
class ChildProcess
{
public:
    using Body = std::function<int (int in, int out)>;

    explicit ChildProcess (Body body, pid_t (*forker)() = ::fork)
    {
        if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
            return;

        pid = forker();

        if (pid == 0)
        {
            ::alarm (60);
            ::close (toChild[1]);
            ::close (fromChild[0]);
            ::_exit (body (toChild[0], fromChild[1]));
        }

        ::close (toChild[0]);
        ::close (fromChild[1]);
        toChild[0] = fromChild[1] = -1;
    }

    ~ChildProcess()
    {
        if (pid > 0 && !reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            if (fd >= 0)
                ::close (fd);
    }

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }
    bool send (char c) { return sendByte (toChild[1], c); }

    /** True if the child sends exactly 'expected' within the time-out. */
    bool receive (char expected, std::chrono::milliseconds timeout = kLongWait)
    {
        return readable (fromChild[0], timeout) && receiveByte (fromChild[0]) == expected;
    }

    /** True if the child sends nothing (and does not end) within the time. */
    bool silentFor (std::chrono::milliseconds time) { return !readable (fromChild[0], time); }

    int readInt()
    {
        int value = 0;
        auto* bytes = reinterpret_cast<char*> (&value);

        for (size_t i = 0; i < sizeof (value); ++i)
        {
            if (!readable (fromChild[0], kLongWait))
                return -1;

            bytes[i] = receiveByte (fromChild[0]);
        }

        return value;
    }

    void killNow() { ::kill (pid, SIGKILL); }

    /** The child's exit code, -1 if it did not end normally within the time. */
    int wait (std::chrono::milliseconds timeout = kLongWait)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;

        for (;;)
        {
            const pid_t r = ::waitpid (pid, &status, WNOHANG);

            if (r == pid)
            {
                reaped = true;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }

            if (r < 0 || std::chrono::steady_clock::now() > end)
                return -1;

            std::this_thread::sleep_for (5ms);
        }
    }

private:
    int toChild[2]{-1, -1};
    int fromChild[2]{-1, -1};
    pid_t pid = -1;
    bool reaped = false;
};

//==============================================================================
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::alarm (kWatchdogSeconds);

        saveVariable ("XDG_RUNTIME_DIR", hadXdg, savedXdg);
        saveVariable ("TMPDIR", hadTmp, savedTmp);

        const std::string base = hadTmp && savedTmp.size() > 1 && savedTmp[0] == '/' ? savedTmp : "/tmp";
        std::string pattern = base + "/pendar-lock-test-XXXXXX";
        std::vector<char> buffer (pattern.begin(), pattern.end());
        buffer.push_back (0);
        ASSERT_NE (::mkdtemp (buffer.data()), nullptr) << std::strerror (errno);
        tempDir = buffer.data();

        ::setenv ("TMPDIR", tempDir.c_str(), 1);
        ::unsetenv ("XDG_RUNTIME_DIR");
    }

    void TearDown() override
    {
        restoreVariable ("XDG_RUNTIME_DIR", hadXdg, savedXdg);
        restoreVariable ("TMPDIR", hadTmp, savedTmp);

        if (!tempDir.empty())
            removeTree (tempDir);

        ::alarm (0);
    }

    std::string userFolder() const { return tempDir + "/pendar-" + std::to_string (::geteuid()); }

    std::string tempDir;

private:
    static void saveVariable (const char* name, bool& had, std::string& value)
    {
        const char* v = std::getenv (name);
        had = v != nullptr;
        value = had ? v : "";
    }

    static void restoreVariable (const char* name, bool had, const std::string& value)
    {
        if (had)
            ::setenv (name, value.c_str(), 1);
        else
            ::unsetenv (name);
    }

    bool hadXdg = false, hadTmp = false;
    std::string savedXdg, savedTmp;
};

class NamedLockTest : public TempDirTest
{
};
class HostPathTest : public TempDirTest
{
};

/** The gate file beside the lock file. */
std::string gatePathFor (const NamedLock& lock)
{
    std::string path = lock.getFilePath();
    return path.size() > 5 ? path.substr (0, path.size() - 5) + ".gate" : std::string();
}

/** True while some process holds a write lock on the first byte of the gate
    file, as a Turn::first entry does while it waits. */
bool gateShut (const std::string& gatePath)
{
    const int fd = ::open (gatePath.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct flock query
    {
    };
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    query.l_len = 0; // any byte
    const bool shut = ::fcntl (fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close (fd);
    return shut;
}

bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = kLongWait)
{
    const auto end = std::chrono::steady_clock::now() + timeout;

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (1ms);
    }

    return true;
}

/** Counters in memory that forked children share with the test. */
struct HoldCounters
{
    std::atomic<int> holds{0};    // holds by the back-to-back holders
    std::atomic<int> inside{0};   // entries inside the lock now
    std::atomic<int> overlaps{0}; // entries that found another inside
    std::atomic<bool> stop{false};
};

class SharedHoldCounters
{
public:
    SharedHoldCounters()
        : memory (::mmap (nullptr, sizeof (HoldCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))
    {
        if (memory != MAP_FAILED)
            counters = new (memory) HoldCounters();
    }

    ~SharedHoldCounters()
    {
        if (counters != nullptr)
            counters->~HoldCounters();

        if (memory != MAP_FAILED)
            ::munmap (memory, sizeof (HoldCounters));
    }

    SharedHoldCounters (const SharedHoldCounters&) = delete;
    SharedHoldCounters& operator= (const SharedHoldCounters&) = delete;

    HoldCounters* counters = nullptr;

private:
    void* memory;
};

/** Marks the caller inside the lock and works there for about as long as a
    block's convolution. */
void workInside (HoldCounters& c)
{
    if (c.inside.fetch_add (1) != 0)
        c.overlaps.fetch_add (1);

    const auto end = std::chrono::steady_clock::now() + 50us;

    while (std::chrono::steady_clock::now() < end)
    {
    }

    c.inside.fetch_sub (1);
}

/** Takes the lock back to back, as audio threads do, until told to stop. */
void holdBackToBack (NamedLock& lock, HoldCounters& c)
{
    while (!c.stop.load())
    {
        lock.enter();
        c.holds.fetch_add (1);
        workInside (c);
        lock.exit();
    }
}

/** How often the kernel has taken the CPU from the calling thread. */
long preemptionsOfThisThread()
{
    rusage usage{};
    return ::getrusage (RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : -1;
}

/** Enters with 'turn' 'trials' times while others hold back to back, and
    returns for each entry the holds they made between its arrival and its
    entry (fewer values if the holders stalled or the thread never ran
    undisturbed).

    An entry is bounded from the moment it has shut the gate, a few system
    calls after its arrival; if the kernel takes the CPU from this thread in
    between, the holders run on and the count says nothing about the lock.
    Such trials (the thread preempted anywhere between arrival and entry) are
    not counted and are made again. */
std::vector<int> holdsWaitedThrough (NamedLock& lock, NamedLock::Turn turn, HoldCounters& c, int trials)
{
    std::vector<int> waits;

    for (int attempts = 0; static_cast<int> (waits.size()) < trials && attempts < 50 * trials; ++attempts)
    {
        // Let the holders get back into their stride.
        const int target = c.holds.load() + 50;

        if (!waitUntil ([&] { return c.holds.load() >= target; }))
            break;

        const long preemptionsBefore = preemptionsOfThisThread();
        const int arrival = c.holds.load();
        lock.enter (turn);
        const int waited = c.holds.load() - arrival;
        const bool undisturbed = preemptionsOfThisThread() == preemptionsBefore;
        workInside (c);
        lock.exit();

        if (undisturbed)
            waits.push_back (waited);
    }

    return waits;
}

/** The most holds a first turn may wait through while 'holders' hold back to back.
    Each holder already past the gate holds at most once more: 'holders'. On a
    machine loaded far beyond its cores a holder can stall for a whole hold between
    its look at the gate and its entry, which the count cannot tell apart, so twice
    that is allowed; a lock that lets the holders back in first (as a plain entry
    does) shows hundreds. */
int slackFor (int holders) { return 2 * holders; }

/** In a child process: forks a helper of its own that does nothing and lives
    until the test closes its end of 'in' (a minute at most); returns its pid. */
pid_t forkLingeringHelper (int in)
{
    const pid_t helper = ::fork();

    if (helper == 0)
    {
        ::alarm (60);
        receiveByte (in); // until the test closes its end
        ::_exit (0);
    }

    return helper;
}

/** In a child process: sends the helper's pid and then 'ready', and stays until
    the test kills it; 'failure' when the pid cannot be sent. */
int reportHelperAndStay (int out, pid_t helper, char ready, int failure)
{
    if (::write (out, &helper, sizeof (helper)) != static_cast<ssize_t> (sizeof (helper)))
        return failure;

    sendByte (out, ready);

    for (;;)
        ::pause();
}

/** Checks that 'holder' keeps a thread using 'waiter' out until released. */
void expectExcludes (NamedLock& holder, NamedLock& waiter)
{
    holder.enter();
    HolderThread other (waiter);
    EXPECT_FALSE (other.enteredWithin (kShortWait)) << "entered while the lock was held";
    holder.exit();
    EXPECT_TRUE (other.enteredWithin (kLongWait)) << "did not enter after the lock was released";
    other.finish();
}

/** Several threads do a read-yield-write on a plain counter inside the lock. */
void hammer (std::vector<NamedLock*> locks, int iterations)
{
    int counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;

    for (NamedLock* lock : locks)
    {
        threads.emplace_back (
            [&, lock]
            {
                for (int i = 0; i < iterations; ++i)
                {
                    lock->enter();

                    if (inside.fetch_add (1) != 0)
                        overlaps.fetch_add (1);

                    const int value = counter;
                    if ((i & 7) == 0)
                        std::this_thread::yield();
                    counter = value + 1;

                    inside.fetch_sub (1);
                    lock->exit();
                }
            });
    }

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (overlaps.load(), 0);
    EXPECT_EQ (counter, iterations * static_cast<int> (locks.size()));
}
} // namespace

//==============================================================================
// File names

TEST (NamedLockFileName, KeepsSafeCharactersAndReplacesTheRest)
{
    EXPECT_EQ (NamedLock::fileNameFor ("VarselAudioPPendar_semaphore"), "VarselAudioPPendar_semaphore.lock");
    EXPECT_EQ (NamedLock::fileNameFor ("VarselAudioComputeFilters_semaphore"),
               "VarselAudioComputeFilters_semaphore.lock");
    EXPECT_EQ (NamedLock::fileNameFor ("Local\\VarselAudioPPendar_semaphore"),
               "Local_VarselAudioPPendar_semaphore.lock");
    EXPECT_EQ (NamedLock::fileNameFor ("a/b c..d-e9Z"), "a_b_c..d-e9Z.lock");
    EXPECT_EQ (NamedLock::fileNameFor ("\xc3\xa9"), "__.lock"); // two UTF-8 bytes
    EXPECT_EQ (NamedLock::fileNameFor (".."), "...lock");
    EXPECT_EQ (NamedLock::fileNameFor (""), ".lock");
    EXPECT_EQ (NamedLock::fileNameFor ("/"), "_.lock");
}

TEST (NamedLockFileName, LongNamesAreShortenedAndKeptApart)
{
    const std::string a (1000, 'x');
    const std::string b = a + "y";
    const std::string fileA = NamedLock::fileNameFor (a);
    const std::string fileB = NamedLock::fileNameFor (b);

    EXPECT_LE (fileA.size(), 255u);
    EXPECT_LE (fileB.size(), 255u);
    EXPECT_NE (fileA, fileB);
    EXPECT_EQ (fileA.substr (fileA.size() - 5), ".lock");
    EXPECT_EQ (fileA, NamedLock::fileNameFor (a));
}

//==============================================================================
// Within one process

TEST_F (NamedLockTest, EnterAndExitAgain)
{
    NamedLock lock (uniqueName ("again"));

    for (int i = 0; i < 100; ++i)
    {
        lock.enter();
        lock.exit();
    }
}

TEST_F (NamedLockTest, ThreadsUsingOneObjectExcludeEachOther)
{
    NamedLock lock (uniqueName ("oneObject"));
    ASSERT_FALSE (lock.getFilePath().empty());

    expectExcludes (lock, lock);
    hammer ({&lock, &lock, &lock, &lock}, 2000);
}

TEST_F (NamedLockTest, ObjectsOfOneNameExcludeEachOther)
{
    const std::string name = uniqueName ("twoObjects");
    NamedLock a (name), b (name), c (name);

    EXPECT_EQ (a.getFilePath(), b.getFilePath());
    expectExcludes (a, b);
    expectExcludes (b, a);
    hammer ({&a, &b, &c, &a}, 2000);
}

TEST_F (NamedLockTest, DifferentNamesDoNotExcludeEachOther)
{
    NamedLock a (uniqueName ("first")), b (uniqueName ("second"));
    EXPECT_NE (a.getFilePath(), b.getFilePath());

    a.enter();
    HolderThread other (b);
    EXPECT_TRUE (other.enteredWithin (kLongWait));
    other.finish();
    a.exit();
}

TEST_F (NamedLockTest, NamesThatMapToOneFileShareOneLock)
{
    const std::string stem = uniqueName ("mapped");
    NamedLock a ("Local\\" + stem), b ("Local/" + stem);

    EXPECT_EQ (a.getFilePath(), b.getFilePath());
    expectExcludes (a, b);
}

TEST_F (NamedLockTest, LastObjectGoneThenNameIsUsableAgain)
{
    const std::string name = uniqueName ("reuse");
    std::string path;

    {
        NamedLock lock (name);
        path = lock.getFilePath();
        lock.enter();
        lock.exit();
    }

    NamedLock again (name);
    EXPECT_EQ (again.getFilePath(), path);
    NamedLock other (name);
    expectExcludes (again, other);
}

//==============================================================================
// Where the file lives, and what is refused

TEST_F (NamedLockTest, FileInPrivateFolderOfTheTempDirectory)
{
    const std::string name = uniqueName ("folder");
    NamedLock lock (name);

    EXPECT_EQ (lock.getFilePath(), userFolder() + "/" + NamedLock::fileNameFor (name));

    struct stat folder
    {
    };
    ASSERT_EQ (::lstat (userFolder().c_str(), &folder), 0);
    EXPECT_TRUE (S_ISDIR (folder.st_mode));
    EXPECT_EQ (folder.st_mode & 07777, 0700u);
    EXPECT_EQ (folder.st_uid, ::geteuid());

    struct stat file
    {
    };
    ASSERT_EQ (::lstat (lock.getFilePath().c_str(), &file), 0);
    EXPECT_TRUE (S_ISREG (file.st_mode));
    EXPECT_EQ (file.st_mode & 077, 0u);
    EXPECT_EQ (file.st_mode & 0600, 0600u);
    EXPECT_EQ (file.st_uid, ::geteuid());

    // The gate file beside it is made the same way.
    struct stat gate
    {
    };
    ASSERT_EQ (::lstat (gatePathFor (lock).c_str(), &gate), 0);
    EXPECT_TRUE (S_ISREG (gate.st_mode));
    EXPECT_EQ (gate.st_mode & 077, 0u);
    EXPECT_EQ (gate.st_uid, ::geteuid());

    lock.enter();
    lock.exit();
}

TEST_F (NamedLockTest, FileInXdgRuntimeDirWhenItIsPrivate)
{
    const std::string runtimeDir = tempDir + "/runtime";
    ASSERT_EQ (::mkdir (runtimeDir.c_str(), 0700), 0);
    ASSERT_EQ (::chmod (runtimeDir.c_str(), 0700), 0);
    ::setenv ("XDG_RUNTIME_DIR", (runtimeDir + "/").c_str(), 1);

    const std::string name = uniqueName ("xdg");
    NamedLock lock (name);

    EXPECT_EQ (lock.getFilePath(), runtimeDir + "/" + NamedLock::fileNameFor (name));
    EXPECT_TRUE (exists (lock.getFilePath()));
    EXPECT_FALSE (exists (userFolder()));
}

TEST_F (NamedLockTest, UnfitXdgRuntimeDirIsPassedOver)
{
    const std::string open = tempDir + "/open";
    ASSERT_EQ (::mkdir (open.c_str(), 0700), 0);
    ASSERT_EQ (::chmod (open.c_str(), 0755), 0);

    const std::string real = tempDir + "/real";
    ASSERT_EQ (::mkdir (real.c_str(), 0700), 0);
    const std::string link = tempDir + "/link";
    ASSERT_EQ (::symlink (real.c_str(), link.c_str()), 0);

    const std::string plainFile = tempDir + "/plainfile";
    const int fd = ::open (plainFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE (fd, 0);
    ::close (fd);

    for (const std::string& runtimeDir : {open, link, plainFile, std::string ("relative/dir"), std::string()})
    {
        ::setenv ("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        const std::string name = uniqueName ("badXdg");
        NamedLock lock (name);

        EXPECT_EQ (lock.getFilePath(), userFolder() + "/" + NamedLock::fileNameFor (name)) << runtimeDir;
    }

    EXPECT_EQ (countEntries (open), 0);
    EXPECT_EQ (countEntries (real), 0);
}

TEST_F (NamedLockTest, PlantedLinkInPlaceOfTheFolderIsNotFollowed)
{
    const std::string elsewhere = tempDir + "/elsewhere";
    ASSERT_EQ (::mkdir (elsewhere.c_str(), 0700), 0);
    ASSERT_EQ (::symlink (elsewhere.c_str(), userFolder().c_str()), 0);

    const std::string name = uniqueName ("linkedFolder");
    NamedLock a (name), b (name);

    EXPECT_EQ (a.getFilePath(), "");
    expectExcludes (a, b); // the mutex alone still serves this process
    hammer ({&a, &b}, 500);

    EXPECT_EQ (countEntries (elsewhere), 0);

    struct stat st
    {
    };
    ASSERT_EQ (::lstat (userFolder().c_str(), &st), 0);
    EXPECT_TRUE (S_ISLNK (st.st_mode));
}

TEST_F (NamedLockTest, FolderWithGroupOrOtherPermissionsIsNotUsed)
{
    ASSERT_EQ (::mkdir (userFolder().c_str(), 0700), 0);

    for (const mode_t mode : {0750u, 0705u, 0770u, 0701u, 0777u, 01777u})
    {
        ASSERT_EQ (::chmod (userFolder().c_str(), mode), 0);

        const std::string name = uniqueName ("openFolder");
        NamedLock a (name), b (name);

        EXPECT_EQ (a.getFilePath(), "") << std::oct << mode;
        expectExcludes (a, b);
        EXPECT_EQ (countEntries (userFolder()), 0) << std::oct << mode;
    }

    // Once the folder is private again it is used.
    ASSERT_EQ (::chmod (userFolder().c_str(), 0700), 0);
    NamedLock lock (uniqueName ("privateAgain"));
    EXPECT_FALSE (lock.getFilePath().empty());
}

TEST_F (NamedLockTest, FolderOfAnotherOwnerIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";

    ASSERT_EQ (::mkdir (userFolder().c_str(), 0700), 0);
    ASSERT_EQ (::chown (userFolder().c_str(), 65534, 65534), 0);

    NamedLock lock (uniqueName ("foreignFolder"));
    EXPECT_EQ (lock.getFilePath(), "");
    EXPECT_EQ (countEntries (userFolder()), 0);
}

TEST_F (NamedLockTest, LockFileOfAnotherOwnerIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";

    ASSERT_EQ (::mkdir (userFolder().c_str(), 0700), 0);
    const std::string name = uniqueName ("foreignFile");
    const std::string path = userFolder() + "/" + NamedLock::fileNameFor (name);
    const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE (fd, 0);
    ::close (fd);
    ASSERT_EQ (::chown (path.c_str(), 65534, 65534), 0);

    NamedLock lock (name);
    EXPECT_EQ (lock.getFilePath(), "");
}

TEST_F (NamedLockTest, PlantedLinkInPlaceOfTheFileIsNotFollowed)
{
    ASSERT_EQ (::mkdir (userFolder().c_str(), 0700), 0);

    const std::string name = uniqueName ("linkedFile");
    const std::string target = tempDir + "/target";
    const std::string path = userFolder() + "/" + NamedLock::fileNameFor (name);
    ASSERT_EQ (::symlink (target.c_str(), path.c_str()), 0);

    NamedLock a (name), b (name);
    EXPECT_EQ (a.getFilePath(), "");
    expectExcludes (a, b);
    EXPECT_FALSE (exists (target));
}

TEST_F (NamedLockTest, NonRegularFileIsNotUsed)
{
    ASSERT_EQ (::mkdir (userFolder().c_str(), 0700), 0);

    const std::string name = uniqueName ("fifo");
    const std::string path = userFolder() + "/" + NamedLock::fileNameFor (name);
    ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);

    NamedLock a (name), b (name);
    EXPECT_EQ (a.getFilePath(), "");
    expectExcludes (a, b);
}

TEST_F (NamedLockTest, NoUsableFolderLeavesTheMutex)
{
    ::setenv ("TMPDIR", (tempDir + "/does/not/exist").c_str(), 1);

    const std::string name = uniqueName ("nowhere");
    NamedLock a (name), b (name);
    EXPECT_EQ (a.getFilePath(), "");
    expectExcludes (a, b);
    hammer ({&a, &b, &a}, 500);
}

//==============================================================================
// Between processes

TEST_F (NamedLockTest, ParentWaitsForChildHolder)
{
    const std::string name = uniqueName ("parentWaits");
    NamedLock lock (name); // opened before the fork: the child must not share its file lock

    ChildProcess child (
        [&] (int in, int out)
        {
            NamedLock own (name);
            own.enter();
            sendByte (out, 'L');

            if (receiveByte (in) != 'R')
                return 2;

            own.exit();
            sendByte (out, 'U');
            return 0;
        });
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.receive ('L'));

    HolderThread waiter (lock);
    EXPECT_FALSE (waiter.enteredWithin (kShortWait)) << "entered while another process held the lock";
    child.send ('R');
    EXPECT_TRUE (waiter.enteredWithin (kLongWait));
    EXPECT_TRUE (child.receive ('U'));
    waiter.finish();
    EXPECT_EQ (child.wait(), 0);
}

TEST_F (NamedLockTest, ChildWaitsForParentHolder)
{
    const std::string name = uniqueName ("childWaits");
    NamedLock lock (name);

    ChildProcess child (
        [&] (int in, int out)
        {
            NamedLock own (name);

            if (receiveByte (in) != 'G')
                return 2;

            own.enter();
            sendByte (out, 'L');
            own.exit();
            return 0;
        });
    ASSERT_TRUE (child.started());

    lock.enter();
    child.send ('G');
    EXPECT_TRUE (child.silentFor (kShortWait)) << "the child entered while the parent held the lock";
    lock.exit();
    EXPECT_TRUE (child.receive ('L'));
    EXPECT_EQ (child.wait(), 0);
}

TEST_F (NamedLockTest, ForkWhileAnotherThreadHoldsTheLock)
{
    const std::string name = uniqueName ("forkWhileHeld");
    NamedLock lock (name);
    HolderThread holder (lock);
    ASSERT_TRUE (holder.enteredWithin (kLongWait));

    // The child inherits the mutex locked by a thread that does not exist there,
    // and a descriptor whose file lock is the parent's.
    ChildProcess child (
        [&] (int, int out)
        {
            NamedLock own (name);
            own.enter();
            sendByte (out, 'L');
            own.exit();
            lock.enter(); // the inherited object works too
            lock.exit();
            sendByte (out, 'D');
            return 0;
        });
    ASSERT_TRUE (child.started());

    EXPECT_TRUE (child.silentFor (kShortWait)) << "the child entered while a parent thread held the lock";
    holder.finish();
    EXPECT_TRUE (child.receive ('L'));
    EXPECT_TRUE (child.receive ('D'));
    EXPECT_EQ (child.wait(), 0);

    lock.enter();
    lock.exit();
}

#if !PENDAR_TSAN
namespace
{
pid_t forkWithoutHandlers() { return static_cast<pid_t> (::syscall (SYS_fork)); }
} // namespace

TEST_F (NamedLockTest, ChildOfForkWithoutHandlersOpensItsOwnDescriptor)
{
    const std::string name = uniqueName ("rawFork");
    NamedLock lock (name);

    ChildProcess child (
        [&] (int in, int out)
        {
            if (receiveByte (in) != 'G')
                return 2;

            lock.enter(); // inherited descriptor, no fork handler ran
            sendByte (out, 'L');
            lock.exit();
            return 0;
        },
        forkWithoutHandlers);
    ASSERT_TRUE (child.started());

    lock.enter();
    child.send ('G');
    EXPECT_TRUE (child.silentFor (kShortWait)) << "the child shared the parent's file lock";
    lock.exit();
    EXPECT_TRUE (child.receive ('L'));
    EXPECT_EQ (child.wait(), 0);
}
#endif

TEST_F (NamedLockTest, KilledHolderDoesNotBlockTheNext)
{
    const std::string name = uniqueName ("killed");
    NamedLock lock (name);

    ChildProcess child (
        [&] (int, int out)
        {
            NamedLock own (name);
            own.enter();
            sendByte (out, 'L');

            for (;;)
                ::pause();

            return 0;
        });
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.receive ('L'));

    HolderThread waiter (lock);
    EXPECT_FALSE (waiter.enteredWithin (kShortWait));
    child.killNow();
    EXPECT_EQ (child.wait(), -1);
    EXPECT_TRUE (waiter.enteredWithin (kLongWait)) << "the dead holder still blocks the lock";
    waiter.finish();
}

TEST_F (NamedLockTest, ForkedHelperDoesNotKeepADeadHoldersLock)
{
    // A host process forks a helper that lives on (no exec), then takes the lock
    // and dies: the helper must not keep the lock alive through an inherited
    // descriptor.
    const std::string name = uniqueName ("helper");
    NamedLock lock (name);

    ChildProcess host (
        [&] (int in, int out)
        {
            NamedLock own (name);
            own.enter(); // the host now has a descriptor of its own...
            own.exit();

            const pid_t helper = forkLingeringHelper (in); // ...which the helper inherits

            own.enter();

            return reportHelperAndStay (out, helper, 'L', 3);
        });
    ASSERT_TRUE (host.started());
    const int helper = host.readInt();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (host.receive ('L'));

    HolderThread waiter (lock);
    EXPECT_FALSE (waiter.enteredWithin (kShortWait));
    host.killNow();
    EXPECT_EQ (host.wait(), -1);
    EXPECT_TRUE (waiter.enteredWithin (kLongWait)) << "the forked helper keeps the dead holder's lock";
    waiter.finish();

    ::kill (helper, SIGKILL);
}

TEST_F (NamedLockTest, RemovedLockFileIsMadeAgain)
{
    const std::string name = uniqueName ("removed");
    NamedLock lock (name);
    const std::string path = lock.getFilePath();
    ASSERT_FALSE (path.empty());
    ASSERT_EQ (::unlink (path.c_str()), 0);

    lock.enter();
    EXPECT_TRUE (exists (path));

    // Another process, which opens the file by its name, is kept out.
    ChildProcess child (
        [&] (int, int out)
        {
            NamedLock own (name);
            own.enter();
            sendByte (out, 'L');
            own.exit();
            return 0;
        });
    ASSERT_TRUE (child.started());
    EXPECT_TRUE (child.silentFor (kShortWait)) << "the child entered a lock held on a removed file";
    lock.exit();
    EXPECT_TRUE (child.receive ('L'));
    EXPECT_EQ (child.wait(), 0);
    EXPECT_EQ (lock.getFilePath(), path);
}

/** Threads of this process (on two objects of the name) and a forked child do a
    read-yield-write on one counter in shared memory inside the lock, 'iterations'
    times each. Each entry's turn follows 'firstEvery' of its thread (the child's
    last): n, every n-th entry takes the first turn; 0, none does. The counter must
    come out exact, and no two holders may overlap. */
void expectExactCounterAcrossProcesses (const std::string& name, int iterations, const std::vector<int>& firstEvery)
{
    using Turn = NamedLock::Turn;

    struct SharedCounters
    {
        std::atomic<int> inside;
        std::atomic<int> overlaps;
        volatile int counter;
    };

    void* memory = ::mmap (nullptr, sizeof (SharedCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (memory, MAP_FAILED);
    auto* shared = new (memory) SharedCounters();
    shared->inside = 0;
    shared->overlaps = 0;
    shared->counter = 0;

    auto work = [shared, iterations] (NamedLock& lock, int every)
    {
        for (int i = 0; i < iterations; ++i)
        {
            lock.enter (every > 0 && i % every == 0 ? Turn::first : Turn::normal);

            if (shared->inside.fetch_add (1) != 0)
                shared->overlaps.fetch_add (1);

            const int value = shared->counter;
            if ((i & 3) == 0)
                ::sched_yield();
            shared->counter = value + 1;

            shared->inside.fetch_sub (1);
            lock.exit();
        }
    };

    NamedLock a (name), b (name);

    ChildProcess child (
        [&] (int in, int out)
        {
            NamedLock own (name);

            if (receiveByte (in) != 'G')
                return 2;

            work (own, firstEvery.back());
            sendByte (out, 'D');
            return 0;
        });
    ASSERT_TRUE (child.started());

    child.send ('G');
    std::vector<std::future<void>> threads;

    for (size_t t = 0; t + 1 < firstEvery.size(); ++t)
        threads.push_back (std::async (std::launch::async, [&, t] { work (t % 2 == 0 ? a : b, firstEvery[t]); }));

    for (auto& t : threads)
        EXPECT_EQ (t.wait_for (kLongWait), std::future_status::ready);

    EXPECT_TRUE (child.receive ('D'));
    EXPECT_EQ (child.wait(), 0);

    EXPECT_EQ (shared->overlaps.load(), 0);
    EXPECT_EQ (shared->counter, static_cast<int> (firstEvery.size()) * iterations);

    shared->~SharedCounters();
    ::munmap (memory, sizeof (SharedCounters));
}

TEST_F (NamedLockTest, ProcessesAndThreadsKeepACounterExact)
{
    expectExactCounterAcrossProcesses (uniqueName ("counter"), 400, {0, 0, 0});
}

//==============================================================================
// First turns

TEST_F (NamedLockTest, FirstTurnWaitsAtMostOneHoldPerThreadOfThisProcess)
{
    constexpr int holders = 4;

    struct Case
    {
        const char* what;
        bool withFile;
    };

    for (const Case& c : {Case{"with the lock file", true}, Case{"mutex only", false}})
    {
        SCOPED_TRACE (c.what);

        if (!c.withFile)
            ::setenv ("TMPDIR", (tempDir + "/does/not/exist").c_str(), 1);

        const std::string name = uniqueName ("firstInProcess");
        NamedLock lock (name), other (name);
        ASSERT_EQ (lock.getFilePath().empty(), !c.withFile);

        HoldCounters counters;
        std::vector<std::thread> threads;

        for (int i = 0; i < holders; ++i)
            threads.emplace_back ([&, i] { holdBackToBack (i % 2 == 0 ? lock : other, counters); });

        const auto waits = holdsWaitedThrough (lock, NamedLock::Turn::first, counters, 20);
        counters.stop = true;

        for (auto& t : threads)
            t.join();

        ASSERT_EQ (waits.size(), 20u) << "the holders stalled, or this thread never ran undisturbed";
        EXPECT_LE (*std::max_element (waits.begin(), waits.end()), slackFor (holders))
            << "a first turn waited through more holds than its bound: " << ::testing::PrintToString (waits);
        EXPECT_EQ (counters.overlaps.load(), 0);
    }
}

TEST_F (NamedLockTest, FirstTurnWaitsAtMostOneHoldPerHolderInOtherProcesses)
{
    constexpr int holders = 2;
    const std::string name = uniqueName ("firstAcross");
    NamedLock lock (name);
    ASSERT_FALSE (lock.getFilePath().empty());

    SharedHoldCounters shared;
    ASSERT_NE (shared.counters, nullptr);
    HoldCounters& counters = *shared.counters;

    std::vector<std::unique_ptr<ChildProcess>> children;

    for (int i = 0; i < holders; ++i)
    {
        children.push_back (std::make_unique<ChildProcess> (
            [&] (int, int out)
            {
                NamedLock own (name);
                sendByte (out, 'R');
                holdBackToBack (own, counters);
                return 0;
            }));
        ASSERT_TRUE (children.back()->started());
    }

    for (auto& child : children)
        ASSERT_TRUE (child->receive ('R'));

    const auto waits = holdsWaitedThrough (lock, NamedLock::Turn::first, counters, 10);
    counters.stop = true;

    for (auto& child : children)
        EXPECT_EQ (child->wait(), 0);

    ASSERT_EQ (waits.size(), 10u) << "the holders stalled, or this thread never ran undisturbed";
    EXPECT_LE (*std::max_element (waits.begin(), waits.end()), slackFor (holders))
        << "a first turn waited through more holds than its bound: " << ::testing::PrintToString (waits);
    EXPECT_EQ (counters.overlaps.load(), 0);
}

TEST_F (NamedLockTest, MixedTurnsKeepACounterExact)
{
    // Four threads (normal only, first only, first only, every third first) and a
    // child that takes the first turn every second entry.
    expectExactCounterAcrossProcesses (uniqueName ("mixed"), 1000, {0, 1, 1, 3, 2});
}

TEST_F (NamedLockTest, KilledFirstTurnWaiterDoesNotKeepTheGateShut)
{
    const std::string name = uniqueName ("killedFirst");
    NamedLock lock (name);
    const std::string gate = gatePathFor (lock);
    ASSERT_FALSE (gate.empty());

    HolderThread holder (lock);
    ASSERT_TRUE (holder.enteredWithin (kLongWait));

    ChildProcess child (
        [&] (int, int out)
        {
            NamedLock own (name);
            sendByte (out, 'A');
            own.enter (NamedLock::Turn::first);
            sendByte (out, 'L');

            for (;;)
                ::pause();

            return 0;
        });
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.receive ('A'));
    ASSERT_TRUE (waitUntil ([&] { return gateShut (gate); })) << "the waiting first turn did not shut the gate";

    HolderThread waiter (lock);
    EXPECT_FALSE (waiter.enteredWithin (kShortWait));
    child.killNow();
    EXPECT_EQ (child.wait(), -1);
    holder.finish();

    EXPECT_TRUE (waiter.enteredWithin (kLongWait)) << "the dead first turn still shuts the gate";
    waiter.finish();
    EXPECT_FALSE (gateShut (gate));
}

TEST_F (NamedLockTest, ForkWhileAFirstTurnWaits)
{
    const std::string name = uniqueName ("forkWhileFirst");
    NamedLock lock (name);
    const std::string gate = gatePathFor (lock);

    HolderThread holder (lock);
    ASSERT_TRUE (holder.enteredWithin (kLongWait));
    HolderThread first (lock, NamedLock::Turn::first);
    ASSERT_TRUE (waitUntil ([&] { return gateShut (gate); }));

    // The child inherits a count of one waiting first turn, the mutexes that
    // thread holds and its descriptor with the gate lock on it.
    ChildProcess child (
        [&] (int, int out)
        {
            lock.enter();
            sendByte (out, 'L');
            lock.exit();
            lock.enter (NamedLock::Turn::first);
            lock.exit();
            sendByte (out, 'D');
            return 0;
        });
    ASSERT_TRUE (child.started());

    EXPECT_TRUE (child.silentFor (kShortWait)) << "the child entered while the parent held the lock";
    holder.finish();
    EXPECT_TRUE (first.enteredWithin (kLongWait));
    EXPECT_TRUE (child.silentFor (kShortWait)) << "the child went before the parent's first turn";
    first.finish();

    EXPECT_TRUE (child.receive ('L'));
    EXPECT_TRUE (child.receive ('D'));
    EXPECT_EQ (child.wait(), 0);
}

TEST_F (NamedLockTest, ForkedHelperDoesNotKeepADeadFirstTurnsGate)
{
    // A host's first turn waits; the host forks a helper that lives on, then
    // dies: the helper must not keep the gate shut through the inherited
    // descriptor that carries the gate lock.
    const std::string name = uniqueName ("helperFirst");
    NamedLock lock (name);
    const std::string gate = gatePathFor (lock);

    // Held by another process, so that this one has a single thread when it
    // forks the host (which starts a thread of its own).
    ChildProcess holder (
        [&] (int in, int out)
        {
            NamedLock own (name);
            own.enter();
            sendByte (out, 'L');

            if (receiveByte (in) != 'R')
                return 2;

            own.exit();
            return 0;
        });
    ASSERT_TRUE (holder.started());
    ASSERT_TRUE (holder.receive ('L'));

    ChildProcess host (
        [&] (int in, int out)
        {
            NamedLock own (name);
            std::thread waiting ([&own] { own.enter (NamedLock::Turn::first); });
            waiting.detach(); // dies with the host

            if (!waitUntil ([&] { return gateShut (gate); }))
                return 3;

            const pid_t helper = forkLingeringHelper (in);

            return reportHelperAndStay (out, helper, 'F', 4);
        });
    ASSERT_TRUE (host.started());
    const int helper = host.readInt();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (host.receive ('F'));

    HolderThread waiter (lock);
    host.killNow();
    EXPECT_EQ (host.wait(), -1);
    holder.send ('R');
    EXPECT_EQ (holder.wait(), 0);

    EXPECT_TRUE (waiter.enteredWithin (kLongWait)) << "the forked helper keeps the dead first turn's gate shut";
    waiter.finish();

    ::kill (helper, SIGKILL);
}

TEST_F (NamedLockTest, PlantedLinkInPlaceOfTheGateIsNotFollowed)
{
    ASSERT_EQ (::mkdir (userFolder().c_str(), 0700), 0);

    const std::string name = uniqueName ("linkedGate");
    const std::string target = tempDir + "/target";
    const std::string lockFile = NamedLock::fileNameFor (name);
    const std::string gatePath = userFolder() + "/" + lockFile.substr (0, lockFile.size() - 5) + ".gate";
    ASSERT_EQ (::symlink (target.c_str(), gatePath.c_str()), 0);

    NamedLock a (name), b (name);
    EXPECT_FALSE (a.getFilePath().empty()); // the lock file itself is fine

    a.enter (NamedLock::Turn::first);
    HolderThread other (b, NamedLock::Turn::first);
    EXPECT_FALSE (other.enteredWithin (kShortWait));
    a.exit();
    EXPECT_TRUE (other.enteredWithin (kLongWait));
    other.finish();

    EXPECT_FALSE (exists (target));
}

//==============================================================================
// Host path

TEST_F (HostPathTest, ExecutablePathIsTheFullPathOfThisProgram)
{
    const std::string path = getExecutablePath();
    ASSERT_FALSE (path.empty());
    EXPECT_EQ (path[0], '/');

    char resolved[PATH_MAX];
    ASSERT_NE (::realpath ("/proc/self/exe", resolved), nullptr);
    EXPECT_EQ (path, std::string (resolved));

    // argv[0], made absolute, names the same file when it holds a path.
    if (std::strchr (program_invocation_name, '/') != nullptr &&
        ::realpath (program_invocation_name, resolved) != nullptr)
    {
        EXPECT_EQ (path, std::string (resolved));
    }

    const std::string base = program_invocation_short_name;
    ASSERT_GE (path.size(), base.size());
    EXPECT_EQ (path.substr (path.size() - base.size()), base);
}

TEST_F (HostPathTest, LinkTargetsOfAnyLengthAreReadWhole)
{
    for (const size_t length : {1u, 255u, 256u, 257u, 511u, 512u, 513u, 1000u, 2048u, 4000u})
    {
        std::string target = "/";

        while (target.size() < length)
            target += (target.size() % 100 == 99) ? '/' : 'd';

        const std::string link = tempDir + "/link" + std::to_string (length);
        ASSERT_EQ (::symlink (target.c_str(), link.c_str()), 0) << length;
        EXPECT_EQ (readLinkTarget (link.c_str()), target) << length;
    }
}

TEST_F (HostPathTest, NoLinkGivesAnEmptyString)
{
    EXPECT_EQ (readLinkTarget (tempDir.c_str()), "");
    EXPECT_EQ (readLinkTarget ((tempDir + "/missing").c_str()), "");
}

// The readlink guard's text: cut to the caller's buffer at whole sequences only.
TEST (HostPathRewrite, TextIsCutToTheBufferBetweenSequences)
{
    struct Case
    {
        std::string raw;
        size_t size;
        std::string expected;
    };

    // readlink never returns more than the buffer holds; the text can be longer.
    const Case cases[] = {
        {"/a\xe0", 4, "/a\xc3\xa0"},                       // Latin-1 0xE0 becomes U+00E0, which fits
        {"/a\xe0", 3, "/a"},                               // its two bytes do not
        {"/\xe0\xe0", 3, "/\xc3\xa0"},                     // readlink filled the buffer already
        {"/\xe2\x82\xac", 4, "/\xe2\x82\xac"},             // well-formed UTF-8 as it is
        {"\xe0\xe0/\xe2\x82\xac", 6, "\xc3\xa0\xc3\xa0/"}, // the cut would fall inside U+20AC
        {"\xe0\xf0\x9d\x84\x9e", 5, "\xc3\xa0"},           // ... inside a four-byte sequence
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.raw) + " in " + std::to_string (c.size));
        ASSERT_LE (c.raw.size(), c.size);
        std::vector<char> buffer (c.size, '\0');
        std::copy (c.raw.begin(), c.raw.end(), buffer.begin());

        const auto length = rewritePathAsUtf8 (buffer.data(), c.raw.size(), buffer.size());
        ASSERT_GE (length, 0);
        EXPECT_EQ (std::string (buffer.data(), static_cast<size_t> (length)), c.expected);
    }
}

TEST (HostPathRewrite, ConversionWithoutMemoryFailsTheCall)
{
    std::string buffer = "/Musique \xe0 moi";
    const auto noMemory = [] (const std::string&) -> std::string { throw std::bad_alloc(); };

    errno = 0;
    EXPECT_EQ (rewritePathAsUtf8 (buffer.data(), buffer.size(), buffer.size(), noMemory), -1);
    EXPECT_EQ (errno, ENOMEM);
}
