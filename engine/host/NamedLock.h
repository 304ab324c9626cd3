#pragma once

#include <memory>
#include <string>

namespace namedlock_detail
{
struct Shared;
}

/**
    A lock known by a name, shared by every thread and every object of this
    process and by every process of the same user on the machine: the Linux
    stand-in for a session-wide Windows named semaphore of count 1 that is used
    as a lock (CreateSemaphoreA / WaitForSingleObject / ReleaseSemaphore).

    Per name the process keeps one std::mutex (it excludes the threads and the
    objects of this process) and one descriptor of a lock file named after the
    lock, on which flock(LOCK_EX) excludes other processes. enter() takes the
    mutex, then the file lock; exit() gives them back in reverse order. The
    kernel drops a file lock when its holder dies, so a crashed host never leaves
    the lock taken.

    The file lives in $XDG_RUNTIME_DIR when that is an absolute path to a folder
    of our own with no group or other permissions, else in the folder
    "pendar-<euid>" of the temporary directory ($TMPDIR, else /tmp), which is
    made mode 0700 and used only while lstat shows it is a real folder of ours
    with no group or other permissions. The file is opened O_NOFOLLOW|O_CLOEXEC,
    mode 0600. When no file can be had the mutex alone serves this process.

    Nothing here throws or reports an error. enter() waits without a time-out.
    The lock does not nest: a thread must not enter a lock it holds, and it calls
    exit() only after its own enter(). Forking while one of the process's own
    threads is inside the lock is fine (the child starts with the lock free in
    this process and must still wait for the parent's hold); forking on the very
    thread that holds it leaves the child without the file lock.

    Removing the lock file while a process holds it splits the lock for as long
    as that hold lasts: a process that opens the name afterwards makes and locks
    a new file, and the holder of the removed one does not exclude it. After
    each flock the link count of the file is checked and a removed file is given
    up for a new one, so every hold that starts later (the old holder's next
    one included) is on the new file and the lock is whole again once the hold
    on the removed file ends. flock cannot close that gap; only a removal from
    outside (by hand or by a cleaner of temporary files; nothing here removes
    the file) opens it.

    Neither std::mutex nor flock is fair: a thread that gives the lock back and
    asks for it again at once usually gets it before a woken waiter runs, so a
    waiter can be passed over for as long as others take the lock back to back.
    enter (Turn::first) bounds that wait. Entries pass a gate before they queue
    for the lock: while a Turn::first entry waits (from its arrival until it
    holds the lock), Turn::normal entries that reach the gate, in this process
    or in another one, wait there, and go on as before once it holds the lock.
    So a Turn::first entry waits only for the entries already past the gate when
    it arrived, each for one hold at most. Turn::first entries of one process
    take their turns one after the other (the gate stays shut from one to the
    next); those of different processes wait at the lock together.

    In the process the gate is a count of waiting Turn::first entries, which a
    normal entry reads (one atomic load) and, when it is not zero, waits on
    with a condition variable. Between processes the gate is a second file
    beside the lock file, named like it with ".gate" for ".lock" and opened the
    same way. A waiting Turn::first entry holds a write lock on one of its
    first bytes, through a descriptor of its own. A normal entry asks, through
    the process's probe descriptor of the file, whether any byte is
    write-locked (F_OFD_GETLK: one system call, which takes nothing, so normal
    entries never hold up a Turn::first entry; a flock probe would have to take
    a shared lock, and a waiting exclusive one would stay out for as long as
    probes overlap). For each byte it finds locked it waits for a read lock
    and gives it back at once. The Turn::first entry takes the first byte it
    can have without waiting, so that a waiter which is slow to give back its
    read lock (preempted between the two calls) does not hold up the next
    Turn::first entry either. These are open file description locks: kept
    apart from flock locks and, like them, dropped by the kernel when their
    holder dies, so a crashed process never leaves the gate shut. When the
    gate file cannot be had the in-process gate alone serves, and the bound
    holds only against this process. The gate follows the lock file: a removed
    gate file is made again by the next Turn::first entry of this process, and
    the process's normal entries look at the new one once the process has made
    its lock file again.

    A fork child gets the in-process gate open, a probe descriptor of its own
    and no descriptor of the parent's Turn::first entries, whose gate locks it
    must not keep alive; it still waits at the gate for them.
*/
class NamedLock
{
public:
    /** Opens (on the first object of this name in the process: creates) the
        lock of this name. Objects of the same name share one mutex and the
        descriptors. */
    explicit NamedLock (const std::string& name);
    ~NamedLock();

    NamedLock (const NamedLock&) = delete;
    NamedLock& operator= (const NamedLock&) = delete;

    /** Who goes first at the gate (see above). */
    enum class Turn
    {
        normal, // waits at the gate while a Turn::first entry waits
        first   // shuts the gate until it holds the lock
    };

    /** Waits, without a time-out, until this thread holds the lock. */
    void enter (Turn turn = Turn::normal);

    /** Gives back the lock that this thread took with enter(). */
    void exit() noexcept;

    /** Holds the lock from construction to destruction, so that it is given
        back whatever leaves the scope. */
    class ScopedHold
    {
    public:
        explicit ScopedHold (NamedLock& lockToHold, Turn turn = Turn::normal) : lock (lockToHold) { lock.enter (turn); }
        ~ScopedHold() { lock.exit(); }

        ScopedHold (const ScopedHold&) = delete;
        ScopedHold& operator= (const ScopedHold&) = delete;

    private:
        NamedLock& lock;
    };

    /** The lock file this process uses for the name, or an empty string while
        the lock serves this process only. For diagnostics and tests; it waits
        while another thread holds the lock. */
    std::string getFilePath() const;

    /** The file name (without folder) that a lock name maps to: the name with
        every character outside [A-Za-z0-9_.-] replaced by '_', shortened with a
        hash when very long, followed by ".lock". */
    static std::string fileNameFor (const std::string& name);

private:
    std::shared_ptr<namedlock_detail::Shared> shared;
};
