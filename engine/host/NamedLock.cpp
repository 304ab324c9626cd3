#include "host/NamedLock.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace namedlock_detail
{
/** The state of one lock name in this process, shared by every NamedLock of
    that name. */
struct Shared
{
    explicit Shared (std::string name) : fileName (std::move (name)), gateFileName (gateNameFor (fileName)) {}

    ~Shared()
    {
        for (const int d : {fd, turnFd, probeFd.load()})
            if (d >= 0)
                ::close (d);
    }

    Shared (const Shared&) = delete;
    Shared& operator= (const Shared&) = delete;

    /** "x.lock" gives "x.gate"; no lock file name ends in ".gate". */
    static std::string gateNameFor (const std::string& lockFileName)
    {
        const std::string suffix = ".lock";

        if (lockFileName.size() < suffix.size())
            return {};

        return lockFileName.substr (0, lockFileName.size() - suffix.size()) + ".gate";
    }

    const std::string fileName;     // also the key in the registry
    const std::string gateFileName; // the gate file beside the lock file
    std::mutex mutex;               // taken first, by every thread of this process

    // Guarded by 'mutex' (before the entry is published: by the registry's lock;
    // in a fork child: by the child having only one thread).
    int fd = -1;           // lock file descriptor, -1 while mutex-only
    pid_t fdOwner = 0;     // process that opened fd
    std::string path;      // full path of the lock file behind fd
    std::string gatePath;  // full path of the gate file behind probeFd
    bool mayOpen = false;  // try to (re)open the file at the next enter()
    bool fileHeld = false; // flock(LOCK_EX) taken by the current holder

    // The gate. Normal entries read these without 'mutex'.
    std::atomic<int> firstTurnsWaiting{0}; // Turn::first entries of this process not yet in
    std::mutex gateMutex;                  // with gateOpened: normal entries wait for those
    std::condition_variable gateOpened;

    // The gate file as normal entries see it, -1 while there is none. Set from
    // -1 only by a compare-exchange; once set the number stays and a fresh
    // descriptor replaces the file behind it with dup2, so a normal entry never
    // uses a closed or reused number.
    std::atomic<int> probeFd{-1};

    // One Turn::first entry of the process at a time: its write lock lives on
    // 'turnFd', which must not be shared with another waiter (a lock belongs to
    // the open file description, not to the thread).
    std::mutex turnMutex;
    // Guarded by 'turnMutex' (before the entry is published and in a fork
    // child: as the fields above).
    int turnFd = -1;          // the gate file, for the write lock; -1 while none
    pid_t turnFdOwner = 0;    // process that opened turnFd
    bool turnMayOpen = false; // try to (re)open the gate file at the next Turn::first entry
    off_t shutSlot = -1;      // the gate byte turnFd holds (kept for the next first turn), -1 if none
};
} // namespace namedlock_detail

using namedlock_detail::Shared;

namespace
{
//==============================================================================
// Folders and the lock file

bool isPrivateFolder (const struct stat& st)
{
    return S_ISDIR (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

/** Opens a folder that lstat shows to be a real folder (not a link) of our
    own without group or other permissions, and checks that the descriptor is
    that very folder. Returns -1 otherwise. */
int openPrivateFolder (const std::string& folder)
{
    struct stat linkInfo
    {
    };

    if (::lstat (folder.c_str(), &linkInfo) != 0 || !isPrivateFolder (linkInfo))
        return -1;

    const int dirFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (dirFd < 0)
        return -1;

    struct stat openInfo
    {
    };

    if (::fstat (dirFd, &openInfo) != 0 || openInfo.st_dev != linkInfo.st_dev || openInfo.st_ino != linkInfo.st_ino ||
        !isPrivateFolder (openInfo))
    {
        ::close (dirFd);
        return -1;
    }

    return dirFd;
}

std::string withoutTrailingSlashes (std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();

    return path;
}

/** Whether an opened descriptor is a regular file of our own; closes it when
    not. Only async-signal-safe calls (a fork child uses it). */
bool keepIfOurRegularFile (int fd)
{
    struct stat st
    {
    };

    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == ::geteuid())
        return true;

    ::close (fd);
    return false;
}

/** Opens (creating it if needed) the lock file in a folder; -1 if the folder or
    the file is not fit. */
int openLockFileIn (const std::string& folder, const std::string& fileName, std::string& pathOut)
{
    const int dirFd = openPrivateFolder (folder);

    if (dirFd < 0)
        return -1;

    int fd;

    do
    {
        fd = ::openat (dirFd, fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);

    ::close (dirFd);

    if (fd < 0 || !keepIfOurRegularFile (fd))
        return -1;

    pathOut = (folder == "/" ? std::string() : folder) + "/" + fileName;
    return fd;
}

/** The lock file for a file name, in $XDG_RUNTIME_DIR or else in our folder of
    the temporary directory; -1 when neither can be had. */
int openLockFile (const std::string& fileName, std::string& pathOut)
{
    try
    {
        const char* runtimeDir = std::getenv ("XDG_RUNTIME_DIR");

        if (runtimeDir != nullptr && runtimeDir[0] == '/')
        {
            const int fd = openLockFileIn (withoutTrailingSlashes (runtimeDir), fileName, pathOut);

            if (fd >= 0)
                return fd;
        }

        const char* tempDir = std::getenv ("TMPDIR");
        std::string base =
            (tempDir != nullptr && tempDir[0] == '/') ? withoutTrailingSlashes (tempDir) : std::string ("/tmp");
        if (base == "/")
            base.clear();

        const std::string folder = base + "/pendar-" + std::to_string (::geteuid());

        // Fails harmlessly when it exists; whatever is there is checked before use.
        ::mkdir (folder.c_str(), 0700);

        return openLockFileIn (folder, fileName, pathOut);
    }
    catch (...)
    {
        return -1;
    }
}

/** The gate file again, by the path it was opened at: for a fork child, which
    must not share the parent's open file description. Only async-signal-safe
    calls. */
int reopenGateFile (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    return fd >= 0 && keepIfOurRegularFile (fd) ? fd : -1;
}

/** Makes 'fresh' the file behind the probe descriptor and gives 'fresh' up. */
void installProbe (Shared& s, int fresh)
{
    if (fresh < 0)
        return;

    int current = -1;

    if (s.probeFd.compare_exchange_strong (current, fresh))
        return;

    int result;

    do
    {
        result = ::dup2 (fresh, current);
    } while (result < 0 && (errno == EINTR || errno == EBUSY));

    ::close (fresh);
}

//==============================================================================
// The gate file's locks: open file description locks on its bytes. A
// Turn::first entry write-locks one of the first gateSlots bytes, a normal
// entry that waits read-locks that byte for a moment.

constexpr off_t gateSlots = 16;

/** One byte, or with length 0 every byte from 'start' on. */
struct flock gateRange (short type, off_t start, off_t length)
{
    struct flock range
    {
    };
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return range;
}

/** 0, or the errno of the failure. */
int setSlotLock (int fd, short type, off_t slot, bool wait)
{
    struct flock range = gateRange (type, slot, 1);
    int result;

    do
    {
        result = ::fcntl (fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (result != 0 && errno == EINTR);

    return result == 0 ? 0 : errno;
}

/** The first byte at or after 'from' that a Turn::first entry of some
    process holds, or -1. Takes nothing. */
off_t findShutSlot (int probe, off_t from)
{
    struct flock query = gateRange (F_RDLCK, from, 0);

    if (::fcntl (probe, F_OFD_GETLK, &query) != 0 || query.l_type == F_UNLCK)
        return -1;

    return query.l_start > from ? query.l_start : from;
}

//==============================================================================
// The process-wide registry of names

struct Registry
{
    std::mutex lock;
    std::map<std::string, std::weak_ptr<Shared>> entries;
};

Registry& registry();

// Around fork(): the registry's lock is held, so the child gets a consistent
// map. Every entry that is alive in the child is then put right: the threads
// of the parent do not exist there, so a mutex one of them held would stay
// locked for ever, and the inherited descriptor shares its file lock with the
// parent (flock belongs to the open file), so the child must not use it: it
// closes it at once (so that the parent's death still frees the lock) and
// opens a descriptor of its own at its next enter().
//
// The gate likewise: the parent's waiting Turn::first entries are not in the
// child, so its count starts at zero and its mutexes and condition anew; the
// descriptor that may carry a parent's gate lock is closed (the lock must end
// with the parent), and the probe descriptor gets a file description of its
// own at once, since normal entries use it without a lock. The parent's
// Turn::first entries still hold the gate file, so the child waits for them.
void prepareFork() { registry().lock.lock(); }
void afterForkInParent() { registry().lock.unlock(); }

void afterForkInChild()
{
    Registry& r = registry();

    for (auto& entry : r.entries)
    {
        if (auto s = entry.second.lock())
        {
            // The child has one thread, so nothing can use this mutex meanwhile.
            s->mutex.~mutex();
            new (&s->mutex) std::mutex();

            if (s->fd >= 0)
                ::close (s->fd);

            s->fd = -1;
            s->fileHeld = false;
            s->mayOpen = true;

            // Not destroyed first: a condition variable with the parent's
            // waiters recorded in it must not be waited on to drain.
            s->firstTurnsWaiting.store (0);
            new (&s->gateMutex) std::mutex();
            new (&s->gateOpened) std::condition_variable();
            new (&s->turnMutex) std::mutex();

            if (s->turnFd >= 0)
                ::close (s->turnFd);

            s->turnFd = -1;
            s->turnMayOpen = true;
            s->shutSlot = -1;

            const int probe = s->probeFd.load();

            if (probe >= 0)
            {
                const int fresh = reopenGateFile (s->gatePath);

                if (fresh >= 0)
                {
                    installProbe (*s, fresh);
                }
                else
                {
                    ::close (probe);
                    s->probeFd.store (-1);
                }
            }
        }
    }

    r.lock.unlock();
}

Registry& registry()
{
    // Never destroyed: objects or fork handlers may still need it while
    // static objects are being torn down.
    static Registry* const instance = []
    {
        auto* r = new Registry();
        ::pthread_atfork (prepareFork, afterForkInParent, afterForkInChild);
        return r;
    }();

    return *instance;
}

/** Used by objects whose construction could not allocate: one mutex for all of
    them, so they still exclude each other within the process. */
Shared& fallbackShared()
{
    static Shared fallback{std::string()};
    return fallback;
}

//==============================================================================
void takeFileLock (Shared& s)
{
    const pid_t self = ::getpid();

    if (s.fd >= 0 && s.fdOwner != self)
    {
        // Inherited over a fork that ran no fork handlers.
        ::close (s.fd);
        s.fd = -1;
        s.mayOpen = true;
    }

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (s.fd < 0)
        {
            if (!s.mayOpen)
                return;

            s.mayOpen = false;
            s.fd = openLockFile (s.fileName, s.path);
            s.fdOwner = self;

            if (s.fd < 0)
                return;

            // After a fork or a removal the probe may show another file
            // description or a removed file: look at the current file.
            installProbe (s, openLockFile (s.gateFileName, s.gatePath));
        }

        int result;

        do
        {
            result = ::flock (s.fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);

        if (result != 0)
            return; // this hold is served by the mutex alone

        struct stat st
        {
        };

        if (::fstat (s.fd, &st) != 0 || st.st_nlink > 0)
        {
            s.fileHeld = true;
            return;
        }

        // The file was removed while we had it open: other processes would lock
        // a new file of that name, so lock that one too.
        ::flock (s.fd, LOCK_UN);
        ::close (s.fd);
        s.fd = -1;
        s.mayOpen = true;
    }
}

//==============================================================================
// The gate

/** A normal entry waits here while a Turn::first entry of this process or of
    another one waits for the lock. */
void passGate (Shared& s)
{
    if (s.firstTurnsWaiting.load() != 0)
    {
        std::unique_lock<std::mutex> guard (s.gateMutex);
        s.gateOpened.wait (guard, [&s] { return s.firstTurnsWaiting.load() == 0; });
    }

    const int probe = s.probeFd.load();

    if (probe < 0)
        return;

    // Each Turn::first entry found is waited for once: a read lock on its byte
    // is granted when it lets go, and is given back at once.
    for (off_t from = 0;;)
    {
        const off_t slot = findShutSlot (probe, from);

        if (slot < 0)
            return;

        if (setSlotLock (probe, F_RDLCK, slot, true) == 0)
            setSlotLock (probe, F_UNLCK, slot, false);

        from = slot + 1;
    }
}

/** Write-locks a free gate byte through turnFd; the byte, or -1 if no lock
    could be had. Any free byte serves: a normal entry that is slow to give
    back its read lock on one (preempted between its two calls) only moves
    the next Turn::first entry on to another, instead of holding it up. */
off_t lockFreeSlot (int fd)
{
    for (off_t slot = 0; slot < gateSlots; ++slot)
    {
        const int error = setSlotLock (fd, F_WRLCK, slot, false);

        if (error == 0)
            return slot;

        if (error != EAGAIN && error != EACCES)
            return -1;
    }

    // Every byte taken: queue on the first.
    return setSlotLock (fd, F_WRLCK, 0, true) == 0 ? 0 : -1;
}

/** Shuts the gate file for a Turn::first entry: its byte, or -1 when there is
    no gate file and the in-process gate alone serves. Called with turnMutex
    held. */
off_t shutGateFile (Shared& s)
{
    const pid_t self = ::getpid();

    if (s.turnFd >= 0 && s.turnFdOwner != self)
    {
        // Inherited over a fork that ran no fork handlers: the lock on it, if
        // any, is the parent's.
        ::close (s.turnFd);
        s.turnFd = -1;
        s.turnMayOpen = true;
        s.shutSlot = -1;
    }

    // Still shut when an earlier first turn of this process left it to us.
    if (s.shutSlot >= 0)
        return s.shutSlot;

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (s.turnFd < 0)
        {
            if (!s.turnMayOpen)
                return -1;

            s.turnMayOpen = false;
            std::string ignored;
            s.turnFd = openLockFile (s.gateFileName, ignored);
            s.turnFdOwner = self;

            if (s.turnFd < 0)
                return -1;
        }

        const off_t slot = lockFreeSlot (s.turnFd);

        if (slot < 0)
            return -1;

        struct stat st
        {
        };

        if (::fstat (s.turnFd, &st) != 0 || st.st_nlink > 0)
            return slot;

        // Removed: other processes that open the gate now find a new file.
        ::close (s.turnFd); // drops the lock
        s.turnFd = -1;
        s.turnMayOpen = true;
    }

    return -1;
}
} // namespace

//==============================================================================
NamedLock::NamedLock (const std::string& name)
{
    try
    {
        std::string fileName = fileNameFor (name);
        Registry& r = registry();
        const std::lock_guard<std::mutex> guard (r.lock);

        auto& slot = r.entries[fileName];
        shared = slot.lock();

        if (shared == nullptr)
        {
            auto fresh = std::make_shared<Shared> (std::move (fileName));
            fresh->fd = openLockFile (fresh->fileName, fresh->path);
            fresh->fdOwner = ::getpid();

            // The gate file, twice: the probe and the descriptor of Turn::first
            // entries, opened now so that a first turn does not open files
            // while other processes' entries still pass.
            if (fresh->fd >= 0)
            {
                std::string ignored;
                fresh->probeFd = openLockFile (fresh->gateFileName, fresh->gatePath);
                fresh->turnFd = openLockFile (fresh->gateFileName, ignored);
                fresh->turnFdOwner = fresh->fdOwner;
            }

            slot = fresh;
            shared = std::move (fresh);
        }
    }
    catch (...)
    {
        // Not owned: aliasing an empty shared_ptr allocates nothing.
        shared = std::shared_ptr<Shared> (std::shared_ptr<Shared>(), &fallbackShared());
    }
}

NamedLock::~NamedLock()
{
    if (shared.get() == &fallbackShared())
        return;

    try
    {
        Registry& r = registry();
        const std::lock_guard<std::mutex> guard (r.lock);

        const auto it = r.entries.find (shared->fileName);
        shared.reset(); // the last one closes the descriptor, under the registry's lock

        if (it != r.entries.end() && it->second.expired())
            r.entries.erase (it);
    }
    catch (...)
    {
    }
}

void NamedLock::enter (Turn turn)
{
    Shared& s = *shared;

    if (turn == Turn::normal)
    {
        passGate (s);
        s.mutex.lock();
        takeFileLock (s);
        return;
    }

    // From here on the process's normal entries wait at the gate.
    s.firstTurnsWaiting.fetch_add (1);

    {
        const std::lock_guard<std::mutex> oneAtATime (s.turnMutex);

        s.shutSlot = shutGateFile (s);

        s.mutex.lock();
        takeFileLock (s);

        // The gate file opens unless another first turn of this process
        // waits: that one gets it shut, so that no entry of another process
        // slips through in between.
        if (s.shutSlot >= 0 && s.firstTurnsWaiting.load() == 1)
        {
            setSlotLock (s.turnFd, F_UNLCK, s.shutSlot, false);
            s.shutSlot = -1;
        }
    }

    {
        // Under the mutex, so that a normal entry cannot miss the wake-up
        // between its test and its wait.
        const std::lock_guard<std::mutex> guard (s.gateMutex);
        s.firstTurnsWaiting.fetch_sub (1);
    }

    s.gateOpened.notify_all();
}

void NamedLock::exit() noexcept
{
    Shared& s = *shared;

    if (s.fileHeld)
    {
        ::flock (s.fd, LOCK_UN);
        s.fileHeld = false;
    }

    s.mutex.unlock();
}

std::string NamedLock::getFilePath() const
{
    try
    {
        const std::lock_guard<std::mutex> guard (shared->mutex);
        return shared->fd >= 0 && shared->fdOwner == ::getpid() ? shared->path : std::string();
    }
    catch (...)
    {
        return {};
    }
}

std::string NamedLock::fileNameFor (const std::string& name)
{
    constexpr size_t maxStemLength = 200; // well inside NAME_MAX with the suffix

    std::string stem;
    stem.reserve (name.size());

    for (const char c : name)
    {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-';
        stem += keep ? c : '_';
    }

    if (stem.size() > maxStemLength)
    {
        // FNV-1a of the whole name keeps long names apart after shortening.
        std::uint64_t hash = 14695981039346656037ull;

        for (const char c : name)
        {
            hash ^= static_cast<unsigned char> (c);
            hash *= 1099511628211ull;
        }

        static const char digits[] = "0123456789abcdef";
        std::string hex (16, '0');

        for (size_t i = 0; i < 16; ++i)
            hex[15 - i] = digits[(hash >> (4 * i)) & 0xf];

        stem.resize (maxStemLength - 17);
        stem += "-" + hex;
    }

    return stem + ".lock";
}
