// On which thread the plug-in designs its filters, decided by the host's
// executable path: in a host whose path contains "wavelab" (any case) a design
// that a block asks for runs at once on the thread that asks, elsewhere on the
// plug-in's own design thread.
//
// The WaveLab side is tested for real: this program copies itself into a
// folder named "...WaveLab..." and runs the copy on one test below, which then
// loads the plug-in from a host path that contains the name.
//
// The observable. Switching on designs before it returns, so the first block is
// filtered. A block longer than the set then makes the buffers afresh and asks
// for a design; until that design has run the tilt passes its blocks dry, so an
// impulse at tilt +1 comes out with nothing after its first sample. Once
// designed, the rising filter spreads it over the following samples.
//   - on the requesting thread: the very next block is filtered, and the
//     plug-in's design thread never wakes;
//   - on the design thread: a later block is, although the host never sends
//     idle, and the design thread has woken to run it. The editor is open
//     throughout, which on Linux hands JUCE's message loop to the host's idle
//     calls: no design may depend on that loop.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using testhost::PluginInstance;

constexpr int blockSize = 512;
constexpr const char* modeVariable = "PENDAR_EXPECT_DESIGN_THREAD";
constexpr const char* resultVariable = "PENDAR_DESIGN_THREAD_RESULT";

/** Processes an impulse at tilt +1; true when the output carries energy after the impulse,
    which only a designed tilt filter puts there. */
bool impulseComesOutFiltered (PluginInstance& plugin)
{
    std::vector<float> left (blockSize, 0.0f), right (blockSize, 0.0f);
    left[0] = right[0] = 1.0f;
    plugin.process (left, right);

    double tail = 0.0;
    for (size_t i = 1; i < left.size(); ++i)
        tail += static_cast<double> (left[i]) * static_cast<double> (left[i]);

    return tail > 1.0e-6;
}

/** How often the plug-in's design threads in this process ("Pendar design") have
    gone to sleep: each design one runs wakes it, and it sleeps again after. */
long designThreadSleeps (int& threads)
{
    namespace fs = std::filesystem;
    long sleeps = 0;
    threads = 0;

    for (const auto& task : fs::directory_iterator ("/proc/self/task"))
    {
        std::string name;
        std::getline (std::ifstream (task.path() / "comm"), name);

        if (name != "Pendar design")
            continue;

        ++threads;
        std::ifstream status (task.path() / "status");

        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                sleeps += std::stol (line.substr (line.find (':') + 1));
    }

    return sleeps;
}

/** Runs the observation in this process; requesting is true for the WaveLab expectation. */
void observeDesignThread (bool requesting)
{
    PluginInstance plugin;
    plugin.setParameter (0, 1.0f); // tilt +1: the output is all wet
    plugin.openEditor();           // no idle is sent below
    plugin.start (44100.0, blockSize);

    EXPECT_TRUE (impulseComesOutFiltered (plugin)) << "designed while switching on";

    int threads = 0;
    const long sleepsBefore = designThreadSleeps (threads);
    ASSERT_EQ (threads, 1) << "one instance, one design thread";

    // A longer block is silenced while the buffers are made for it; it asks for a design.
    std::vector<float> left (2 * blockSize, 0.0f), right (2 * blockSize, 0.0f);
    plugin.process (left, right);

    if (requesting)
    {
        EXPECT_TRUE (impulseComesOutFiltered (plugin)) << "designed inside the block that asked";
        EXPECT_EQ (designThreadSleeps (threads), sleepsBefore) << "the design thread woke";
        return;
    }

    bool filtered = false;
    for (int attempt = 0; attempt < 500 && !filtered; ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        filtered = impulseComesOutFiltered (plugin);
    }

    EXPECT_TRUE (filtered) << "the design thread ran the design without any idle call";
    EXPECT_GT (designThreadSleeps (threads), sleepsBefore) << "the design thread never woke to run it";
}

/** Runs the program at path on the child test with the given mode; returns its exit
    status, or -1 when it had to be stopped after the bound. */
int runChild (const std::string& path, const std::string& mode, const std::string& resultFile)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        if (text.rfind (std::string (modeVariable) + "=", 0) != 0 &&
            text.rfind (std::string (resultVariable) + "=", 0) != 0)
            environment.push_back (text);
    }
    environment.push_back (std::string (modeVariable) + "=" + mode);
    environment.push_back (std::string (resultVariable) + "=" + resultFile);

    std::vector<std::string> arguments{path, "--gtest_filter=WavelabHostChild.*"};

    // Built before the fork: the child only calls exec.
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const pid_t child = fork();
    if (child < 0)
        return -1;

    if (child == 0)
    {
        execve (path.c_str(), argv.data(), envp.data());
        _exit (127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (3);
    int status = 0;

    for (;;)
    {
        const pid_t done = waitpid (child, &status, WNOHANG);

        if (done == child)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            return -1;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

//==============================================================================
/** Copies this program into a folder of the given name under the temporary
    folder and runs the child observation there, in the given mode. */
void observeFromFolder (const std::string& folderName, const std::string& mode)
{
    namespace fs = std::filesystem;

    const fs::path folder = fs::temp_directory_path() / (folderName + "-" + std::to_string (getpid()));
    fs::remove_all (folder);
    fs::create_directories (folder);

    const fs::path copy = folder / "pendar_host_tests";
    const fs::path result = folder / "result";
    fs::copy_file ("/proc/self/exe", copy);
    fs::permissions (copy, fs::perms::owner_all);

    EXPECT_EQ (runChild (copy.string(), mode, result.string()), 0);

    // Proof that the child ran the observation and did not just match no test.
    std::string verdict;
    std::ifstream (result) >> verdict;
    EXPECT_EQ (verdict, mode);

    fs::remove_all (folder);
}

TEST (WavelabHost, InAWaveLabPathDesignsRunOnTheRequestingThread)
{
    observeFromFolder ("pendar-WaveLab", "requesting");
}

TEST (WavelabHost, InAnOrdinaryPathDesignsRunOnTheDesignThread)
{
    ASSERT_EQ (std::string (std::getenv (modeVariable) != nullptr ? std::getenv (modeVariable) : ""), "");
    observeDesignThread (false);
}

// Run only by the test above, inside the copy in the WaveLab folder.
TEST (WavelabHostChild, ObservesTheDesignThread)
{
    const char* mode = std::getenv (modeVariable);

    if (mode == nullptr)
        GTEST_SKIP() << "runs only as the child of WavelabHost";

    observeDesignThread (std::string (mode) == "requesting");

    if (const char* resultFile = std::getenv (resultVariable); resultFile != nullptr && !HasFailure())
        std::ofstream (resultFile) << mode;
}
// A folder named in Latin-1 ("Musique à moi" with the single byte 0xE0): the
// host's path is not UTF-8.
TEST (WavelabHost, AHostPathThatIsNotUtf8LoadsDesignsAndProcesses)
{
    observeFromFolder ("Musique \xe0 moi", "ordinary");
}

TEST (WavelabHost, AWaveLabPathThatIsNotUtf8IsStillFound)
{
    observeFromFolder ("Musique \xe0 moi WaveLab", "requesting");
}
} // namespace
