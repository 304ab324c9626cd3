#include "NamedLock.h"

#include <cerrno>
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
    explicit Shared (std::string name) : fileName (std::move (name)) {}

    ~Shared()
    {
        if (fd >= 0)
            ::close (fd);
    }

    Shared (const Shared&) = delete;
    Shared& operator= (const Shared&) = delete;

    const std::string fileName; // also the key in the registry
    std::mutex mutex;           // taken first, by every thread of this process

    // Guarded by 'mutex' (before the entry is published: by the registry's lock;
    // in a fork child: by the child having only one thread).
    int fd = -1;           // lock file descriptor, -1 while mutex-only
    pid_t fdOwner = 0;     // process that opened fd
    std::string path;      // full path of the lock file behind fd
    bool mayOpen = false;  // try to (re)open the file at the next enter()
    bool fileHeld = false; // flock(LOCK_EX) taken by the current holder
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

    if (fd < 0)
        return -1;

    struct stat st
    {
    };

    if (::fstat (fd, &st) != 0 || !S_ISREG (st.st_mode) || st.st_uid != ::geteuid())
    {
        ::close (fd);
        return -1;
    }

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

void NamedLock::enter()
{
    shared->mutex.lock();
    takeFileLock (*shared);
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
