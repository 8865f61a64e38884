#include "tests/emulator/StandInProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// Zero, -1 and empty strings mean "not made", and the destructor skips them.
struct StandInProcess::Platform
{
    pid_t pid = 0;
    // Once reaped, the process id may belong to another process and must not be killed.
    bool reaped = false;
    int exitCode = -1;
    int input = -1;  // the stand-in's standard input
    int output = -1; // its standard output
    // Output received but not yet returned: part of a line, or several lines.
    std::string pending;
    std::string directory;
    std::string copy;
};

std::string StandInProcess::useOwnName()
{
    // The process id tells concurrent test runs apart and stays the same for every call within
    // one.
    const std::string name = "dolphin-emu-test-" + std::to_string(getpid());
    setenv("RINGSIDE_EMULATOR_NAMES", name.c_str(), 1);
    return name;
}

StandInProcess::StandInProcess() : platform(std::make_unique<Platform>()) {}

StandInProcess::~StandInProcess()
{
    if (platform->pid > 0 && !platform->reaped) {
        kill(platform->pid, SIGKILL);
        // Collects the killed child, which would otherwise remain as a zombie.
        waitpid(platform->pid, nullptr, 0);
    }
    if (platform->input >= 0)
        close(platform->input);
    if (platform->output >= 0)
        close(platform->output);
    // The file goes first, because rmdir removes only an empty directory.
    if (!platform->copy.empty())
        unlink(platform->copy.c_str());
    if (!platform->directory.empty())
        rmdir(platform->directory.c_str());
}

bool StandInProcess::start(const std::vector<std::string>& arguments, std::string& error)
{
    std::signal(SIGPIPE, SIG_IGN); // a stand-in that has ended must not end the test
    const char* bin = std::getenv("RINGSIDE_BIN");
    if (!bin) {
        error = "RINGSIDE_BIN is not set";
        return false;
    }

    char directory[] = "/tmp/ringside-standin-XXXXXX";
    if (!mkdtemp(directory)) {
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    platform->directory = directory;
    platform->copy = platform->directory + "/" + useOwnName();
    {
        // The inner block closes the copy before it is run; Linux refuses to execute a file that
        // is open for writing.
        std::ifstream from(std::string(bin) + "/dolphin-emu", std::ios::binary);
        std::ofstream to(platform->copy, std::ios::binary);
        to << from.rdbuf();
        if (!from || !to) {
            error = "cannot copy " + std::string(bin) + "/dolphin-emu";
            return false;
        }
    }
    chmod(platform->copy.c_str(), 0700);

    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);

    std::vector<std::string> words{platform->copy, "--lockstep"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not change until the spawn is done.
    for (auto& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&platform->pid, platform->copy.c_str(), &actions, nullptr,
                                    argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the child's write end still open here, reading would never report that the child has
    // ended.
    close(toChild[0]);
    close(fromChild[1]);
    platform->input = toChild[1];
    platform->output = fromChild[0];
    // posix_spawn returns its error instead of setting errno.
    if (spawned != 0) {
        platform->pid = 0;
        error = std::string("posix_spawn: ") + std::strerror(spawned);
        return false;
    }

    // An empty line sends nothing and only waits for output.
    const std::string ready = command("");
    if (ready != "ready") {
        error = "the stand-in did not report ready: " + ready;
        return false;
    }
    return true;
}

std::string StandInProcess::command(const std::string& line, int timeoutMs)
{
    if (!line.empty()) {
        const std::string text = line + "\n";
        if (write(platform->input, text.data(), text.size()) != ssize_t(text.size()))
            return {};
    }
    // One deadline for the whole answer, however many pieces it comes in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto end = platform->pending.find('\n');
        if (end != std::string::npos) {
            std::string answer = platform->pending.substr(0, end);
            platform->pending.erase(0, end + 1);
            return answer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd watch{platform->output, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the deadline test.
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[256];
        const ssize_t got = read(platform->output, chunk, sizeof chunk);
        if (got <= 0)
            return {}; // the stand-in has ended
        platform->pending.append(chunk, static_cast<std::size_t>(got));
    }
}

int StandInProcess::wait(int timeoutMs)
{
    // A child can be reaped only once, so later calls return the stored code.
    if (platform->reaped)
        return platform->exitCode;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(platform->pid, &status, WNOHANG) == platform->pid) {
            platform->reaped = true;
            // Death by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
            platform->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return platform->exitCode;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::uint32_t StandInProcess::id() const
{
    return static_cast<std::uint32_t>(platform->pid);
}
